// Helpers of the network tests: a bare connection, thrown errors, timing and environment guards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <optional>
#include <string>

#include "core/Timing.h"
#include "net/Errors.h"
#include "net/SocketUtil.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"

namespace qb::test {

// A bare connection for the socket and channel tests.
class TestConnection : public SocketUtil {
 public:
  explicit TestConnection(int ticks = 120, const std::atomic<bool>* quit = nullptr)
      : SocketUtil(ticks, quit, nullptr) {}
  bool login() override { return true; }
  bool logout() override { return true; }

  std::string line(bool* whole = nullptr, int size = protocolLineSize) {
    std::string buffer(static_cast<size_t>(size), '\0');
    int length = 0;
    const bool complete = readLine(buffer.data(), size, length);
    if (whole != nullptr) *whole = complete;
    buffer.resize(static_cast<size_t>(length));
    return buffer;
  }
};

// The class name of the network error `action` throws ("" when it returns),
// with its message in *message.
template <typename Action>
std::string thrownError(Action&& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const ErrorException& error) {
    if (message != nullptr) *message = error.message;
    return error.className();
  }
  return "";
}

// Logs the session in on the scripted server and checks what came of it:
// the class thrown (`error`, "" for a login), the session's state, a script
// played to its end, a text the log must hold, and no `password` in the log.
template <typename Session>
void expectLoginOutcome(Session& session, FakeServer& server, const CapturingLog& log,
                        const std::string& error, const std::string& logged,
                        const std::string& password) {
  std::string message;
  const std::string thrown = thrownError([&] { session.ensureLoggedIn(); }, &message);
  EXPECT_EQ(thrown, error) << message;
  EXPECT_EQ(session.isLoggedIn(), thrown.empty());
  session.close();
  // The script ends where the client must stop: a further command would be
  // a mismatch or an unread line.
  EXPECT_EQ(server.finish(), "");
  EXPECT_NE(log.fileText().find(logged), std::string::npos) << log.fileText();
  EXPECT_EQ(log.fileText().find(password), std::string::npos);
}

// Restores the timing settings a test shortened.
class TimingGuard {
 public:
  TimingGuard() : saved_(timing()) {}
  ~TimingGuard() { timing() = saved_; }

 private:
  TimingSettings saved_;
};

// Sets an environment variable for a test and puts back what was there.
class EnvironmentGuard {
 public:
  EnvironmentGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

}  // namespace qb::test
