// One account read over IMAP and POP3 at once (the IMAP folder set to INBOX): a file either side
// stores, the other lists and reads back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jobs/FileCatalog.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"
#include "net/ImapMailbox.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

class ImapPop3Interop : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QB_REQUIRE_MAIL_SERVER(found);
    server_ = &found;
    user_ = found.createUser("interop");
    std::filesystem::create_directories(dir_.path() / "file");
    std::filesystem::create_directories(dir_.path() / "mail");
    found.useAccount(account_, user_, found.pop3Port(), found.smtpPort());
    account_.SMTPServer = "localhost";
    account_.MailboxProtocol = MailProtocol::Imap;
    account_.IMAPServer = found.host();
    account_.IMAPPort = static_cast<std::uint16_t>(found.imapsPort());
    account_.IMAPTLS = ImapTls::Implicit;
    account_.IMAPFolder = "INBOX";
    // Compressed and encrypted: the body's every layer crosses over.
    account_.CompressFile = GetParam();
    account_.EncryptFile = true;
    account_.PassPhrase = "shared phrase";
    account_.fileDirectory = (dir_.path() / "file").string();
    account_.mailDirectory = (dir_.path() / "mail").string();
  }

  MailRef<MailFile> localFile(const std::string& name, const std::string& bytes) const {
    test::writeFileBytes(dir_.path() / "file" / name, bytes);
    auto file = makeMail<MailFile>(account_.fileDirectory, name);
    file->deleteLocalOnRelease = false;
    return file;
  }

  const test::MailServer* server_ = nullptr;
  test::MailUser user_;
  test::ScratchDir dir_;
  MailAccount account_;
};

// The stored file of a mail read over IMAP, decoded as a download decodes it.
std::string decoded(ImapMailbox& mailbox, const MessageId& id, const std::string& passPhrase) {
  StoredFileBodyReader reader(passPhrase);
  std::string out;
  struct Sink : MessageSink {
    StoredFileBodyReader& reader;
    std::string& out;
    Sink(StoredFileBodyReader& r, std::string& o) : reader(r), out(o) {}
    bool write(std::string_view piece) override {
      out += reader.feedLine(piece);
      return true;
    }
  } sink(reader, out);
  EXPECT_TRUE(mailbox.fetchMessage(id, sink));
  out += reader.finish();
  EXPECT_EQ(reader.faultText(), "");
  return out;
}

TEST_P(ImapPop3Interop, AFileStoredEitherWayListsAndReadsBackTheOtherWay) {
  // A compressible file makes the mail's size unknown first: it is spooled.
  const std::string overImap =
      GetParam() ? test::compressibleBytes(300000) : test::randomBytes(300000, 7);
  const std::string overSmtp = test::randomBytes(200000, 8);
  ImapMailbox imap(account_, SessionContext{});

  // IMAP stores, POP3 lists and downloads.
  auto first = localFile("by-imap.bin", overImap);
  const StoredFileSettings settings = StoredFileSettings::fromAccount(account_);
  OutgoingMail mail;
  mail.size = [&] {
    // The size is known once the Message-ID is (of a fixed length).
    first->generateMessageId(settings.userName, settings.pop3Server);
    return storedFileMailSize(*first, settings);
  };
  mail.compose = [&](MailSink& sink) { return composeStoredFileMail(sink, *first, settings); };
  const std::optional<MessageId> id = imap.append(mail);
  ASSERT_TRUE(id);
  std::filesystem::remove(dir_.path() / "file" / "by-imap.bin");

  test::Pop3Catalog store(account_);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  std::uint64_t size = 0;
  ASSERT_EQ(store.catalog.list(files, mails, size), 1);
  EXPECT_EQ(files[0]->fileName(), "by-imap.bin");
  ASSERT_TRUE(store.catalog.download(*files[0]));
  EXPECT_TRUE(test::readFileBytes(files[0]->fullPath()) == overImap);
  store.pop3.disconnect();

  // SMTP stores (as for a POP3 account), IMAP lists and reads.
  auto second = localFile("by-smtp.bin", overSmtp);
  SmtpConnection smtp(account_, nullptr, nullptr, "quillbox-test");
  ASSERT_NO_THROW(smtp.send(storedFileMail(*second, settings)));
  smtp.disconnect();
  ASSERT_TRUE(server_->waitForMessageCount(user_, 2));
  const MailboxListing listing = imap.list();
  ASSERT_EQ(listing.entries.size(), 2u);
  // IMAP tells the account's storage (the harness gives each user 100 GiB);
  // POP3 tells none.
  ASSERT_TRUE(listing.quota);
  EXPECT_EQ(listing.quota->limitBytes, std::uint64_t{100} << 30);
  EXPECT_GE(listing.quota->usedBytes, listing.totalBytes / 1024 * 1024);
  EXPECT_GT(listing.quota->usedBytes, 0u);
  {
    test::Pop3Catalog pop3(account_);
    std::vector<MailRef<MailFile>> listedFiles;
    std::vector<MailRef<Eml>> listedMails;
    std::uint64_t total = 0;
    ASSERT_EQ(pop3.catalog.list(listedFiles, listedMails, total), 2);
    EXPECT_FALSE(pop3.catalog.quota());
    pop3.pop3.disconnect();
  }
  std::string names;
  imap.fetchHeaders({0, 1}, [&](std::size_t, const StoredFileHeaders& headers) {
    names += headers.filename + ';';
  });
  EXPECT_EQ(names, "by-imap.bin;by-smtp.bin;");
  EXPECT_EQ(listing.entries[0].id, *id);
  EXPECT_TRUE(decoded(imap, listing.entries[1].id, account_.PassPhrase) == overSmtp);
  // Removed over IMAP, gone for POP3 too.
  imap.remove({listing.entries[0].id, listing.entries[1].id});
  imap.endSession();
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

INSTANTIATE_TEST_SUITE_P(Net, ImapPop3Interop, testing::Bool(), [](const auto& c) {
  return std::string(c.param ? "Compressed" : "Plain");
});

}  // namespace
}  // namespace qb
