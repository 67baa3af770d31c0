// What the jobs undo when their upload fails, driven through the SMTP queue
// against a port where nobody listens (the connection is refused).
#include <gtest/gtest.h>

#include <filesystem>

#include "JobTestSupport.h"
#include "core/Language.h"
#include "jobs/AsyncRenameFile.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/UploadJobs.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::downloadedFile;

enum class Kind { NewUpload, Replace, ReplaceOfEditedCopy, Rename, RenameCannotMoveBack };

struct UndoCase {
  const char* name;
  Kind kind;
  std::vector<std::string> rowsAfter;  // labels, "*" for in progress
  std::vector<std::string> localFiles;
  const char* logLine;
};

class UndoTest : public testing::TestWithParam<UndoCase> {
 protected:
  UndoTest() {
    uiEnglish = true;
    folder.document.account.SMTPServer = "127.0.0.1";
    folder.document.account.SMTPPort = static_cast<uint16_t>(test::closedLoopbackPort());
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> result;
    for (const auto& row : owner.fileRows()) {
      result.push_back(row.item->fileName() + (row.inProgress ? "*" : ""));
    }
    return result;
  }

  std::vector<std::string> localFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.dir.path())) {
      names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::ShortTiming shortTiming;
  test::ScratchFolder folder;
  HeadlessFolder owner{folder.document};
};

TEST_P(UndoTest, AFailedUploadUndoesWhatTheUserSees) {
  const auto& c = GetParam();
  test::CapturingLog log;
  auto item = downloadedFile(folder, "old.txt", "content", "uidl-1");
  std::vector<MailRef<MailFile>> listing{item};
  owner.mergeListing(listing, {});
  ASSERT_EQ(owner.markInProgressIfIdle(*item, nullptr), JobOwner::Marking::Marked);

  switch (c.kind) {
    case Kind::NewUpload:
      owner.queueJob(std::make_unique<FileUploadJob>(owner, *item));
      break;
    case Kind::Replace:
      item->setState(MailState::NotDownloaded);  // as the upload flow does
      owner.queueJob(std::make_unique<FileReplaceJob>(owner, *item));
      break;
    case Kind::ReplaceOfEditedCopy:
      owner.queueJob(std::make_unique<FileReplaceJob>(owner, *item));
      break;
    case Kind::Rename:
    case Kind::RenameCannotMoveBack: {
      auto rename = makeMail<AsyncRenameFile>(*item, "new.txt");
      ASSERT_TRUE(rename->run(owner));
      if (c.kind == Kind::RenameCannotMoveBack) {
        fs::create_directory(folder.pathOf("old.txt"));
        test::writeFileBytes(folder.pathOf("old.txt/keep"), "");
      }
      break;
    }
  }
  ASSERT_EQ(owner.queue.count(), 1u);
  test::Pop3Catalog store(folder.document.account, &owner);
  owner.queue.runReady(store.catalog, JobSide::Transport);

  EXPECT_EQ(owner.queue.count(), 0u);  // nothing to confirm either
  EXPECT_EQ(labels(), c.rowsAfter);
  EXPECT_EQ(localFiles(), c.localFiles);
  EXPECT_EQ(item->newFileName(), "");
  EXPECT_NE(log.fileText().find(c.logLine), std::string::npos) << log.fileText();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, UndoTest,
    testing::Values(
        UndoCase{"NewUploadLosesItsRow", Kind::NewUpload, {}, {"old.txt"}, "Failed to connect"},
        UndoCase{"ReplaceDropsTheCopy",
                 Kind::Replace,
                 {"old.txt"},
                 {},
                 "[NOTICE] Failed to upload file old.txt"},
        UndoCase{"ReplaceOfAnEditedCopyKeepsTheEdits",
                 Kind::ReplaceOfEditedCopy,
                 {"old.txt"},
                 {"old.txt"},
                 "The changed local copy old.txt is kept"},
        UndoCase{"RenameIsReverted",
                 Kind::Rename,
                 {"old.txt"},
                 {"old.txt"},
                 "[NOTICE] Revert the filename to the original one"},
        UndoCase{"RenameThatCannotMoveBackStaysUsable",
                 Kind::RenameCannotMoveBack,
                 {"new.txt"},
                 {"new.txt", "old.txt/"},
                 "[ERROR] Filename Rename Error"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(AsyncRenameFile, ALocalCopyThatCannotBeMovedSendsNothingAndSettlesTheRow) {
  test::CapturingLog log;
  test::ScratchFolder folder;
  HeadlessFolder owner{folder.document};
  auto item = makeMail<MailFile>(folder.document.account.fileDirectory, "gone.txt");
  owner.mergeListing({item}, {});
  ASSERT_EQ(owner.markInProgressIfIdle(*item, nullptr), JobOwner::Marking::Marked);
  const Operation operation = Operation::start();
  auto rename = makeMail<AsyncRenameFile>(*item, "new.txt", operation);
  EXPECT_FALSE(rename->run(owner));
  // The rename's operation ends here, with the local failure.
  EXPECT_EQ(operation.outcome().state, OperationState::Failed);
  EXPECT_EQ(operation.outcome().category, ErrorCategory::Other);
  EXPECT_NE(operation.outcome().message.find("Filename Rename Error"), std::string::npos);
  EXPECT_EQ(owner.queue.count(), 0u);
  EXPECT_EQ(item->fileName(), "gone.txt");
  EXPECT_EQ(item->newFileName(), "");
  EXPECT_EQ(owner.markOf(*item), JobOwner::Mark::Idle);
  EXPECT_NE(log.fileText().find("Filename Rename Error"), std::string::npos);
}

}  // namespace
}  // namespace qb
