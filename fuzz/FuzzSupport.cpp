// The scratch directory and the loopback peer of the fuzz harnesses.
#include "FuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/Timing.h"

namespace qb::fuzz {

namespace fs = std::filesystem;

Scratch::Scratch() {
  std::string pattern = (fs::temp_directory_path() / "qb-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
  path_ = pattern;
  setenv("TMPDIR", path_.c_str(), 1);
}

Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void Scratch::clear() const {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path_, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

LoopbackPeer::LoopbackPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

LoopbackPeer::~LoopbackPeer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void LoopbackPeer::serve(std::string bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ = std::move(bytes);
  pending_ = true;
}

void LoopbackPeer::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A client that never connected leaves its bytes unserved: drop them.
  if (pending_) {
    pollfd entry{listener_, POLLIN, 0};
    lock.unlock();
    const bool connecting = ::poll(&entry, 1, 0) > 0;
    lock.lock();
    if (!connecting) {
      pending_ = false;
      return;
    }
  }
  changed_.wait(lock, [this] { return !pending_; });
}

void LoopbackPeer::run() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      continue;
    }
    std::string bytes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      bytes = bytes_;
    }
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t count =
          ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) break;
      sent += static_cast<size_t>(count);
    }
    ::shutdown(connection, SHUT_WR);
    char sink[65536];
    while (::recv(connection, sink, sizeof sink, 0) > 0) {
    }
    ::close(connection);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = false;
    }
    changed_.notify_all();
  }
}

SessionBench::SessionBench() {
  // No Logger: every line is dropped. Waits are short, though the peer
  // always ends its side, so none should happen.
  timing().tick = std::chrono::milliseconds(5);
  timing().pop3TimeoutTicks = 20;
  timing().smtpTimeoutTicks = 20;
}

MailAccount SessionBench::account() const {
  MailAccount account;
  account.POP3Server = account.SMTPServer = "127.0.0.1";
  account.POP3Port = account.SMTPPort = static_cast<std::uint16_t>(peer.port());
  account.UserName = "fuzz";
  account.Password = "secret";
  account.PassPhrase = "fuzz";
  account.MailAddress = "fuzz@example.test";
  account.MaxDownloadMB = 1;
  account.fileDirectory = account.mailDirectory = scratch.path();
  return account;
}

}  // namespace qb::fuzz
