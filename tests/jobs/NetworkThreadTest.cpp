// The network thread's waits, wake-ups and ends, against a listener that
// accepts and never speaks (a server that hangs) where a server is needed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "JobTestSupport.h"
#include "core/Language.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/MailboxJobs.h"
#include "jobs/NetworkThread.h"
#include "jobs/WorkerThreads.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::eventually;

class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  bool hasCaller() const {
    pollfd fd{fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

class NetworkThreadTest : public testing::Test {
 protected:
  NetworkThreadTest() {
    uiEnglish = true;
    folder.document.account.POP3Server = folder.document.account.SMTPServer = "127.0.0.1";
    folder.document.account.POP3Port = folder.document.account.SMTPPort =
        static_cast<uint16_t>(listener.port());
  }
  ~NetworkThreadTest() override {
    if (thread_.joinable()) {
      owner.quitting = true;
      owner.finishEvent.set();
      thread_.join();
    }
  }
  void start() {
    thread_ = std::thread([this] {
      networkThreadMain(owner);
      finished_ = true;
    });
  }
  bool ends() {
    const bool ended = eventually([&] { return finished_.load(); });
    if (ended) {
      thread_.join();
    }
    return ended;
  }

  test::ShortTiming shortTiming;
  test::CapturingLog log;
  SilentListener listener;
  test::ScratchFolder folder;
  HeadlessFolder owner{folder.document};
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

TEST_F(NetworkThreadTest, IdlePassesOpenNoConnectionAndTheFinishEventEndsTheThread) {
  start();
  ASSERT_TRUE(eventually([&] { return owner.passes() >= 3; }));
  EXPECT_FALSE(listener.hasCaller());
  owner.finishEvent.set();
  ASSERT_TRUE(ends());
  const std::string text = log.fileText();
  EXPECT_NE(text.find("[DEBUG2] Network thread wait timeout"), std::string::npos);
  const auto info = text.find("[INFO] Finish signal received");
  const auto notice = text.find("[NOTICE] Finish signal received");
  const auto finishing = text.find("[INFO] Network I/O thread finishing");
  ASSERT_NE(info, std::string::npos);
  ASSERT_NE(notice, std::string::npos);
  ASSERT_NE(finishing, std::string::npos);
  EXPECT_LT(info, notice);
  EXPECT_LT(notice, finishing);
}

TEST_F(NetworkThreadTest, TheQuitFlagEndsAWaitingTransfer) {
  start();
  owner.queueJob(std::make_unique<GetFileListJob>(owner));
  owner.jobEvent.set();
  ASSERT_TRUE(
      eventually([&] { return log.fileText().find("Connecting to") != std::string::npos; }));
  owner.quitting = true;
  ASSERT_TRUE(ends());
  const std::string text = log.fileText();
  EXPECT_EQ(text.find("[INFO] Finish signal received"), std::string::npos);
  EXPECT_NE(text.find("[NOTICE] Finish signal received"), std::string::npos);
  EXPECT_NE(text.find("Network I/O thread finishing"), std::string::npos);
  EXPECT_EQ(owner.queue.count(), 0u);  // the interrupted batch is dropped
}

// Answers "not yet" twice, then is done; asks to be tried again soon.
class SoonAgainJob : public ThreadJob {
 public:
  SoonAgainJob(JobOwner& owner, std::atomic<int>& tries) : ThreadJob(owner), tries_(tries) {}
  JobKind kind() const override { return JobKind::Confirm; }
  int run(FileCatalog&) override { return ++tries_ < 3 ? jobNotYet : jobDone; }
  std::chrono::milliseconds retryDelay(int) const override { return 50ms; }

 private:
  std::atomic<int>& tries_;
};

TEST_F(NetworkThreadTest, AJobThatIsNotReadyYetWakesTheThreadWhenItIsDue) {
  // Far beyond the test's time-out: only the job's own delay can wake it.
  timing().networkWait = 120s;
  timing().retryInterval = 120s;
  std::atomic<int> tries{0};
  owner.queueJob(std::make_unique<SoonAgainJob>(owner, tries));
  start();
  owner.jobEvent.set();
  EXPECT_TRUE(eventually([&] { return tries.load() >= 3; }));
  EXPECT_FALSE(listener.hasCaller());
}

TEST(WorkerThreadsTest, AStopEndsWhenTheThreadsDoNotAfterATick) {
  // Ticks of a day: a stop that looked at the threads once in a while
  // would wait that long; one that waits for their word does not wait.
  test::ShortTiming shortTiming;
  timing().tick = std::chrono::hours(24);
  timing().networkWait = std::chrono::hours(24);
  test::ScratchFolder folder;
  HeadlessFolder owner{folder.document};
  WorkerThreads threads(owner, true);
  threads.stop();
  EXPECT_TRUE(owner.quitting);
}

}  // namespace
}  // namespace qb
