// The user's cancel of a transfer, against the real Dovecot and Postfix: an
// upload cut in its data phase leaves nothing on the server, a set's parts
// go too, and a cancelled download leaves no partial file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "ServerFixture.h"
#include "jobs/MailboxJobs.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Cancel : public test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    startThreads();
  }
  // Prepares the upload of a file of `size` random bytes; its cancel flag is
  // set at the first progress report when `midway`, else before it is queued.
  std::optional<HeadlessFolder::FinishedJob> cancelUpload(std::size_t size, bool midway) {
    FolderFlows::Batch batch;
    auto job = flows->prepareUpload(sourcePath("big.bin", test::randomBytes(size, 3)), batch);
    EXPECT_TRUE(job);
    if (!job) {
      return std::nullopt;
    }
    auto* withItem = dynamic_cast<JobWithMailFile*>(job.get());
    MailRef<MailFile> item(&withItem->item());
    const auto flag = job->cancelFlag();
    if (midway) {
      owner->setProgressHandler(
          [flag](std::uint64_t done, std::uint64_t) {
            if (done > 0) flag->store(true);
          },
          {});
    } else {
      flag->store(true);
    }
    const std::size_t mark = owner->finishedMark();
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(std::move(job));
    queue(std::move(jobs));
    auto outcome = waitForOutcome(*item, mark);
    owner->setProgressHandler({}, {});
    return outcome;
  }
};

TEST_F(Cancel, AnUploadCutInItsDataLeavesNothingOnTheServer) {
  for (bool set : {false, true}) {
    SCOPED_TRACE(set ? "a set of parts" : "one mail");
    folder.document.account.Fragmentation = set;
    folder.document.account.FragmentUnit = 1;
    owner->setDocument(folder.document);
    const auto outcome = cancelUpload(6'000'000, true);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result, jobFailed);
    waitUntilQuiet();
    EXPECT_EQ(server->messageCount(user), 0u);
    EXPECT_EQ(rowOf("big.bin"), -1);
    // The user's own cancel is no failure notice.
    EXPECT_EQ(log->fileText().find("Failed on big.bin"), std::string::npos);
  }
}

TEST_F(Cancel, AJobCancelledWhileQueuedNeverConnects) {
  const int before = smtpProxy->connections();
  const auto outcome = cancelUpload(1000, false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->result, jobFailed);
  EXPECT_EQ(smtpProxy->connections(), before);
  EXPECT_EQ(rowOf("big.bin"), -1);
}

TEST_F(Cancel, ACancelledDownloadLeavesNoPartialFile) {
  ASSERT_TRUE(upload("big.bin", test::randomBytes(6'000'000, 5)));
  refresh();
  const int row = rowOf("big.bin");
  ASSERT_GE(row, 0);
  MailRef<MailBase> item = owner->itemAt(row);
  ASSERT_TRUE(item);
  const std::string local = item->fullPath();
  fs::remove(local);
  auto job = flows->prepareDownload(*item, {});
  ASSERT_TRUE(job);
  const auto flag = job->cancelFlag();
  std::atomic<bool> cancelled{false};
  owner->setProgressHandler(
      [&, flag](std::uint64_t done, std::uint64_t) {
        if (done > 0) {
          flag->store(true);
          cancelled = true;
        }
      },
      {});
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::move(job));
  queue(std::move(jobs));
  waitUntilQuiet();
  owner->setProgressHandler({}, {});
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(server->messageCount(user), 1u);
}

}  // namespace
}  // namespace qb
