// A change a killed process left in its working copy is listed by
// `file pending` and sent by `file pending --upload`.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "FileCliFixture.h"
#include "core/Language.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/MailboxJobs.h"
#include "jobs/WorkerThreads.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs in a child process, which it ends by SIGKILL: the folder with its
// update monitor, as the window has it, downloads doc.txt, sees the user's
// change and dies before the change settles.
[[noreturn]] void editThenDie(const std::string& documentPath, const std::string& temporary) {
  ::alarm(60);
  setenv("TMPDIR", temporary.c_str(), 1);
  uiEnglish = true;
  timing().tick = 20ms;
  timing().networkWait = 200ms;
  timing().settleTime = 60s;
  FolderDocument document;
  document.path = documentPath;
  if (!document.load()) {
    std::_Exit(2);
  }
  HeadlessFolder folder(document);
  WorkerThreads threads(folder, true);
  folder.queueJob(std::make_unique<GetFileListJob>(folder));
  folder.jobEvent.set();
  if (!folder.waitUntil([&] { return folder.findFileByName("doc.txt").get() != nullptr; }, 30s)) {
    std::_Exit(3);
  }
  const MailRef<MailFile> item = folder.findFileByName("doc.txt");
  folder.queueJob(std::make_unique<FileDownloadJob>(folder, *item));
  folder.jobEvent.set();
  if (!folder.waitUntil([&] { return item->state() == MailState::Downloaded; }, 30s)) {
    std::_Exit(4);
  }
  test::writeFileBytes(item->fullPath(), "edited, never sent");
  fs::last_write_time(item->fullPath(), fs::last_write_time(item->fullPath()) + 2s);
  const UnsentEdits journal(document.account.unsentEditsFile);
  if (!folder.waitUntil([&] { return !journal.pending().empty(); }, 30s)) {
    std::_Exit(5);
  }
  ::raise(SIGKILL);
  std::_Exit(6);
}

TEST_F(FileCommandsTest, AKilledProcessesChangeIsListedAndSentByFilePending) {
  // Forked as it is: the child works on this test's account and directories.
  GTEST_FLAG_SET(death_test_style, "fast");
  makeDocument({});
  ASSERT_EQ(file({"upload", source("doc.txt", "stored first")}).exitCode, 0);
  EXPECT_EXIT(editThenDie(doc_, temporary_.path().string()), testing::KilledBySignal(SIGKILL), "");
  const fs::path copy = workingFiles() / "doc.txt";
  ASSERT_EQ(test::readFileBytes(copy), "edited, never sent");

  const auto listed = file({"pending"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("doc.txt"), std::string::npos);
  EXPECT_NE(listed.out.find(copy.string()), std::string::npos);
  // Listing the folder does not take the copy either.
  ASSERT_EQ(file({"list"}).exitCode, 0);
  ASSERT_EQ(test::readFileBytes(copy), "edited, never sent");

  const auto sent = file({"pending", "--upload"});
  ASSERT_EQ(sent.exitCode, 0) << sent.err;
  const auto none = file({"pending"});
  EXPECT_NE(none.out.find("No working copy has changes"), std::string::npos) << none.out;
  const fs::path back = out_ / "doc.txt";
  ASSERT_EQ(file({"download", "doc.txt", "-o", back.string()}).exitCode, 0);
  EXPECT_EQ(test::readFileBytes(back), "edited, never sent");
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  EXPECT_EQ(rows.size(), 1u);  // the old version went
}

}  // namespace
}  // namespace qb
