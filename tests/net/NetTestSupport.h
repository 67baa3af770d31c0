#pragma once

#include <atomic>
#include <string>

#include "core/Timing.h"
#include "net/SocketUtil.h"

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

// Restores the timing settings a test shortened.
class TimingGuard {
 public:
  TimingGuard() : saved_(timing()) {}
  ~TimingGuard() { timing() = saved_; }

 private:
  TimingSettings saved_;
};

}  // namespace qb::test
