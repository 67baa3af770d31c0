/*
 * Relays loopback connections to a target port and steps in at one client line when a rule is
 * armed. One thread accepts clients, and each client gets a relay thread with its own connection
 * to the target. Server bytes pass as they come, while client bytes are gathered into whole lines,
 * so that each can be recorded and compared with the rule before it goes on. The mutex covers the
 * rule, the recorded lines and the list of threads; a stop flag and a wake-up pipe end all threads
 * for the destructor.
 */
#include "support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace qb::test {
namespace {

// send may take a part only, hence the loop. MSG_NOSIGNAL makes a closed peer a false result
// instead of a signal that could end the test program.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Gives -1 when the target refuses; relay() then closes the client without passing a byte.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FaultProxy::FaultProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the system chooses one and getsockname reads it back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("fault proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    throw std::runtime_error("fault proxy cannot make its wake-up pipe");
  }
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  // The flag must be set before the byte is written, since a woken thread looks at it. No thread
  // reads the byte, so the pipe stays readable and wakes every poll. The acceptor is joined first
  // because it alone adds to relays_; the descriptors are closed once no thread polls them.
  stopping_ = true;
  const char byte = 0;
  (void)!::write(wakeWrite_, &byte, 1);
  acceptor_.join();
  for (auto& relay : relays_) {
    relay.join();
  }
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void FaultProxy::arm(std::string linePrefix, Fault fault, std::string refusal, int skip) {
  armAfter({}, std::move(linePrefix), fault, std::move(refusal));
  std::lock_guard lock(mutex_);
  // Set after armAfter(), which puts skip_ back to 0.
  skip_ = skip;
}

// Replaces the rule before it and clears done_, so that faultDone() speaks of the new one. An
// empty earlierPrefix sets no condition.
void FaultProxy::armAfter(std::string earlierPrefix, std::string linePrefix, Fault fault,
                          std::string refusal) {
  std::lock_guard lock(mutex_);
  skip_ = 0;
  earlierPrefix_ = std::move(earlierPrefix);
  prefix_ = std::move(linePrefix);
  fault_ = fault;
  refusal_ = std::move(refusal);
  armed_ = true;
  done_ = false;
}

void FaultProxy::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
      continue;
    }
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    ++connections_;
    // The slot in lines_ exists before the thread that fills it. The thread gets an index, not a
    // reference, because a later emplace_back may move the inner vectors.
    std::lock_guard lock(mutex_);
    lines_.emplace_back();
    relays_.emplace_back(
        [this, client, connection = lines_.size() - 1] { relay(client, connection); });
  }
}

std::vector<std::vector<std::string>> FaultProxy::clientLines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

namespace {

// Whether the client's line starts with the prefix; a prefix "$ X" stands
// for an IMAP command X under any tag.
bool startsWith(const std::string& line, const std::string& prefix) {
  // For "$ STORE" and "a7 STORE 1" the blank is at 2, so 5 characters from position 3 are compared
  // with "STORE".
  if (prefix.compare(0, 2, "$ ") == 0) {
    const auto space = line.find(' ');
    return space != std::string::npos && line.compare(space + 1, prefix.size() - 2, prefix, 2) == 0;
  }
  return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool FaultProxy::forwardClientLines(std::string& pending, int client, int server,
                                    std::size_t connection, bool& held) {
  size_t end;
  while (!held && (end = pending.find('\n')) != std::string::npos) {
    const std::string line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    Fault fault;
    std::string refusal;
    bool hit = false;
    {
      std::lock_guard lock(mutex_);
      std::vector<std::string>& earlier = lines_[connection];
      // Looked up before the line is added, so a line cannot count as its own predecessor.
      const bool after = earlierPrefix_.empty() ||
                         std::any_of(earlier.begin(), earlier.end(), [&](const std::string& sent) {
                           return startsWith(sent, earlierPrefix_);
                         });
      earlier.push_back(line);
      // skip_ is counted down only by lines that pass the other tests: with 2, the first two go
      // through and the third finds 0 and is hit. armed_ is cleared under the same lock, so one
      // line is hit across all connections.
      if (armed_ && after && startsWith(line, prefix_) && skip_-- == 0) {
        hit = true;
        armed_ = false;
        fault = fault_;
        refusal = refusal_;
      }
    }
    if (hit) {
      done_ = true;
      if (fault == Fault::Refuse) {
        sendAll(client, refusal.data(), refusal.size());
        continue;
      }
      if (fault == Fault::AnswerBefore) {
        // An answer nobody asked for, then the line goes on to the server.
        sendAll(client, refusal.data(), refusal.size());
        if (!sendAll(server, line.data(), line.size())) return false;
        continue;
      }
      if (fault == Fault::HoldAtLine) {
        // The line has left pending but is not sent on. The result is true because the connection
        // stays open.
        held = true;
        return true;
      }
      if (fault == Fault::CutAfterLine) {
        sendAll(server, line.data(), line.size());
        // Let the server take the line in before the cut.
        ::shutdown(server, SHUT_WR);
        // The server becomes readable when it answers or closes. Its answer is not read, so the
        // client does not get it.
        pollfd fd{server, POLLIN, 0};
        ::poll(&fd, 1, 2000);
      }
      // CutBeforeLine comes straight here: the line is recorded, but the server does not receive
      // it.
      return false;
    }
    if (!sendAll(server, line.data(), line.size())) {
      return false;
    }
  }
  return true;
}

void FaultProxy::relay(int client, std::size_t connection) {
  const int server = connectLoopback(targetPort_);
  std::string pending;
  char buffer[16384];
  bool open = server >= 0;
  bool held = false;
  while (open && !stopping_) {
    // A held client is not read from: its sends stall.
    pollfd fds[3] = {{client, static_cast<short>(held ? 0 : POLLIN), 0},
                     {server, POLLIN, 0},
                     {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 || (fds[2].revents & POLLIN) != 0) {
      break;
    }
    // poll reports a hang-up or an error even when no events were asked for.
    if (held && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      break;  // the client reset the connection it could not send on
    }
    if (!held && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) {
        break;
      }
      // A line may come in pieces; the part without its LF waits here for the rest.
      pending.append(buffer, static_cast<size_t>(got));
      open = forwardClientLines(pending, client, server, connection, held);
    }
    if (open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      open = got > 0 && sendAll(client, buffer, static_cast<size_t>(got));
    }
  }
  if (server >= 0) {
    ::close(server);
  }
  ::shutdown(client, SHUT_RDWR);
  ::close(client);
}

}  // namespace qb::test
