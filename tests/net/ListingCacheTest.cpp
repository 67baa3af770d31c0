// The pipelined listing and the header cache against the real Dovecot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "folder/MailAccount.h"
#include "mail/MailItem.h"
#include "mail/StoredFileWriter.h"
#include "net/HeaderCache.h"
#include "net/NetTestSupport.h"
#include "net/Pop3Connection.h"
#include "support/CapturingLog.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

class StringSink : public MailSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// What a listing shows of one mail.
struct Row {
  std::string uidl;
  std::string name;  // file name, or the subject of an ordinary mail
  uint64_t size = 0;
  bool stored = false;
  bool encrypted = false;
  bool operator==(const Row&) const = default;
};

class Listing : public testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_MAIL_SERVER(found);
    server_ = &found;
    user_ = found.createUser("listing");
    std::filesystem::create_directories(dir_ / "file");
    std::filesystem::create_directories(dir_ / "mail");
  }
  void TearDown() override {
    if (server_ != nullptr) server_->emptyMailbox(user_);
  }

  MailAccount account(bool withCache) const {
    MailAccount account;
    server_->useAccount(account, user_, server_->pop3Port(), server_->smtpPort());
    account.fileDirectory = (dir_ / "file").string();
    account.mailDirectory = (dir_ / "mail").string();
    if (withCache) account.headerCacheFile = cachePath();
    return account;
  }
  std::string cachePath() const { return (dir_ / "pop3-headers").string(); }
  std::string accountKey() const {
    const MailAccount settings = account(true);
    return HeaderCache::accountKey(settings.POP3Server, settings.POP3Port, settings.UserName);
  }

  // A stored file put into the mailbox as the SMTP session composes it.
  void store(const std::string& name, const std::string& bytes, bool encrypt = false) const {
    test::writeFileBytes(dir_ / "file" / name, bytes);
    auto file = makeMail<MailFile>((dir_ / "file").string(), name);
    StoredFileSettings settings;
    settings.mailAddress = user_.address;
    settings.encrypt = encrypt;
    settings.passPhrase = "pass phrase";
    StringSink sink;
    ASSERT_TRUE(composeStoredFileMail(sink, *file, settings));
    std::string stored;  // LF line ends, as Dovecot keeps its mails
    for (const char c : sink.text) {
      if (c != '\r') stored += c;
    }
    server_->injectRawMail(user_, stored + "\n");
  }

  std::vector<Row> list(test::Pop3Catalog& sessions) const {
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t size = 0;
    EXPECT_GE(sessions.catalog.list(files, mails, size), 0);
    std::vector<Row> rows;
    for (const auto& file : files) {
      rows.push_back({file->uidl, file->fileName(), file->size, true, file->encrypted});
    }
    for (const auto& mail : mails) rows.push_back({mail->uidl, mail->subject(), mail->size});
    return rows;
  }
  std::vector<Row> listOnce(const MailAccount& settings, bool pipelined) const {
    test::Pop3Catalog sessions(settings, nullptr);
    Pop3Connection& session = sessions.pop3;
    session.setPipeliningAllowed(pipelined);
    const std::vector<Row> rows = list(sessions);
    EXPECT_EQ(session.pipelining(), pipelined);
    session.disconnect();
    return rows;
  }

  // Which stored files the mailbox holds, by name, from the maildir.
  std::vector<std::string> storedNames() const {
    std::vector<std::string> names;
    for (const std::string& text : server_->messages(user_)) {
      const size_t at = text.find("X-QB-Filename: ");
      if (at != std::string::npos)
        names.push_back(text.substr(at + 15, text.find('\n', at) - at - 15));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const MailServer* server_ = nullptr;
  MailUser user_;
  test::ScratchDir dir_;
};

TEST_F(Listing, PipelinedAndOneByOneListingsAgree) {
  // More mails than one window holds, stored files and ordinary mails mixed.
  for (int i = 0; i < 300; ++i) {
    store("f" + std::to_string(i) + ".txt", std::string(static_cast<size_t>(i * 7), 'x'),
          i % 3 == 0);
    if (i % 60 == 0) {
      server_->injectRawMail(user_, "Subject: plain " + std::to_string(i) + "\nFrom: a@b\n\nHi.\n");
    }
  }
  const MailAccount settings = account(false);
  const std::vector<Row> pipelined = listOnce(settings, true);
  const std::vector<Row> oneByOne = listOnce(settings, false);
  EXPECT_EQ(pipelined.size(), 305u);
  EXPECT_TRUE(pipelined == oneByOne);
  EXPECT_EQ(
      std::count_if(pipelined.begin(), pipelined.end(), [](const Row& r) { return r.encrypted; }),
      100);
}

TEST_F(Listing, AWarmCacheSendsNoTopAndForgetsVanishedMails) {
  store("a.txt", "first");
  store("b.txt", "second");
  server_->injectRawMail(user_, "Subject: hello\nFrom: a@b\n\nHi.\n");
  const MailAccount settings = account(true);
  const std::vector<Row> cold = listOnce(settings, true);
  ASSERT_EQ(cold.size(), 3u);

  struct stat info {};
  ASSERT_EQ(stat(cachePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  {
    test::CapturingLog log;
    test::Pop3Catalog sessions(settings, nullptr);
    Pop3Connection& session = sessions.pop3;
    EXPECT_TRUE(list(sessions) == cold);
    EXPECT_EQ(log.fileText().find("Command : TOP"), std::string::npos) << log.fileText();
    // Nothing changed: the cache file is not written again.
    struct stat warm {};
    ASSERT_EQ(stat(cachePath().c_str(), &warm), 0);
    EXPECT_EQ(warm.st_ino, info.st_ino);
    // A mail listed from the cache is checked with the server before it goes.
    uint64_t size = 0;
    ASSERT_TRUE(sessions.remove(cold[0].uidl, size));
    session.disconnect();
    EXPECT_NE(log.fileText().find("Command : TOP"), std::string::npos);
  }
  ASSERT_EQ(listOnce(settings, true).size(), 2u);
  HeaderCache::Entries entries;
  ASSERT_TRUE(HeaderCache::parse(test::readFileBytes(cachePath()), accountKey(), entries));
  EXPECT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) EXPECT_NE(entry.first.first, cold[0].uidl);
}

TEST_F(Listing, ListedItemsLeaveAFileTheyDidNotWrite) {
  // A file of a listed name that no download of this process wrote (left
  // by an earlier one) stays when the listing's items go; one a download
  // wrote goes with its item.
  store("left.txt", "stored");
  store("fetched.txt", "stored too");
  test::writeFileBytes(dir_ / "file" / "left.txt", "not written by this listing");
  {
    test::Pop3Catalog sessions(account(true), nullptr);
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t size = 0;
    ASSERT_EQ(sessions.catalog.list(files, mails, size), 2);
    for (const auto& file : files) {
      if (file->fileName() == "fetched.txt") {
        ASSERT_TRUE(sessions.catalog.download(*file));
      }
    }
    ASSERT_TRUE(std::filesystem::exists(dir_ / "file" / "fetched.txt"));
    sessions.pop3.disconnect();
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "file" / "left.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "file" / "fetched.txt"));
}

// What a cache file could hold instead of the truth about a.txt and b.txt
// (two stored files whose mails have the same size).
struct CacheFault {
  const char* name;
  std::function<std::string(HeaderCache::Entries entries, const std::string& account)> forge;
  bool listedRight;  // the listing shows the server's truth
};

void PrintTo(const CacheFault& c, std::ostream* out) { *out << c.name; }

// The two entries with their headers exchanged: a.txt under b's UIDL.
HeaderCache::Entries swapped(HeaderCache::Entries entries) {
  auto first = entries.begin();
  auto second = std::next(first);
  std::swap(first->second, second->second);
  return entries;
}

class CacheFaults : public Listing, public testing::WithParamInterface<CacheFault> {};

TEST_P(CacheFaults, NeverDeleteTheWrongMail) {
  store("a.txt", "AAAA");
  store("b.txt", "BBBB");
  const MailAccount settings = account(true);
  const std::vector<Row> truth = listOnce(settings, true);
  ASSERT_EQ(truth.size(), 2u);
  HeaderCache::Entries entries;
  ASSERT_TRUE(HeaderCache::parse(test::readFileBytes(cachePath()), accountKey(), entries));
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries.begin()->first.second, std::next(entries.begin())->first.second);
  test::writeFileBytes(cachePath(), GetParam().forge(entries, accountKey()));
  ASSERT_EQ(chmod(cachePath().c_str(), 0600), 0);

  test::Pop3Catalog sessions(settings, nullptr);
  Pop3Connection& session = sessions.pop3;
  const std::vector<Row> listed = list(sessions);
  EXPECT_EQ(listed == truth, GetParam().listedRight);
  const auto a =
      std::find_if(listed.begin(), listed.end(), [](const Row& r) { return r.name == "a.txt"; });
  ASSERT_NE(a, listed.end());
  uint64_t size = 0;
  EXPECT_EQ(test::thrownError([&] { EXPECT_TRUE(sessions.remove(a->uidl, size)); }),
            GetParam().listedRight ? "" : "MailNotAsListed");
  session.disconnect();

  // Either a.txt went, or nothing did.
  const std::vector<std::string> kept = GetParam().listedRight
                                            ? std::vector<std::string>{"b.txt"}
                                            : std::vector<std::string>{"a.txt", "b.txt"};
  EXPECT_EQ(storedNames(), kept);
  // The next listing shows the server's truth again.
  std::vector<Row> left = truth;
  if (GetParam().listedRight) {
    std::erase_if(left, [](const Row& r) { return r.name == "a.txt"; });
  }
  EXPECT_TRUE(listOnce(settings, true) == left);
}

INSTANTIATE_TEST_SUITE_P(
    Net, CacheFaults,
    testing::Values(CacheFault{"UidlReusedWithAnotherSize",
                               [](HeaderCache::Entries entries, const std::string& account) {
                                 // b's UIDL known from an older mail of another size that was
                                 // a.txt.
                                 auto b = std::next(entries.begin());
                                 HeaderCache::Key older(b->first.first, b->first.second + 1);
                                 HeaderCache::Entries forged{
                                     {entries.begin()->first, entries.begin()->second},
                                     {older, entries.begin()->second}};
                                 return HeaderCache::serialize(account, forged);
                               },
                               true},
                    CacheFault{"FromAnotherAccount",
                               [](HeaderCache::Entries entries, const std::string&) {
                                 return HeaderCache::serialize(
                                     HeaderCache::accountKey("127.0.0.1", 110, "someone.else"),
                                     swapped(std::move(entries)));
                               },
                               true},
                    CacheFault{"Truncated",
                               [](HeaderCache::Entries entries, const std::string& account) {
                                 const std::string whole =
                                     HeaderCache::serialize(account, swapped(std::move(entries)));
                                 // Cut inside the trailer: every entry line is complete.
                                 return whole.substr(0, whole.size() - 10);
                               },
                               true},
                    CacheFault{"WellFormedButWrong",
                               [](HeaderCache::Entries entries, const std::string& account) {
                                 return HeaderCache::serialize(account,
                                                               swapped(std::move(entries)));
                               },
                               false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
