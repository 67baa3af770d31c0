#include <gtest/gtest.h>

#include <filesystem>

#include "JobTestSupport.h"
#include "core/Language.h"
#include "jobs/FolderFlows.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/MailboxJobs.h"
#include "jobs/UploadJobs.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::downloadedFile;
using test::ScratchFolder;
using Answer = OverwriteAnswer;

class HeadlessFolderTest : public testing::Test {
 protected:
  HeadlessFolderTest() { uiEnglish = true; }

  // Lists files as the server would: one stored file per name, with a UIDL.
  void list(const std::vector<std::string>& names, std::int64_t total = 1234) {
    std::vector<MailRef<MailFile>> files;
    for (const auto& name : names) {
      auto item = makeMail<MailFile>(folder.document.account.fileDirectory, name);
      item->uidl = "uidl-" + name;
      files.push_back(item);
    }
    owner.serverTotalBytes = total;
    owner.mergeListing(std::move(files), {});
  }

  std::vector<std::string> labels() const {
    std::vector<std::string> result;
    for (const auto& row : owner.fileRows()) {
      result.push_back(row.item->fileName() + (row.inProgress ? "*" : ""));
    }
    return result;
  }

  std::string source(const std::string& name, const std::string& content = "new") {
    const auto path = sources.path() / name;
    test::writeFileBytes(path, content);
    return path.string();
  }

  ScratchFolder folder;
  test::ScratchDir sources;
  HeadlessFolder owner{folder.document};
  test::ScriptedQuestions questions;
  FolderFlows flows{owner, questions};
};

TEST_F(HeadlessFolderTest, MergeKeepsRowsInProgressAndSkipsTheirTracesOnTheServer) {
  list({"a.txt", "b.txt", "c.txt"});
  const auto rows = owner.fileRows();
  ASSERT_EQ(owner.markInProgressIfIdle(*rows[0].item, nullptr), JobOwner::Marking::Marked);
  rows[1].item->setRenameTarget("d.txt");
  ASSERT_EQ(owner.markInProgressIfIdle(*rows[1].item, nullptr), JobOwner::Marking::Marked);
  // The local copy of a kept row must survive the listing of its namesake.
  test::writeFileBytes(folder.pathOf("A.TXT"), "local");

  // The server now has a.txt (in progress), D.TXT (the new name of the rename,
  // compared ignoring case) and c.txt.
  list({"A.TXT", "D.TXT", "c.txt"}, 0);
  EXPECT_EQ(labels(), (std::vector<std::string>{"c.txt", "a.txt*", "b.txt*"}));
  EXPECT_TRUE(fs::exists(folder.pathOf("A.TXT")));
  EXPECT_EQ(owner.statusText(), "3 file(s), total 0 bytes on server");
}

TEST_F(HeadlessFolderTest, AListingKeepsTheCopyOfAnUploadBesideAForeignFileOfItsName) {
  auto listForeign = [&] {
    auto theirs = makeMail<MailFile>(folder.document.account.fileDirectory, "keep.txt");
    theirs->uidl = "uidl-theirs";
    theirs->origin = FileOrigin::Foreign;
    owner.mergeListing({theirs}, {});
  };
  listForeign();
  // The user's own keep.txt goes beside the stranger's; both have one local
  // path, and the copy there is the upload's.
  ASSERT_EQ(flows.upload({source("keep.txt", "mine")}, Answer::Overwrite).items.size(), 1u);
  ASSERT_EQ(labels(), (std::vector<std::string>{"keep.txt", "keep.txt*"}));
  // Listed again while the upload is under way: the stranger's file is not
  // a trace of the upload and stays shown.
  listForeign();
  EXPECT_EQ(labels(), (std::vector<std::string>{"keep.txt", "keep.txt*"}));
  listForeign();
  EXPECT_EQ(test::readFileBytes(folder.pathOf("keep.txt")), "mine");
}

TEST_F(HeadlessFolderTest, StatusTextGroupsTheTotalAndOmitsAnUnknownOne) {
  list({"a"}, 1234567);
  EXPECT_EQ(owner.statusText(), "1 file(s), total 1,234,567 bytes on server");
  list({}, -1);
  EXPECT_EQ(owner.statusText(), "0 file(s)");
  // Where the server tells the account's storage, the free space follows.
  list({"a"}, 1234567);
  owner.serverQuotaUsed = 2'000'000;
  owner.serverQuotaLimit = 10'000'000;
  owner.updateStatusText();
  EXPECT_EQ(owner.statusText(),
            "1 file(s), total 1,234,567 bytes on server, 8,000,000 bytes free of 10,000,000");
  owner.serverQuotaUsed = 12'000'000;  // over the limit: nothing free
  owner.updateStatusText();
  EXPECT_EQ(owner.statusText(),
            "1 file(s), total 1,234,567 bytes on server, 0 bytes free of 10,000,000");
}

struct OverwriteCase {
  const char* name;
  FolderFlows::Batch batch;
  Answer answer;  // what the question answers, if it is asked
  bool rowInProgress;
  bool expectReplace;
  std::optional<Answer> standingAfter;
};

class UploadDecision : public HeadlessFolderTest,
                       public testing::WithParamInterface<OverwriteCase> {};

TEST_P(UploadDecision, AStoredNameIsReplacedOnlyAsTheBatchAndAnswerSay) {
  const auto& c = GetParam();
  list({"report.txt"});
  const MailRef<MailFile> stored = owner.fileRows().at(0).item;
  if (c.rowInProgress) {
    ASSERT_EQ(owner.markInProgressIfIdle(*stored, nullptr), JobOwner::Marking::Marked);
  }
  FolderFlows::Batch batch = c.batch;
  questions.answer = [&](const std::string&, bool) { return c.answer; };
  const PreparedJob step = flows.prepareUpload(source("Report.TXT"), batch);
  const auto& job = step.job;
  EXPECT_EQ(job != nullptr, c.expectReplace);
  if (job) {
    EXPECT_EQ(job->kind(), JobKind::Replace);
    EXPECT_EQ(static_cast<FileReplaceJob&>(*job).supersededUidl(), "uidl-report.txt");
    EXPECT_EQ(owner.markOf(*stored), JobOwner::Mark::InProgress);
    EXPECT_EQ(test::readFileBytes(folder.pathOf("report.txt")), "new");
    EXPECT_EQ(step.operation.outcome().state, OperationState::Running);
  } else {
    // Not sent: a busy row, or the stored file stays (skipped or cancelled).
    EXPECT_TRUE(step.operation.outcome().failed());
    EXPECT_EQ(step.operation.outcome().category,
              c.rowInProgress ? ErrorCategory::Busy : ErrorCategory::Exists);
  }
  EXPECT_EQ(batch.standing, c.standingAfter);
  const bool asks = !c.rowInProgress && !c.batch.standing;
  EXPECT_EQ(questions.asked, asks ? 1 : 0);
  EXPECT_EQ(owner.fileRows().size(), 1u);
}

constexpr FolderFlows::Batch onlyFile{true, std::nullopt};
constexpr FolderFlows::Batch ask{false, std::nullopt};
constexpr FolderFlows::Batch overwriteAll{false, Answer::OverwriteAll};
constexpr FolderFlows::Batch skipAll{false, Answer::SkipAll};

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadDecision,
    testing::Values(
        OverwriteCase{"OnlyFileYes", onlyFile, Answer::Overwrite, false, true, std::nullopt},
        OverwriteCase{"OnlyFileNo", onlyFile, Answer::Skip, false, false, std::nullopt},
        OverwriteCase{"OnlyFileCannotCancelABatch", onlyFile, Answer::Cancel, false, false,
                      std::nullopt},
        OverwriteCase{"AskOverwrite", ask, Answer::Overwrite, false, true, std::nullopt},
        OverwriteCase{"AskOverwriteAll", ask, Answer::OverwriteAll, false, true,
                      Answer::OverwriteAll},
        OverwriteCase{"AskSkipAll", ask, Answer::SkipAll, false, false, Answer::SkipAll},
        OverwriteCase{"AskCancel", ask, Answer::Cancel, false, false, Answer::Cancel},
        OverwriteCase{"OverwriteAllDoesNotAsk", overwriteAll, Answer::Cancel, false, true,
                      Answer::OverwriteAll},
        OverwriteCase{"SkipAllDoesNotAsk", skipAll, Answer::Overwrite, false, false,
                      Answer::SkipAll},
        OverwriteCase{"InProgressEvenWithOverwriteAll", overwriteAll, Answer::Overwrite, true,
                      false, Answer::OverwriteAll}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A front end that cannot ask answers by its policy: a refusal fails the
// upload as Exists and leaves the stored file and its row alone.
TEST_F(HeadlessFolderTest, APolicyAnswersAStoredNameWithoutAsking) {
  const struct {
    PolicyQuestions::Overwrite policy;
    bool replaced;
    const char* message;
  } cases[] = {
      {PolicyQuestions::Overwrite::Replace, true, ""},
      {PolicyQuestions::Overwrite::Skip, false, "Upload of "},
      {PolicyQuestions::Overwrite::Refuse, false,
       "report.txt is already stored; the upload is refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    ScratchFolder scratch;
    HeadlessFolder model{scratch.document};
    auto stored = makeMail<MailFile>(scratch.document.account.fileDirectory, "report.txt");
    stored->uidl = "uidl-1";
    model.mergeListing({stored}, {});
    PolicyQuestions policy(c.policy);
    FolderFlows policyFlows(model, policy);
    const auto uploads = policyFlows.upload({source("report.txt")});
    EXPECT_EQ(uploads.items.size(), c.replaced ? 1u : 0u);
    EXPECT_EQ(model.queue.count(), c.replaced ? 1u : 0u);
    EXPECT_EQ(model.markOf(*stored),
              c.replaced ? JobOwner::Mark::InProgress : JobOwner::Mark::Idle);
    if (!c.replaced) {
      FolderFlows::Batch batch{true, std::nullopt};
      const PreparedJob step = policyFlows.prepareUpload(source("report.txt"), batch);
      EXPECT_EQ(step.job, nullptr);
      EXPECT_EQ(step.operation.outcome().category, ErrorCategory::Exists);
      EXPECT_NE(step.operation.outcome().message.find(c.message), std::string::npos)
          << step.operation.outcome().message;
    }
  }
}

TEST_F(HeadlessFolderTest, ANewNameIsCopiedAndShownInProgress) {
  FolderFlows::Batch batch = onlyFile;
  auto job = flows.prepareUpload(source("new.bin", "bytes"), batch).job;
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->kind(), JobKind::Upload);
  EXPECT_EQ(labels(), (std::vector<std::string>{"new.bin*"}));
  EXPECT_EQ(test::readFileBytes(folder.pathOf("new.bin")), "bytes");
}

TEST_F(HeadlessFolderTest, ASourceNameIsStoredInItsSafeForm) {
  FolderFlows::Batch batch = onlyFile;
  auto job = flows.prepareUpload(source("odd\x01name.txt", "bytes"), batch).job;
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(labels(), (std::vector<std::string>{"odd_name.txt*"}));
  // The copy is where the upload reads it.
  EXPECT_EQ(test::readFileBytes(folder.pathOf("odd_name.txt")), "bytes");
}

TEST_F(HeadlessFolderTest, ADirectoryOrAMissingSourceGivesNoJob) {
  test::CapturingLog log;
  FolderFlows::Batch batch = ask;
  EXPECT_EQ(flows.prepareUpload(sources.path().string(), batch).job, nullptr);
  const PreparedJob missing = flows.prepareUpload((sources / "missing").string(), batch);
  EXPECT_EQ(missing.job, nullptr);
  EXPECT_NE(missing.operation.outcome().message.find("Cannot retrieve attributes of"),
            std::string::npos);
  EXPECT_NE(log.fileText().find("cannot be uploaded since it's a directory"), std::string::npos);
  EXPECT_NE(log.fileText().find("Cannot retrieve attributes of"), std::string::npos);
  EXPECT_TRUE(owner.fileRows().empty());
}

TEST_F(HeadlessFolderTest, ACancelledBatchQueuesNothingAndTakesItsRowsBack) {
  list({"old.txt", "other.txt"});
  const auto paths =
      std::vector<std::string>{source("new.txt"), source("old.txt"), source("other.txt")};
  questions.answer = [&](const std::string&, bool) {
    return questions.asked == 1 ? Answer::Overwrite : Answer::Cancel;
  };
  test::CapturingLog log;
  const auto uploads = flows.upload(paths);
  EXPECT_TRUE(uploads.cancelled);
  EXPECT_TRUE(uploads.items.empty());
  EXPECT_EQ(owner.queue.count(), 0u);
  EXPECT_EQ(labels(), (std::vector<std::string>{"old.txt", "other.txt"}));
  // The replaced copy is given up, so the next download fetches the stored one.
  EXPECT_FALSE(fs::exists(folder.pathOf("old.txt")));
  EXPECT_FALSE(fs::exists(folder.pathOf("new.txt")));
  // A cancel is no failed upload.
  EXPECT_EQ(log.fileText().find("Failed to upload"), std::string::npos);
  EXPECT_EQ(owner.statusText(), "2 file(s), total 1,234 bytes on server");
}

// Names Windows cannot save are asked about once for the whole batch.
TEST_F(HeadlessFolderTest, NamesWindowsCannotSaveAreAskedAboutOncePerBatch) {
  for (const bool uploadThem : {false, true}) {
    SCOPED_TRACE(uploadThem);
    const std::string p = uploadThem ? "2" : "1";  // fresh names each round
    questions.uploadUnsavable = uploadThem;
    questions.windowsNameQuestions.clear();
    const auto uploads = flows.upload(
        {source(p + "a:b?.txt"), source(p + "fine.txt"), source("con." + p), source(p + "dot.")});
    ASSERT_EQ(questions.windowsNameQuestions.size(), 1u);
    EXPECT_EQ(questions.windowsNameQuestions[0],
              (std::vector<std::string>{
                  p + "a:b?.txt holds characters that Windows does not allow in a file name: : ?",
                  "con." + p + " is a device name on Windows, which no file can have",
                  p + "dot. ends in a dot or a blank, which Windows drops from a file name"}));
    EXPECT_EQ(uploads.items.size(), uploadThem ? 4u : 1u);
  }
  questions.windowsNameQuestions.clear();
  flows.upload({source("other.txt")});
  EXPECT_TRUE(questions.windowsNameQuestions.empty());
}

TEST_F(HeadlessFolderTest, ABatchIsQueuedTogetherWithOneWakeUp) {
  list({"old.txt"});
  const auto uploads = flows.upload({source("new.txt"), source("old.txt")}, Answer::OverwriteAll);
  EXPECT_EQ(uploads.items.size(), 2u);
  EXPECT_EQ(owner.queue.count(), 2u);
  EXPECT_TRUE(owner.jobEvent.wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(owner.jobEvent.wait(std::chrono::milliseconds(0)));
}

struct RenameCase {
  const char* name;
  const char* newName;
  bool inProgress;
  const char* error;  // empty: accepted
  ErrorCategory category;
};

class RenameCheck : public HeadlessFolderTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(RenameCheck, RefusedNamesLeaveTheRowAlone) {
  const auto& c = GetParam();
  list({"a.txt", "b.txt"});
  const MailRef<MailFile> item = owner.fileRows().at(0).item;
  if (c.inProgress) {
    ASSERT_EQ(owner.markInProgressIfIdle(*item, nullptr), JobOwner::Marking::Marked);
  }
  const PreparedJob step = flows.prepareRename(*item, c.newName);
  EXPECT_EQ(questions.refusals,
            *c.error == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  const Outcome outcome = step.operation.outcome();
  EXPECT_EQ(outcome.category, c.category);
  if (*c.error == '\0') {
    ASSERT_NE(step.job, nullptr);
    EXPECT_EQ(step.job->kind(), JobKind::Download);
    EXPECT_EQ(outcome.state, OperationState::Running);
    EXPECT_EQ(owner.markOf(*item), JobOwner::Mark::InProgress);
    EXPECT_EQ(item->newFileName(), c.newName);
  } else {
    EXPECT_EQ(step.job, nullptr);
    EXPECT_EQ(outcome.state, OperationState::Failed);
    EXPECT_EQ(outcome.message, c.error);
    EXPECT_EQ(owner.markOf(*item),
              c.inProgress ? JobOwner::Mark::InProgress : JobOwner::Mark::Idle);
    EXPECT_EQ(item->newFileName(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, RenameCheck,
    testing::Values(
        RenameCase{"Accepted", "c.txt", false, "", ErrorCategory::None},
        RenameCase{"JapaneseAccepted", "\xe8\xa1\xa8.txt", false, "", ErrorCategory::None},
        RenameCase{"QuestionMark", "c?.txt", false,
                   "c?.txt includes an improper letter '?' for filename", ErrorCategory::Other},
        RenameCase{"Colon", "c:d", false, "c:d includes an improper letter ':' for filename",
                   ErrorCategory::Other},
        RenameCase{"Slash", "../x", false, "../x includes an improper letter '/' for filename",
                   ErrorCategory::Other},
        RenameCase{"DotDot", "..", false, "\"..\" cannot be used as a file name",
                   ErrorCategory::Other},
        RenameCase{"Empty", "", false, "\"\" cannot be used as a file name", ErrorCategory::Other},
        RenameCase{"OnlyCaseDiffers", "A.TXT", false, "A.TXT already exists.  Cannot rename a.txt",
                   ErrorCategory::Exists},
        RenameCase{"OtherRow", "B.txt", false, "B.txt already exists.  Cannot rename a.txt",
                   ErrorCategory::Exists},
        RenameCase{"InProgress", "c.txt", true, "Cannot rename a.txt now", ErrorCategory::Busy}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
