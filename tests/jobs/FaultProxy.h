#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

// A TCP relay on loopback between the client and a real server that cuts
// the connection once, at the first client line that starts with a given
// text: before that line reaches the server, or right after it (before the
// server's answer comes back). After the cut it relays faithfully, so the
// program's retries reach the server. Plain connections only.
class FaultProxy {
 public:
  enum class Cut { BeforeLine, AfterLine };

  FaultProxy(int targetPort, std::string linePrefix, Cut cut);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  bool hasCut() const { return cut_done_.load(); }

 private:
  void acceptLoop();
  void relay(int client);
  // Forwards the client's complete lines; false once the connection was cut.
  bool forwardClientLines(std::string& pending, int server);

  int targetPort_;
  std::string prefix_;
  Cut cut_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> cut_done_{false};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> relays_;
};

}  // namespace qb::test
