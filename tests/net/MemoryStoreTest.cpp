// The in-memory store the job tests run beside the real servers: it keeps the mailbox contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Errors.h"
#include "support/MemoryStore.h"

namespace qb::test {
namespace {

OutgoingMail mailOf(const std::string& text) {
  OutgoingMail mail;
  mail.size = [size = text.size()] { return std::optional<std::uint64_t>(size); };
  mail.compose = [text](MailSink& sink) {
    sink.write(text);
    return true;
  };
  return mail;
}

struct Lines : MessageSink {
  bool write(std::string_view piece) override {
    text.append(piece);
    return true;
  }
  std::string text;
};

const std::string storedMail =
    "X-QB-Filename: a.txt\r\nMessage-ID: <1@x>\r\nSubject: a.txt\r\n\r\nYWJj\r\n";

TEST(MemoryStore, AppendNamesTheMessageThatListingAndFetchesShow) {
  MemoryStoreAccount account;
  const auto mailbox = account.openMailbox({}, {});
  ASSERT_TRUE(mailbox->capabilities().append);
  const auto id = mailbox->append(mailOf(storedMail));
  ASSERT_TRUE(id);
  EXPECT_EQ(account.openTransport({}, {}), nullptr);

  const auto session = account.openMailbox({}, {});
  const MailboxListing listing = session->list();
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].id, *id);
  EXPECT_EQ(listing.totalBytes, storedMail.size());
  std::vector<StoredFileHeaders> headers;
  session->fetchHeaders({0}, [&](std::size_t, StoredFileHeaders h) { headers.push_back(h); });
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_TRUE(headers[0].isStoredFile);
  EXPECT_EQ(headers[0].messageId, "<1@x>");
  Lines lines;
  EXPECT_TRUE(session->fetchMessage(*id, lines));
  EXPECT_EQ(lines.text, storedMail);
  EXPECT_FALSE(session->fetchMessage("99", lines));
}

TEST(MemoryStore, RemovalsAtCommitAreLostWithTheConnection) {
  MemoryStoreAccount account;
  account.data->capabilities.removalsAtCommit = true;
  const MessageId id = account.data->deliver(storedMail);
  {
    const auto session = account.openMailbox({}, {});
    EXPECT_EQ(session->remove({id}), 0u);
    session->dropConnection();
    EXPECT_FALSE(session->takeLostRemovals().empty());
  }
  ASSERT_EQ(account.data->snapshot().size(), 1u);
  const auto session = account.openMailbox({}, {});
  session->remove({id});
  session->endSession();
  EXPECT_TRUE(session->takeLostRemovals().empty());
  EXPECT_TRUE(account.data->snapshot().empty());
}

TEST(MemoryStore, AMailPastTheLimitIsRefused) {
  MemoryStoreAccount account;
  account.data->maxMailSize = 10;
  const auto session = account.openMailbox({}, {});
  EXPECT_THROW(session->append(mailOf(storedMail)), MailTooLarge);
  EXPECT_TRUE(account.data->snapshot().empty());
}

}  // namespace
}  // namespace qb::test
