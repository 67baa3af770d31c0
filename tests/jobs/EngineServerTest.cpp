// The jobs and the network thread against the real Dovecot and Postfix.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServerFixture.h"
#include "core/Language.h"
#include "jobs/MailboxJobs.h"
#include "jobs/UploadJobs.h"
#include "net/ImapMailbox.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::StoredFile;

std::vector<std::string> namesAndContents(const std::vector<StoredFile>& files) {
  std::vector<std::string> result;
  for (const auto& file : files) {
    result.push_back(file.name + "=" + file.content);
  }
  std::sort(result.begin(), result.end());
  return result;
}

// A stored-file mail as it would arrive, put into the mailbox directly.
std::string storedFileMail(const std::string& name, const std::string& messageId) {
  return "From: a@example.test\nSubject: " + name + "\nMessage-ID: " + messageId +
         "\nX-QB-Filename: " + name + "\nX-QB-Filesize: 2\n\naGk=\n";
}

class Engine : public test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    uiEnglish = true;
    chooseStore();
    startThreads();
    refresh();
  }
  virtual void chooseStore() {}
};

// The engine's tests that hold for any store: one row per kind of account
// (test::storeRows), the same test for each.
class EngineOnStores : public Engine, public testing::WithParamInterface<test::StoreRow> {
 protected:
  void chooseStore() override { useStore(GetParam().store); }
};

TEST_P(EngineOnStores, AnUploadIsSentThenConfirmedAndSettled) {
  auto item = upload("report.txt", "first version");
  ASSERT_TRUE(item);
  EXPECT_EQ(lastUpload.state, OperationState::Committed);
  EXPECT_FALSE(lastUpload.keptSuperseded);
  const auto ended = endedJobs();
  ASSERT_GE(ended.size(), 2u);
  EXPECT_EQ(ended[ended.size() - 2].kind, JobKind::Upload);
  EXPECT_EQ(ended.back().kind, JobKind::Confirm);
  EXPECT_EQ(owner->markOf(*item), JobOwner::Mark::Idle);
  EXPECT_FALSE(item->uidl.empty());
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].uidl, item->uidl);
  EXPECT_EQ(stored[0].content, "first version");
  EXPECT_NE(log->fileText().find("[INFO] Upload of report.txt confirmed"), std::string::npos);
  EXPECT_GT(owner->serverTotalBytes.load(), 0);
}

// The listing and the confirmation say which cipher an encrypted file has,
// as its X-QB-Crypt line names it (the window's Encrypted column shows it).
class EncryptedEngine : public Engine, public testing::WithParamInterface<CryptMethod> {
 protected:
  void chooseStore() override {
    folder.document.account.EncryptFile = true;
    folder.document.account.EncryptionMethod = GetParam();
  }
};

TEST_P(EncryptedEngine, TheCipherOfAnEncryptedFileIsKnownAfterUploadAndListing) {
  auto item = upload("secret.txt", "not for everyone");
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->encrypted);
  EXPECT_EQ(item->cryptMethod, GetParam());
  refresh();
  MailRef<MailFile> listed = owner->findFileByName("secret.txt");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed.get(), item.get());
  EXPECT_TRUE(listed->encrypted);
  EXPECT_EQ(listed->cryptMethod, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Ciphers, EncryptedEngine,
                         testing::Values(CryptMethod::Rc4, CryptMethod::Aes256Gcm),
                         [](const testing::TestParamInfo<CryptMethod>& row) {
                           return std::string(row.param == CryptMethod::Rc4 ? "Rc4" : "Aes");
                         });

TEST_F(Engine, ASetsPartsGoOverTwoConnectionsAtOnce) {
  // Parts of 1 MB: three of them.
  folder.document.account.Fragmentation = true;
  folder.document.account.FragmentUnit = 1;
  owner->setDocument(folder.document);
  const std::string content = test::randomBytes(2500000, 7);
  const int before = smtpProxy->connections();
  ASSERT_TRUE(upload("big.bin", content));
  EXPECT_EQ(smtpProxy->connections() - before, 2);
  EXPECT_EQ(server->messageCount(user), 3u);
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "big.bin");
  EXPECT_TRUE(stored[0].content == content);
}

TEST_P(EngineOnStores, AConfirmationIsRetriedUntilTheMailArrives) {
  auto item = makeMail<MailFile>(folder.document.account.fileDirectory, "late.txt");
  item->messageId = "<late.1@example.test>";
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::make_unique<ConfirmUploadJob>(*owner, *item, ""));
  const Operation confirmation = jobs.back()->operation();
  queue(std::move(jobs));
  ASSERT_TRUE(owner->waitUntil(
      [&] { return test::occurrences(log->fileText(), "Confirming upload of late.txt") >= 2; },
      30s));
  EXPECT_EQ(confirmation.outcome().state, OperationState::Running);
  injectMail(storedFileMail("late.txt", "<late.1@example.test>"));
  EXPECT_EQ(waitForOutcome(confirmation).state, OperationState::Committed);
  EXPECT_EQ(item->uidl, storedFiles().at(0).uidl);
}

TEST_P(EngineOnStores, AConfirmationThatNeverComesEndsAsNotConfirmed) {
  timing().confirmationLimit = 1s;
  auto item = makeMail<MailFile>(folder.document.account.fileDirectory, "lost.txt");
  item->messageId = "<lost.1@example.test>";
  owner->addUploadRow(item);
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::make_unique<ConfirmUploadJob>(*owner, *item, ""));
  const Operation confirmation = jobs.back()->operation();
  queue(std::move(jobs));
  const Outcome outcome = waitForOutcome(confirmation);
  EXPECT_EQ(outcome.state, OperationState::Failed);
  EXPECT_EQ(outcome.category, ErrorCategory::Network);
  EXPECT_NE(outcome.message.find("The upload of lost.txt is not confirmed"), std::string::npos)
      << outcome.message;
  EXPECT_EQ(owner->markOf(*item), JobOwner::Mark::Idle);
  EXPECT_NE(log->fileText().find("[WARNING] The upload of lost.txt is not confirmed"),
            std::string::npos);
}

TEST_P(EngineOnStores, AReplacementDeletesExactlyTheSupersededMailAfterItsConfirmation) {
  auto first = upload("a.txt", "v1");
  auto other = upload("b.txt", "other");
  ASSERT_TRUE(first && other);
  const std::string oldUidl = first->uidl;
  const std::size_t logMark = log->fileText().size();
  auto replaced = upload("a.txt", "v2");
  ASSERT_EQ(replaced.get(), first.get());  // the same row's item
  EXPECT_NE(first->uidl, oldUidl);
  EXPECT_EQ(namesAndContents(storedFiles()), (std::vector<std::string>{"a.txt=v2", "b.txt=other"}));
  const std::string text = log->fileText().substr(logMark);
  const auto confirmed = text.find("Upload of a.txt confirmed");
  const auto deleted = text.find("( UIDL : " + oldUidl + " )");
  ASSERT_NE(confirmed, std::string::npos);
  ASSERT_NE(deleted, std::string::npos);
  EXPECT_LT(confirmed, deleted);
  EXPECT_EQ(test::occurrences(text, "Deleting file from server"), 1);
}

TEST_F(Engine, ARefusedReplacementKeepsTheStoredMailAndDropsTheLocalCopy) {
  auto item = upload("a.txt", "v1");
  ASSERT_TRUE(item);
  const std::string oldUidl = item->uidl;
  smtpProxy->arm("MAIL FROM", test::FaultProxy::Fault::Refuse,
                 "552 5.3.4 Message size exceeds fixed limit\r\n");
  const auto uploads =
      flows->upload({sourcePath("a.txt", "v2 too big")}, OverwriteAnswer::OverwriteAll);
  ASSERT_EQ(uploads.operations.size(), 1u);
  const Outcome outcome = waitForOutcome(uploads.operations[0]);
  EXPECT_EQ(endedJobs().back().kind, JobKind::Replace);
  EXPECT_EQ(outcome.state, OperationState::Failed);
  // The server's 552: no room for a mail that large.
  EXPECT_EQ(outcome.category, ErrorCategory::NoSpace);
  EXPECT_NE(outcome.message.find("552 5.3.4"), std::string::npos) << outcome.message;
  EXPECT_FALSE(fs::exists(item->fullPath()));
  EXPECT_EQ(owner->markOf(*item), JobOwner::Mark::Idle);
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].uidl, oldUidl);
  EXPECT_EQ(stored[0].content, "v1");
  EXPECT_NE(log->fileText().find("[NOTICE] Failed to upload file a.txt"), std::string::npos);
}

TEST_F(Engine, ARenameWhoseUploadFailsRevertsNameAndLocalFile) {
  auto item = upload("old.txt", "content");
  ASSERT_TRUE(item);
  smtpProxy->arm("MAIL FROM", test::FaultProxy::Fault::Refuse, "554 5.7.1 Refused\r\n");
  const Outcome outcome = waitForOutcome(rename("old.txt", "new.txt"));
  EXPECT_EQ(endedJobs().back().kind, JobKind::Rename);
  EXPECT_EQ(outcome.state, OperationState::Failed);
  EXPECT_EQ(outcome.category, ErrorCategory::Refused);
  EXPECT_EQ(item->fileName(), "old.txt");
  EXPECT_TRUE(fs::exists(folder.pathOf("old.txt")));
  EXPECT_FALSE(fs::exists(folder.pathOf("new.txt")));
  EXPECT_EQ(rowOf("new.txt"), -1);
  EXPECT_EQ(owner->markOf(*item), JobOwner::Mark::Idle);
  EXPECT_EQ(namesAndContents(storedFiles()), std::vector<std::string>{"old.txt=content"});
  EXPECT_NE(log->fileText().find("Revert the filename to the original one"), std::string::npos);
}

TEST_P(EngineOnStores, ARenameSendsTheNewNameAndRemovesTheOldMail) {
  auto item = upload("old.txt", "content");
  ASSERT_TRUE(item);
  const std::size_t before = endedJobs().size();
  EXPECT_EQ(waitForOutcome(rename("old.txt", "new.txt")).state, OperationState::Committed);
  // The download, the upload under the new name and its confirmation.
  std::vector<JobKind> kinds;
  for (const auto& job : endedJobs()) {
    kinds.push_back(job.kind);
  }
  EXPECT_EQ(std::vector<JobKind>(kinds.begin() + static_cast<long>(before), kinds.end()),
            (std::vector<JobKind>{JobKind::Download, JobKind::Rename, JobKind::Confirm}));
  EXPECT_EQ(item->fileName(), "new.txt");
  EXPECT_EQ(item->newFileName(), "");
  EXPECT_EQ(namesAndContents(storedFiles()), std::vector<std::string>{"new.txt=content"});
}

TEST_F(Engine, SeveralDeletesRunInOnePassOverOneConnection) {
  for (const char* name : {"a", "b", "c"}) {
    server->injectRawMail(user, storedFileMail(name, std::string("<") + name + "@x>"));
  }
  refresh();
  ASSERT_EQ(owner->fileRows().size(), 3u);
  const std::size_t logMark = log->fileText().size();
  const int connections = pop3Proxy->connections();
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  std::vector<Operation> deletions;
  for (const auto& row : owner->fileRows()) {
    PreparedJob step = flows->prepareDelete(*row.item);
    deletions.push_back(step.operation);
    jobs.push_back(std::move(step.job));
  }
  queue(std::move(jobs));
  for (const Operation& deletion : deletions) {
    EXPECT_EQ(waitForOutcome(deletion).state, OperationState::Committed);
  }
  const auto done = endedJobs();
  ASSERT_GE(done.size(), 3u);
  for (std::size_t i = done.size() - 3; i < done.size(); ++i) {
    EXPECT_EQ(done[i].kind, JobKind::Delete);
    EXPECT_EQ(done[i].passesBefore, done.back().passesBefore);
  }
  EXPECT_EQ(pop3Proxy->connections(), connections + 1);
  EXPECT_EQ(test::occurrences(log->fileText().substr(logMark), "Logging in to POP3 server"), 1);
  EXPECT_TRUE(owner->fileRows().empty());
  EXPECT_TRUE(storedFiles().empty());
}

TEST_F(Engine, ADroppedQuitIsLoggedAndTheThreadKeepsServing) {
  pop3Proxy->arm("QUIT", test::FaultProxy::Fault::CutBeforeLine);
  refresh();
  // The listing is in before the pass ends with its QUIT.
  EXPECT_TRUE(owner->waitUntil(
      [&] {
        return log->fileText().find("Network exception ConnectionClosed caught") !=
               std::string::npos;
      },
      30s));
  EXPECT_TRUE(pop3Proxy->faultDone());
  auto item = upload("after.txt", "still works");
  ASSERT_TRUE(item);
  EXPECT_EQ(lastUpload.state, OperationState::Committed);
}

INSTANTIATE_TEST_SUITE_P(Stores, EngineOnStores, testing::ValuesIn(test::storeRows),
                         [](const auto& row) { return std::string(row.param.name); });

class MonitorEngine : public test::ServerFixture {};

TEST_F(MonitorEngine, AChangedDownloadIsUploadedOnceAfterThreeQuickSaves) {
  uiEnglish = true;
  startThreads(true);
  refresh();
  auto item = upload("doc.txt", "v0");
  ASSERT_TRUE(item);
  const std::string oldUidl = item->uidl;
  // Uploading left the copy as sent; the next open downloads it again.
  EXPECT_NE(item->state(), MailState::Downloaded);
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(flows->prepareDownload(*item, {}).job);
  queue(std::move(jobs));
  ASSERT_TRUE(owner->waitUntil([&] { return item->state() == MailState::Downloaded; }, 30s));
  const std::size_t mark = endedJobs().size();
  for (const char* version : {"v1", "v22", "v333"}) {
    test::writeFileBytes(item->fullPath(), version);
    std::this_thread::sleep_for(timing().settleTime / 5);
  }
  // The monitor's re-upload: once its confirmation has ended.
  ASSERT_TRUE(owner->waitUntil(
      [&] {
        const auto done = endedJobs();
        return std::any_of(done.begin() + static_cast<long>(mark), done.end(),
                           [](const auto& job) { return job.kind == JobKind::Confirm; });
      },
      30s));
  waitUntilQuiet();
  const auto done = endedJobs();
  EXPECT_EQ(std::count_if(done.begin() + static_cast<long>(mark), done.end(),
                          [](const auto& job) { return job.kind == JobKind::Replace; }),
            1);
  EXPECT_EQ(std::count_if(done.begin() + static_cast<long>(mark), done.end(),
                          [](const auto& job) {
                            return job.kind == JobKind::Confirm && job.result == jobDone;
                          }),
            1);
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, "v333");
  EXPECT_NE(stored[0].uidl, oldUidl);
}

// The mailbox watch (IMAP IDLE) holds a connection of its own: another
// client's mails come to the rows and go from them with no refresh asked.
class WatchEngine : public test::ServerFixture {};

TEST_F(WatchEngine, AnotherClientsAppendAndRemovalReachTheRowsOfAnImapAccount) {
  uiEnglish = true;
  // A POP3 account has nothing to watch; the watch follows the document
  // once it becomes an IMAP account.
  startThreads(false, true);
  refresh();
  useImap();
  refresh();
  // The watch's new connection relists what came while nothing watched;
  // from then on only its IDLE can tell of another client's change.
  ASSERT_TRUE(owner->waitUntil(
      [&] {
        return log->fileText().find("The mailbox changed on the server") != std::string::npos;
      },
      30s));
  waitUntilQuiet();
  ASSERT_TRUE(owner->fileRows().empty());
  injectMail(storedFileMail("theirs.txt", "<theirs.1@example.test>"));
  ASSERT_TRUE(owner->waitUntil([&] { return rowOf("theirs.txt") >= 0; }, 30s));

  ImapConnection other(imapSettingsOf(directAccount()), nullptr, nullptr);
  const auto listed = other.list();
  ASSERT_EQ(listed.size(), 1u);
  other.remove({listed[0].id});
  other.disconnect();
  EXPECT_TRUE(owner->waitUntil([&] { return rowOf("theirs.txt") < 0; }, 30s));
}

}  // namespace
}  // namespace qb
