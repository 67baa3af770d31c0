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
  Outcome cancelUpload(std::size_t size, bool midway) {
    FolderFlows::Batch batch;
    PreparedJob step =
        flows->prepareUpload(sourcePath("big.bin", test::randomBytes(size, 3)), batch);
    auto& job = step.job;
    EXPECT_TRUE(job);
    if (!job) {
      return {};
    }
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
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(std::move(job));
    queue(std::move(jobs));
    const Outcome outcome = waitForOutcome(step.operation);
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
    const Outcome outcome = cancelUpload(6'000'000, true);
    EXPECT_EQ(outcome.state, OperationState::Failed);
    EXPECT_EQ(outcome.category, ErrorCategory::Cancelled);
    waitUntilQuiet();
    EXPECT_EQ(server->messageCount(user), 0u);
    EXPECT_EQ(rowOf("big.bin"), -1);
    // The user's own cancel is no failure notice.
    EXPECT_EQ(log->fileText().find("Failed on big.bin"), std::string::npos);
  }
}

TEST_F(Cancel, AJobCancelledWhileQueuedNeverConnects) {
  const int before = smtpProxy->connections();
  const Outcome outcome = cancelUpload(1000, false);
  EXPECT_EQ(outcome.state, OperationState::Failed);
  EXPECT_EQ(outcome.category, ErrorCategory::Cancelled);
  EXPECT_EQ(smtpProxy->connections(), before);
  EXPECT_EQ(rowOf("big.bin"), -1);
}

TEST_F(Cancel, ACancelledDownloadLeavesNoPartialFile) {
  ASSERT_TRUE(upload("big.bin", test::randomBytes(6'000'000, 5)));
  refresh();
  const int row = rowOf("big.bin");
  ASSERT_GE(row, 0);
  MailRef<MailBase> item(owner->fileRows().at(static_cast<std::size_t>(row)).item.get());
  ASSERT_TRUE(item);
  const std::string local = item->fullPath();
  fs::remove(local);
  PreparedJob step = flows->prepareDownload(*item, {});
  auto& job = step.job;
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
  EXPECT_EQ(step.operation.outcome().category, ErrorCategory::Cancelled);
  EXPECT_FALSE(fs::exists(local));
  EXPECT_EQ(server->messageCount(user), 1u);
}

}  // namespace
}  // namespace qb
