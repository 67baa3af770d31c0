// The orderly stop of the program: the window goes at once, the worker
// threads get their allowance of ticks to end, and a thread still busy after
// it ends the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "core/Logger.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "jobs/WorkerThreads.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"
#include "support/SilentServer.h"
#include "ui/MainWindow.h"
#include "ui/OrderlyStop.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// 30 ticks of 100 ms: the allowance is 3 s, and the stop takes at most
// about 3.1 s. The same allowance in fewer, longer ticks where a quiet tick
// must not happen by chance.
class StopTiming {
 public:
  explicit StopTiming(std::chrono::milliseconds tick = 100ms) : saved_(timing()) {
    timing().tick = tick;
    timing().shutdownTicks = static_cast<int>(3000ms / tick);
  }
  ~StopTiming() { timing() = saved_; }

 private:
  TimingSettings saved_;
};
constexpr auto stopBound = 3100ms;
constexpr auto longTick = 500ms;
// Room for a loaded machine and the sanitizers.
constexpr auto slack = 10s;

// A server that keeps a greeting coming, a byte every 20 ms, and never ends
// its line: the session is never idle for a tick (of longTick, far more than
// the pause of a loaded machine), so once reading it never looks at the stop
// flag.
class DribblingServer {
 public:
  DribblingServer() : thread_([this] { serve(); }) {}
  ~DribblingServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listening_.port(); }

 private:
  void serve() {
    int client = -1;
    while (!stop_ && client < 0) {
      pollfd entry{listening_.listeningFd(), POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) {
        client = ::accept4(listening_.listeningFd(), nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    if (client < 0) {
      return;
    }
    const char greeting[] = "+OK ";
    bool open = ::send(client, greeting, sizeof greeting - 1, MSG_NOSIGNAL) > 0;
    while (!stop_ && open) {
      std::this_thread::sleep_for(20ms);
      open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
    }
    ::close(client);
  }

  test::SilentServer listening_;  // serve() takes its one client
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An account whose POP3 server is at the port; the listing starts with the
// window.
void prepare(FolderDocument& document, const test::ScratchDir& work, uint16_t pop3Port) {
  document.account.POP3Server = "127.0.0.1";
  document.account.POP3Port = pop3Port;
  document.account.SMTPServer = "127.0.0.1";
  document.account.SMTPPort = pop3Port;
  document.account.MailAddress = "stop@example.org";
  document.account.UserName = "stop";
  document.account.fileDirectory = (work / "file").string();
  document.account.mailDirectory = (work / "mail").string();
  std::filesystem::create_directories(document.account.fileDirectory);
  std::filesystem::create_directories(document.account.mailDirectory);
}

TEST(OrderlyStopTest, CloseDuringAHeldConnectionEndsWithoutAForcedStop) {
  uiEnglish = true;
  StopTiming stopTiming;
  test::CapturingLog log(LogLevel::Debug);
  test::ScratchDir work;
  test::SilentServer silent;
  FolderDocument document;
  prepare(document, work, silent.port());
  ui::MainWindow window(document);
  window.start();
  WorkerThreads workers(window);
  // A forced stop would end this test program: with a code that fails it.
  ui::OrderlyStop stop(window, workers, 3);
  ASSERT_TRUE(waitUntil([&] { return silent.connections() == 1; }, 10000));
  const auto begin = std::chrono::steady_clock::now();
  window.close();
  EXPECT_FALSE(window.isVisible());
  stop.exec();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, stopBound + slack);
  const std::string text = log.fileText();
  EXPECT_NE(text.find("Network I/O thread finished"), std::string::npos);
  EXPECT_NE(text.find("File update watch thread finished"), std::string::npos);
  EXPECT_NE(text.find("DESTROY message received"), std::string::npos);
  EXPECT_EQ(text.find("Force terminate"), std::string::npos);
}

// Runs in a child process, which it ends: the program's window during a
// transfer that keeps running, stopped by SIGTERM from outside.
void stopDuringARunningTransfer() {
  ::alarm(60);  // a hang ends the child by the alarm, which fails the test
  uiEnglish = true;
  StopTiming stopTiming(longTick);
  test::ScratchDir work;
  Logger logger;
  LogSettings settings;
  settings.console = true;
  settings.fileName = (work / "log").string();
  settings.threshold = LogLevel::Debug2;
  logger.configureOutputs(settings);
  logger.setThreshold(LogLevel::Debug2);
  DribblingServer server;
  FolderDocument document;
  prepare(document, work, server.port());
  ui::MainWindow window(document);
  window.start();
  WorkerThreads workers(window);
  ui::OrderlyStop stop(window, workers);
  // Signalled once the session reads the greeting: earlier, while it still
  // connects, it looks at the stop flag at every turn and ends in time.
  if (!waitUntil(
          [&] {
            return test::readFileBytes(work / "log").find(" bytes received") != std::string::npos;
          },
          10000)) {
    std::_Exit(2);
  }
  ::kill(::getpid(), SIGTERM);
  stop.exec();
  std::_Exit(4);  // the stop came back: the transfer did end after all
}

TEST(OrderlyStopDeathTest, ATransferThatKeepsRunningIsCutOffAfterTheAllowance) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's scratch directories go with this one.
  test::ScratchDir scratch;
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string previous = savedTmp != nullptr ? savedTmp : "";
  setenv("TMPDIR", scratch.path().c_str(), 1);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EXIT(stopDuringARunningTransfer(), testing::ExitedWithCode(0),
              "Signal 15 received.*Start finishing process.*File update watch thread finished.*"
              "\\[NOTICE\\] Force terminate network I/O thread, since it doesn't finish before "
              "timeout");
  // The child's own start-up counts here too.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3000ms + longTick + slack);
  if (savedTmp != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace qb
