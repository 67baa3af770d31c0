// A loopback relay that cuts or answers a connection at an armed command.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

// A TCP relay on loopback between the client and a real server. It relays
// faithfully until armed; then, at the first client line that starts with
// the armed text, it cuts the connection (before the line reaches the server,
// or right after it, before the server's answer comes back), answers the
// line itself with a refusal the server would give, sends an answer of its
// own before it relays the line (a server whose answers are out of step with
// the commands: the server's own answer follows), or holds the connection
// there: neither that line nor anything after it is read on (the client's
// sends stall once the buffers are full, an answer it waits for never
// comes), until the proxy goes.
// After that one fault it relays faithfully again, so the program's retries
// reach the server. Plain connections only. A prefix "$ X" is the IMAP
// command X under any tag.
class FaultProxy {
 public:
  enum class Fault { CutBeforeLine, CutAfterLine, Refuse, AnswerBefore, HoldAtLine };

  explicit FaultProxy(int targetPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // skip: how many lines with the prefix pass before the one that is hit.
  void arm(std::string linePrefix, Fault fault, std::string refusal = {}, int skip = 0);
  // As arm, for a line that comes after one starting with earlierPrefix on
  // the same connection.
  void armAfter(std::string earlierPrefix, std::string linePrefix, Fault fault,
                std::string refusal = {});
  int port() const { return port_; }
  bool faultDone() const { return done_.load(); }
  int connections() const { return connections_.load(); }
  // The lines each connection's client sent, by connection in the order
  // they came.
  std::vector<std::vector<std::string>> clientLines() const;

 private:
  void acceptLoop();
  void relay(int client, std::size_t connection);
  // Forwards the client's complete lines; false once the connection was cut.
  // A held connection forwards nothing more (held becomes true at the hold).
  bool forwardClientLines(std::string& pending, int client, int server, std::size_t connection,
                          bool& held);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards the rule, relays_ and lines_
  std::string earlierPrefix_;
  std::string prefix_;
  Fault fault_ = Fault::CutBeforeLine;
  std::string refusal_;
  bool armed_ = false;
  int skip_ = 0;
  std::vector<std::thread> relays_;
  std::vector<std::vector<std::string>> lines_;
  std::thread acceptor_;
};

}  // namespace qb::test
