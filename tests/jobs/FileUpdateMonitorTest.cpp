#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "JobTestSupport.h"
#include "core/Language.h"
#include "jobs/FileUpdateMonitor.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/UploadJobs.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::downloadedFile;
using test::eventually;

// The monitor thread for the duration of a test; stopped also when the test
// fails half-way.
class RunningMonitor {
 public:
  explicit RunningMonitor(JobOwner& owner) : owner_(owner) {
    thread_ = std::thread([this] { monitorThreadMain(owner_); });
  }
  ~RunningMonitor() {
    owner_.finishEvent.set();
    thread_.join();
  }

 private:
  JobOwner& owner_;
  std::thread thread_;
};

class FileUpdateMonitorTest : public testing::Test {
 protected:
  FileUpdateMonitorTest() { uiEnglish = true; }

  void show(std::vector<MailRef<MailFile>> files) { owner.mergeListing(std::move(files), {}); }

  // Until the monitor watches the directory: a change before that gets no
  // notice, and the sweep would find it instead.
  bool watching(const std::string& directory) {
    return eventually([&] {
      return log.fileText().find("Watching " + directory + " for changes") != std::string::npos;
    });
  }

  // Gives the folder `base` with the working directory of `other`, as File >
  // Open of another account does; the watch must follow it, so an edit of a
  // copy there is noticed.
  void moveToAndEdit(const FolderDocument& base, test::ScratchFolder& other) {
    FolderDocument next = base;
    next.account.fileDirectory = other.document.account.fileDirectory;
    owner.setDocument(next);
    ASSERT_TRUE(watching(other.document.account.fileDirectory));
    EXPECT_NE(
        log.fileText().find("Working directory is now " + other.document.account.fileDirectory),
        std::string::npos);
    auto item = downloadedFile(other, "doc.txt", "v0", "uidl-1");
    show({item});
    test::writeFileBytes(other.pathOf("doc.txt"), "v1");
    EXPECT_TRUE(eventually([&] {
      return log.fileText().find("New update of doc.txt registered") != std::string::npos;
    }));
  }

  // Waits as long as a settled change would need to be handled, and a bit.
  void waitPastSettleTime() {
    std::this_thread::sleep_for(timing().settleTime + 10 * timing().tick);
  }

  test::ShortTiming shortTiming;
  test::CapturingLog log;
  test::ScratchFolder folder;
  HeadlessFolder owner{folder.document};
};

TEST_F(FileUpdateMonitorTest, QuickSavesOfADownloadedCopyQueueOneReupload) {
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  show({item});
  RunningMonitor monitor(owner);
  ASSERT_TRUE(watching(folder.document.account.fileDirectory));
  for (const char* version : {"v1", "v22", "v333"}) {
    test::writeFileBytes(folder.pathOf("doc.txt"), version);
  }
  ASSERT_TRUE(eventually([&] { return owner.queue.count() == 1; }));
  EXPECT_EQ(owner.markOf(*item), JobOwner::Mark::InProgress);
}

// The settle rule on the monitor's own clock: a file is checked once its
// latest change is settleTime old, and each change starts that time afresh.
TEST(SettlingChangesTest, AFileIsTakenOnceItsLatestChangeHasSettled) {
  using Clock = SettlingChanges::Clock;
  const Clock::duration settle = std::chrono::milliseconds(500);
  const Clock::time_point t0 = Clock::now();
  test::ScratchFolder folder;
  auto doc = makeMail<MailFile>(folder.document.account.fileDirectory, "doc.txt");
  auto other = makeMail<MailFile>(folder.document.account.fileDirectory, "other.txt");
  SettlingChanges settling;
  settling.note(doc, t0);
  settling.note(other, t0 + settle / 5);
  settling.note(doc, t0 + 2 * settle / 5);  // saved again: starts afresh
  EXPECT_TRUE(settling.contains(*doc));

  const struct {
    Clock::duration at;  // after t0
    const MailFile* taken;
  } steps[] = {
      {settle - std::chrono::milliseconds(1), nullptr},
      {settle + settle / 5 - std::chrono::milliseconds(1), nullptr},
      {settle + settle / 5, other.get()},
      {settle + 2 * settle / 5 - std::chrono::milliseconds(1), nullptr},
      {settle + 2 * settle / 5, doc.get()},
      {10 * settle, nullptr},  // each change is taken once
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
    EXPECT_EQ(settling.takeSettled(t0 + step.at, settle).get(), step.taken);
  }
  EXPECT_FALSE(settling.contains(*doc));
}

TEST_F(FileUpdateMonitorTest, ASecondChangeWhileTheRowIsInProgressQueuesNothing) {
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  show({item});
  const fs::path path = folder.pathOf("doc.txt");
  const auto saved = [&](const char* content, int seconds) {
    test::writeFileBytes(path, content);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
  };
  saved("v1", 2);
  EXPECT_TRUE(owner.checkForUpdate(*item));
  EXPECT_EQ(owner.markOf(*item), JobOwner::Mark::InProgress);
  // Its re-upload is queued, not yet sent: a second one would race it for
  // the same superseded mail.
  saved("v2", 4);
  EXPECT_FALSE(owner.checkForUpdate(*item));
  EXPECT_EQ(owner.queue.count(), 1u);
  // The change is not lost: once the row is settled, the next check sends it.
  owner.settleItem(*item);
  EXPECT_TRUE(owner.checkForUpdate(*item));
  EXPECT_EQ(owner.queue.count(), 2u);
}

// A change with no notice (made before the watch) is found by the sweep; it
// waits for the settle time like a notified one, so a copy being written as
// the sweep reaches it is not sent half-written.
TEST_F(FileUpdateMonitorTest, AChangeTheSweepFindsIsSentOnlyOnceSettled) {
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  show({item});
  const fs::path path = folder.pathOf("doc.txt");
  test::writeFileBytes(path, "v1");
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  const auto registered = [&] {
    return test::occurrences(log.fileText(), "New update of doc.txt registered");
  };
  timing().settleTime = std::chrono::hours(1);
  {
    RunningMonitor monitor(owner);
    ASSERT_TRUE(eventually([&] { return registered() == 1 || owner.queue.count() > 0; }));
    EXPECT_EQ(owner.queue.count(), 0u);
  }
  // A monitor with a short settle time finds the change again and sends it
  // once settled.
  timing().settleTime = 300ms;
  owner.finishEvent.reset();
  RunningMonitor monitor(owner);
  ASSERT_TRUE(eventually([&] { return owner.queue.count() > 0; }));
  const std::string text = log.fileText();
  EXPECT_EQ(registered(), 2);
  EXPECT_LT(text.rfind("New update of doc.txt registered"), text.find("[INFO] doc.txt is updated"));
  EXPECT_EQ(owner.queue.count(), 1u);
}

struct IgnoredCase {
  const char* name;
  bool downloaded;
  const char* writtenPath;  // relative to the working directory
};

class IgnoredChange : public FileUpdateMonitorTest,
                      public testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredChange, NoReupload) {
  const auto& c = GetParam();
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  if (!c.downloaded) {
    item->setState(MailState::NotDownloaded);
  }
  fs::create_directory(folder.pathOf("sub"));
  show({item});
  RunningMonitor monitor(owner);
  ASSERT_TRUE(watching(folder.document.account.fileDirectory));
  test::writeFileBytes(folder.pathOf(c.writtenPath), "changed");
  waitPastSettleTime();
  EXPECT_EQ(owner.queue.count(), 0u);
  EXPECT_EQ(test::occurrences(log.fileText(), "New update of"), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, IgnoredChange,
                         testing::Values(IgnoredCase{"NotDownloaded", false, "doc.txt"},
                                         IgnoredCase{"InASubdirectory", true, "sub/doc.txt"},
                                         IgnoredCase{"NotShown", true, "other.txt"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A child that ends after the given time, watched through its pidfd.
pid_t startChild(std::chrono::milliseconds life) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::usleep(static_cast<useconds_t>(life.count() * 1000));
    ::_exit(0);
  }
  return pid;
}

int pidfdOf(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

TEST_F(FileUpdateMonitorTest, TheEndOfAWatchedProcessChecksItsFileAtOnce) {
  // Many rows ahead of the watched one keep the sweep from reaching it first.
  timing().tick = 100ms;
  std::vector<MailRef<MailFile>> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back(
        makeMail<MailFile>(folder.document.account.fileDirectory, "f" + std::to_string(i)));
  }
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  auto gone = downloadedFile(folder, "gone.txt", "v0", "uidl-2");
  rows.push_back(item);
  show(rows);
  // Edited before the watch starts, so no change notice is seen.
  std::this_thread::sleep_for(10ms);
  test::writeFileBytes(folder.pathOf("doc.txt"), "v1");
  test::writeFileBytes(folder.pathOf("gone.txt"), "v1");

  const pid_t first = startChild(200ms);
  const pid_t second = startChild(300ms);
  const pid_t third = startChild(400ms);
  owner.watchProcess(pidfdOf(first), *item);
  owner.watchProcess(pidfdOf(second), *item);
  owner.watchProcess(pidfdOf(third), *gone);  // its row is not shown
  RunningMonitor monitor(owner);
  // Each ended process is taken off the list before its check: the checks of
  // the row that is shown (the second finds it busy) and of the one that is not.
  EXPECT_TRUE(eventually([&] {
    const std::string text = log.fileText();
    return owner.watchList.empty() &&
           text.find("doc.txt is in progress; checked later") != std::string::npos &&
           text.find("Cannot find item corresponding to gone.txt") != std::string::npos;
  }));
  EXPECT_EQ(owner.queue.count(), 1u);
  for (pid_t pid : {first, second, third}) {
    ::waitpid(pid, nullptr, 0);
  }
  const std::string text = log.fileText();
  EXPECT_EQ(test::occurrences(text, "Process which opened doc.txt will be watched for update"), 2);
  EXPECT_EQ(test::occurrences(text, "[INFO] doc.txt is updated"), 1);
  EXPECT_NE(text.find("Cannot find item corresponding to gone.txt"), std::string::npos);
}

TEST_F(FileUpdateMonitorTest, TheWatchFollowsTheWorkingDirectoryOfANewDocument) {
  RunningMonitor monitor(owner);
  ASSERT_TRUE(watching(folder.document.account.fileDirectory));
  // File > Open of another account: its files live elsewhere.
  test::ScratchFolder other;
  moveToAndEdit(folder.document, other);
}

// Started without a usable working directory (no document yet: empty; or a
// missing one), the monitor keeps running and watches the directory of the
// next document.
class MonitorWithoutDirectory : public FileUpdateMonitorTest,
                                public testing::WithParamInterface<const char*> {};

TEST_P(MonitorWithoutDirectory, WaitsForTheNextDocument) {
  const std::string missing = *GetParam() == '\0' ? "" : folder.pathOf(GetParam());
  FolderDocument first = folder.document;
  first.account.fileDirectory = missing;
  owner.setDocument(first);
  RunningMonitor monitor(owner);
  // Once started: a document changed before that would be its first one.
  const char* const started =
      missing.empty() ? "No working directory to watch yet" : "Failed to open directory";
  ASSERT_TRUE(eventually([&] { return log.fileText().find(started) != std::string::npos; }));
  EXPECT_EQ(log.fileText().find("Failed to open directory") != std::string::npos, !missing.empty());
  test::ScratchFolder other;
  moveToAndEdit(first, other);
  EXPECT_EQ(log.fileText().find("File update monitor thread finishing"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Directories, MonitorWithoutDirectory, testing::Values("", "missing"),
                         [](const auto& testCase) {
                           return std::string(*testCase.param == '\0' ? "None" : "Missing");
                         });

TEST_F(FileUpdateMonitorTest, TheFinishEventEndsTheThreadAndReleasesPendingItems) {
  auto item = downloadedFile(folder, "doc.txt", "v0", "uidl-1");
  show({item});
  // The change stays pending until the finish, however slow this thread is;
  // the row is busy, so the sweep cannot take the change before its notice.
  timing().settleTime = std::chrono::hours(1);
  ASSERT_EQ(owner.markInProgressIfIdle(*item, nullptr), JobOwner::Marking::Marked);
  {
    RunningMonitor monitor(owner);
    ASSERT_TRUE(watching(folder.document.account.fileDirectory));
    test::writeFileBytes(folder.pathOf("doc.txt"), "v1");
    ASSERT_TRUE(
        eventually([&] { return log.fileText().find("New update of") != std::string::npos; }));
  }
  const std::string text = log.fileText();
  EXPECT_NE(text.find("[INFO] Finish signal received"), std::string::npos);
  EXPECT_NE(text.find("File update monitor thread finishing"), std::string::npos);
  EXPECT_EQ(owner.queue.count(), 0u);
  // The view's and ours are the only references left.
  EXPECT_EQ(item->addRef(), 3);
  item->release();
}

}  // namespace
}  // namespace qb
