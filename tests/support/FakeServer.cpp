#include "support/FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/ScratchDir.h"

namespace qb::test {
namespace {

std::string tlsFile(const std::string& name) { return testDataPath("tls/" + name).string(); }

bool waitFor(int fd, short events, int limitMs) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, limitMs) > 0;
}

}  // namespace

std::string FakeServer::caFile() { return tlsFile("ca.pem"); }
std::string FakeServer::expiredCaFile() { return tlsFile("expired.pem"); }

int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  if (!bound) {
    throw std::runtime_error("no free loopback port");
  }
  return ntohs(address.sin_port);
}

FakeServer::FakeServer(std::vector<std::string> script) : FakeServer(std::move(script), {}) {}

FakeServer::FakeServer(std::vector<std::string> script, Options options)
    : script_(std::move(script)), options_(options) {
  // A client that hangs up early must not end the test program.
  signal(SIGPIPE, SIG_IGN);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // a free port, chosen by the system
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

void FakeServer::fail(const std::string& what) {
  std::lock_guard lock(mutex_);
  if (failure_.empty()) {
    failure_ = what;
  }
}

void FakeServer::record(const std::string& data) {
  std::lock_guard lock(mutex_);
  received_.push_back(data);
}

std::string FakeServer::finish() {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.waitLimitMs + 2000);
  while (!done_ && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done_) {
    stop_ = true;
    fail("the script did not end in time");
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return failure_;
}

std::vector<std::string> FakeServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<int> FakeServer::clientRecordSizes() const {
  std::lock_guard lock(mutex_);
  return recordSizes_;
}

void FakeServer::run() {
  if (!waitFor(listener_, POLLIN, options_.waitLimitMs)) {
    fail("no client connected");
    done_ = true;
    return;
  }
  connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection_ < 0) {
    fail("accept failed");
    done_ = true;
    return;
  }
  play(connection_);
  if (ssl_ != nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (connection_ >= 0) {
    ::close(connection_);
    connection_ = -1;
  }
  done_ = true;
}

bool FakeServer::play(int fd) {
  for (const std::string& step : script_) {
    if (stop_) {
      fail("stopped before the step " + step);
      return false;
    }
    std::string body = step.size() > 3 ? step.substr(3) : std::string();
    if ((step[0] == 'S') && body.rfind("$ ", 0) == 0) body = tag_ + body.substr(1);
    if (step.rfind("S: ", 0) == 0) {
      if (!sendBytes(body + "\r\n")) return false;
    } else if (step.rfind("S> ", 0) == 0) {
      if (!sendBytes(body)) return false;
    } else if (step.rfind("C: ", 0) == 0 || step.rfind("C= ", 0) == 0 ||
               step.rfind("C* ", 0) == 0 || step == "C*") {
      std::string line;
      if (!readLine(line)) {
        fail("expected the client line " + step + ", the client sent nothing");
        return false;
      }
      lastLine_ = line;
      if (body.rfind("$ ", 0) == 0 || (step[1] == '*' && body == "$")) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos && blank > 0) {
          tag_ = line.substr(0, blank);
          body = tag_ + body.substr(1);
        }
      }
      if (step[1] != '*' && line != body + "\r\n") {
        fail("expected the client line \"" + body + "\", got \"" + line + "\"");
        return false;
      }
      if (step[1] == '=' && (!pending_.empty() || (ssl_ != nullptr && SSL_pending(ssl_) > 0) ||
                             waitFor(fd, POLLIN, 0))) {
        fail("the client sent more after \"" + body + "\" before it had the answer");
        return false;
      }
    } else if (step.rfind("R: ", 0) == 0) {
      std::string data;
      if (!readBytes(std::stoul(body), data)) {
        fail("expected " + body + " bytes of data");
        return false;
      }
    } else if (step == "LITERAL") {
      const size_t open = lastLine_.rfind('{');
      std::string data;
      if (open == std::string::npos ||
          !readBytes(std::strtoul(lastLine_.c_str() + open + 1, nullptr, 10), data)) {
        fail("expected the literal announced by \"" + lastLine_ + "\"");
        return false;
      }
    } else if (step == "DATA") {
      std::string line;
      do {
        if (!readLine(line)) {
          fail("the mail data ended without its end-of-data line");
          return false;
        }
      } while (line != ".\r\n");
    } else if (step == "TLS") {
      if (!startTls()) return false;
    } else if (step == "CLOSE") {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      connection_ = -1;
      return true;
    } else if (step == "HOLD") {
      char byte;
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.waitLimitMs);
      std::string line;
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        if (waitFor(fd, POLLIN, 20)) {
          if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) break;
          if (!readLine(line)) break;
        }
      }
      // Lines that came in one read with an earlier one are recorded too.
      while (pending_.find('\n') != std::string::npos && readLine(line)) {
      }
    } else {
      fail("unknown step " + step);
      return false;
    }
  }
  return true;
}

int FakeServer::readSome(char* buffer, int size) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.waitLimitMs);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
      return SSL_read(ssl_, buffer, size);
    }
    if (!waitFor(connection_, POLLIN, 20)) continue;
    if (ssl_ == nullptr) {
      return static_cast<int>(::recv(connection_, buffer, static_cast<size_t>(size), 0));
    }
    const int count = SSL_read(ssl_, buffer, size);
    if (count > 0) return count;
    if (SSL_get_error(ssl_, count) != SSL_ERROR_WANT_READ) return -1;
  }
  return -1;
}

bool FakeServer::readLine(std::string& line) {
  while (true) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      record(line);
      return true;
    }
    char buffer[4096];
    const int count = readSome(buffer, sizeof buffer);
    if (count <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(count));
  }
}

bool FakeServer::readBytes(size_t count, std::string& data) {
  while (pending_.size() < count) {
    char buffer[16384];
    const int got = readSome(buffer, sizeof buffer);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(got));
  }
  data = pending_.substr(0, count);
  pending_.erase(0, count);
  record(data);
  return true;
}

bool FakeServer::sendBytes(const std::string& data) {
  if (ssl_ != nullptr) {
    if (SSL_write(ssl_, data.data(), static_cast<int>(data.size())) <= 0) {
      fail("TLS write failed");
      return false;
    }
    return true;
  }
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t count = ::send(connection_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) {
      fail("send failed");
      return false;
    }
    sent += static_cast<size_t>(count);
  }
  return true;
}

void FakeServer::onTlsMessage(int writeP, int, int contentType, const void* buf, size_t len, SSL*,
                              void* arg) {
  auto* self = static_cast<FakeServer*>(arg);
  if (writeP != 0 || contentType != SSL3_RT_HEADER || len < 5 || !self->countRecords_) return;
  const auto* header = static_cast<const unsigned char*>(buf);
  std::lock_guard lock(self->mutex_);
  self->recordSizes_.push_back(header[3] << 8 | header[4]);
}

bool FakeServer::startTls() {
  // Bytes the client sent in clear text before the handshake are not TLS.
  pending_.clear();
  std::string name = "localhost";
  if (options_.identity == Identity::OtherHost) name = "otherhost";
  if (options_.identity == Identity::Untrusted) name = "untrusted";
  if (options_.identity == Identity::Expired) name = "expired";
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx_, tlsFile(name + ".pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, tlsFile(name + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
    fail("cannot load the server certificate");
    return false;
  }
  if (options_.maxTlsVersion != 0) {
    SSL_CTX_set_max_proto_version(ctx_, options_.maxTlsVersion);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, connection_);
  SSL_set_msg_callback(ssl_, &FakeServer::onTlsMessage);
  SSL_set_msg_callback_arg(ssl_, this);
  timeval limit{options_.waitLimitMs / 1000, (options_.waitLimitMs % 1000) * 1000};
  setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (SSL_accept(ssl_) != 1) {
    char text[256] = "handshake failed";
    if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    fail(std::string("TLS: ") + text);
    ERR_clear_error();
    return false;
  }
  countRecords_ = true;
  return true;
}

}  // namespace qb::test
