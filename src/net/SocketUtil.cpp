/*
 * Carries one non-blocking TCP connection for line-based mail protocols, with TLS over it when
 * asked. Received bytes go into lineBuffer_, under TLS by way of sslRaw_ and the SslChannel, and
 * readLine cuts lines out between readPos_ and fillPos_. Commands pass checkLine, may gather in
 * queued_, and leave through sendData. Waits are counted in one-tick polls, and the quit and
 * cancel flags can end them early with an exception. close brings the object back to its
 * unconnected state, from which it can connect again.
 */
#include "net/SocketUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "net/Errors.h"

namespace qb {
namespace {

// A tick below one millisecond counts as one: poll with a time-out of 0 returns at once, and a
// whole budget of ticks would be used up without waiting.
int tickMilliseconds() {
  const auto tick = timing().tick.count();
  return tick < 1 ? 1 : static_cast<int>(tick);
}

}  // namespace

// Both buffers are allocated once and serve every later connection. Their contents start
// uninitialised, so only the bytes between readPos_ and fillPos_ mean anything in lineBuffer_.
SocketUtil::SocketUtil(int timeoutTicks, const std::atomic<bool>* quitFlag,
                       SessionObserver* observer)
    : timeoutTicks_(timeoutTicks),
      quitFlag_(quitFlag),
      lineBuffer_(new char[lineBufferSize]),
      sslRaw_(new char[SslChannel::areaSize]),
      observer_(observer) {}

// Releases the socket without a logout: the derived session is already destroyed here, so its
// logout can no longer be called. A session that should end properly needs disconnect first.
SocketUtil::~SocketUtil() { close(); }

// A login that returns false or throws leaves loggedIn_ unset, so the next call tries again. Since
// close clears the flag, a call after a lost connection logs in afresh.
bool SocketUtil::ensureLoggedIn() {
  if (loggedIn_) {
    return true;
  }
  if (login()) {
    loggedIn_ = true;
  }
  return loggedIn_;
}

void SocketUtil::checkCancel() const {
  if (!cancelHeld_ && cancelFlag_ != nullptr && cancelFlag_->load()) {
    throw Cancelled();
  }
}

// Gives "SMTP host:587" when both parts are known, and peer_ alone when the protocol has no name.
// peer_ outlives close, so the text can still be built afterwards.
std::string SocketUtil::timedOutPeer() const {
  const std::string protocol = protocolName();
  return protocol.empty() || peer_.empty() ? peer_ : protocol + " " + peer_;
}

// A logout that throws still gets the socket closed, and its exception then goes on to the caller.
// The bool that logout returns has no influence.
void SocketUtil::disconnect() {
  try {
    if (loggedIn_) {
      logout();
    }
  } catch (...) {
    close();
    throw;
  }
  close();
}

void SocketUtil::connectHost(const std::string& host, int port) {
  // A socket left open by a failed exchange is not reused.
  close();
  // Set before any step that can fail, so that a later time-out can name the peer.
  peer_ = host + ":" + std::to_string(port);
  logText(LogLevel::Notice, textOf(Text::ConnectingToHost), host.c_str());
  in_addr address{};
  // A dotted address needs no lookup and is passed on without a display name, so messages show the
  // address alone instead of "name ( address )".
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    connectAddress(address, port, nullptr);
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means that the real cause is in errno; the other codes have their own text from
  // gai_strerror.
  if (status != 0 || found == nullptr) {
    const char* reason = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
    logMessage(LogLevel::Error, "%s : %s",
               formatText(Text::FailedToResolveHostName, host.c_str()).c_str(), reason);
    if (found != nullptr) {
      freeaddrinfo(found);
    }
    throw NameResolveError(protocolName(), host, port, reason);
  }
  // Only the first address found is tried. It is copied out before the list that holds it is
  // freed.
  address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  connectAddress(address, port, host.c_str());
}

void SocketUtil::connectAddress(in_addr address, int port, const char* displayName) {
  close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToCreateSocket));
    throw SocketError(textOf(Text::FailedToCreateSocket));
  }
  // From here close owns the descriptor. The exceptions thrown below leave it in socket_, and the
  // next close, connect or the destructor releases it.
  socket_ = fd;
  // The existing flags are read first so that only O_NONBLOCK is added. Without it connect, recv
  // and send could block past the tick budget and the quit flag.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToSetNonBlocking), fd);
    throw SocketError(textOf(Text::FailedToMakeNonBlocking));
  }
  // Commands and a mail's end of data are small writes that wait for their
  // answer: with Nagle's rule each would wait for the server's delayed
  // acknowledgement of the write before it (about 40 ms a mail).
  const int noDelay = 1;
  // A refusal only costs speed, so the connection is still made.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay) != 0) {
    logWithSystemError(LogLevel::Debug, "TCP_NODELAY refused");
  }

  char dotted[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, dotted, sizeof dotted);
  const std::string addressText =
      displayName != nullptr ? std::string(displayName) + " ( " + dotted + " ) " : dotted;
  // What the user named, with its port: "SMTP smtp.example:587".
  const std::string endpoint =
      endpointText(protocolName(), displayName != nullptr ? displayName : dotted, port);
  logText(LogLevel::Notice, textOf(Text::ConnectingToAddressOnPort), addressText.c_str(), port);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = address;
  // On a non-blocking socket EINPROGRESS is the normal answer and leads to the wait below. An
  // immediate success skips it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) {
      // Kept at once, because the logging that follows may change errno before the exception is
      // built.
      const int error = errno;
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToConnectTo), addressText.c_str());
      throw RealConnectError(endpoint, std::strerror(error));
    }
    int budget = timeoutTicks_;
    while (true) {
      // Each pass uses one tick, also one that a signal interrupted. With a budget of 3 there are
      // three polls, and the fourth pass throws.
      if (budget-- <= 0) {
        throw SocketTimeout(endpoint);
      }
      if (quitRequested()) {
        throw TimeToQuit();
      }
      checkCancel();
      pollfd entry{fd, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, tickMilliseconds());
      if (ready < 0 && errno != EINTR) {
        logTextWithSystemError(LogLevel::Error, textOf(Text::SelectErrorForSocket), fd);
        throw SocketError(textOf(Text::SelectError));
      }
      if (ready > 0) {
        break;
      }
    }
    // Writability says that the attempt has ended, not that it succeeded. SO_ERROR holds the
    // outcome, with 0 for an established connection.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
      const int error = errno;
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToGetConnectError));
      throw RealConnectError(endpoint, std::strerror(error));
    }
    if (pending != 0) {
      // getsockopt delivers the failure as a value, while the logger takes the system error from
      // errno.
      errno = pending;
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToConnectTo), addressText.c_str());
      throw RealConnectError(endpoint, std::strerror(pending));
    }
  }
  logMessage(LogLevel::Debug2, "[%d] Connected to %s", fd, addressText.c_str());
}

bool SocketUtil::waitReady(bool forReading) {
  pollfd entry{socket_, static_cast<short>(forReading ? POLLIN : POLLOUT), 0};
  const int ready = ::poll(&entry, 1, tickMilliseconds());
  if (ready < 0) {
    // A signal looks like a quiet tick to the callers, which then check their flags and poll
    // again.
    if (errno == EINTR) {
      return false;
    }
    logTextWithSystemError(LogLevel::Error, textOf(Text::SelectErrorForSocket), socket_);
    throw SocketError(textOf(Text::SelectError));
  }
  // An error or hang-up is "ready" too: the next call reports it.
  return ready > 0;
}

// Does not wait: poll runs with a time-out of 0. On a plain connection the byte is only peeked at
// and stays for the next read; under TLS the bytes have to be taken in and decrypted to know
// whether they carry application data.
bool SocketUtil::inputWaiting() {
  if (readPos_ < fillPos_) return true;
  if (socket_ < 0) return false;
  pollfd entry{socket_, POLLIN, 0};
  const bool ready = ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
  if (!sslUp_) {
    // A peer that closed is no answer out of step: the next call reports it.
    char byte = 0;
    return ready && ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  if (ready && ssl_->rawRoom() > 0) {
    const ssize_t count =
        ::recv(socket_, sslRaw_.get(), static_cast<size_t>(ssl_->rawRoom()), MSG_DONTWAIT);
    if (count > 0) ssl_->addRaw(sslRaw_.get(), static_cast<int>(count));
  }
  // Decrypts only when no plaintext is held yet, since plaintext already there answers the
  // question. A closing message from the peer found here closes the connection and throws
  // ConnectionClosed.
  if (ssl_->plainPending() == 0 && ssl_->rawPending() > 0) decryptOneRecord();
  return ssl_->plainPending() > 0;
}

// The capacity must be positive: recv with no room also returns 0, which is taken here as the peer
// having closed.
int SocketUtil::readSocket(char* destination, int capacity) {
  const ssize_t count = ::recv(socket_, destination, static_cast<size_t>(capacity), 0);
  if (count < 0) {
    // A socket reported ready may still have nothing to give. The 0 returned sends the caller back
    // to its wait.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      return 0;
    }
    const int code = errno;
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToReadFromSocket), socket_, code);
    throw SocketError();
  }
  if (count == 0) {
    logText(LogLevel::Info, textOf(Text::ConnectionClosedByPeer));
    // During a handshake this destroys the SslChannel whose handshake is still on the call stack,
    // so nothing on the way up may touch that channel after the throw.
    close();
    throw ConnectionClosed();
  }
  logMessage(LogLevel::Debug2, "[%d] %d bytes received", socket_, static_cast<int>(count));
  return static_cast<int>(count);
}

int SocketUtil::receive(char* destination, int capacity) {
  return sslUp_ ? receiveSsl(destination, capacity) : receivePlain(destination, capacity);
}

// Reads past any TLS channel. The handshake calls it directly to fetch the server's raw records,
// and receive uses it while sslUp_ is false.
int SocketUtil::receivePlain(char* destination, int capacity) {
  if (socket_ < 0) {
    throw ConnectionClosed();
  }
  // The budget shrinks only on ticks without readiness, so a time-out means timeoutTicks_ quiet
  // ticks within this call.
  for (int budget = timeoutTicks_; budget > 0;) {
    checkCancel();
    if (waitReady(true)) {
      const int count = readSocket(destination, capacity);
      if (count > 0) {
        return count;
      }
      continue;
    }
    if (quitRequested()) {
      throw TimeToQuit();
    }
    logMessage(LogLevel::Debug2, "[%d] Waiting for data coming in", socket_);
    --budget;
  }
  throw SocketTimeout(timedOutPeer());
}

// A peer's orderly end of TLS is handled like a closed socket. close also destroys ssl_, so this
// must leave by exception: the callers go on using ssl_ after a normal return.
int SocketUtil::decryptOrClose() {
  const int count = ssl_->decryptPending(*this);
  if (count == SslChannel::PeerClosed) {
    logText(LogLevel::Info, textOf(Text::ConnectionClosedByPeer));
    close();
    throw ConnectionClosed();
  }
  return count;
}

void SocketUtil::decryptOneRecord() {
  // Records without application data (session tickets) are passed over.
  while (ssl_->rawPending() > 0 && ssl_->plainHasRoom()) {
    // A pass that yields no plaintext and consumes no raw bytes cannot get further until more
    // arrives, so the loop ends there instead of spinning.
    const int before = ssl_->rawPending();
    if (decryptOrClose() > 0 || ssl_->rawPending() >= before) {
      return;
    }
  }
}

int SocketUtil::receiveSsl(char* destination, int capacity) {
  if (socket_ < 0) {
    throw ConnectionClosed();
  }
  // A record that already arrived comes first, if its plaintext fits.
  decryptOneRecord();
  // Only quiet ticks count against the budget, as on a plain connection: a
  // large record arriving in many small segments is no time-out.
  for (int budget = timeoutTicks_; ssl_->plainPending() == 0 && budget > 0;) {
    checkCancel();
    if (waitReady(true)) {
      // Raw records pass through sslRaw_ on their way to the channel, limited to the room it has
      // left. One read may hold part of a record or several of them.
      const int count = readSocket(sslRaw_.get(), ssl_->rawRoom());
      if (count > 0) {
        ssl_->addRaw(sslRaw_.get(), count);
        decryptOneRecord();
      }
      continue;
    }
    if (quitRequested()) {
      throw TimeToQuit();
    }
    logMessage(LogLevel::Debug2, "[%d] Waiting for data coming in", socket_);
    --budget;
  }
  // The loop also ends when plaintext has arrived, so the budget alone does not tell a time-out
  // from success.
  if (ssl_->plainPending() == 0) {
    throw SocketTimeout(timedOutPeer());
  }
  return ssl_->takePlain(destination, capacity);
}

// Serves lines from lineBuffer_ and calls receive only when what is buffered does not settle the
// answer. Bytes after the line stay for the next call, so several answers arriving together are
// read one by one. size - 1 must not exceed lineBufferSize.
bool SocketUtil::readLine(char* destination, int size, int& length) {
  const int limit = size - 1;
  char* buffer = lineBuffer_.get();
  const char* lineEnd = nullptr;
  if (readPos_ < fillPos_) {
    lineEnd = static_cast<const char*>(
        std::memchr(buffer + readPos_, '\n', static_cast<size_t>(fillPos_ - readPos_)));
    // Moves the unread bytes to the front when the rest of the buffer could not hold a full line.
    // With readPos_ at 62000 and a limit of 4095, only 3536 bytes remain, so they move. This keeps
    // room for at least one byte at each receive below.
    if (lineEnd == nullptr && lineBufferSize - readPos_ < limit) {
      std::memmove(buffer, buffer + readPos_, static_cast<size_t>(fillPos_ - readPos_));
      fillPos_ -= readPos_;
      readPos_ = 0;
    }
  } else {
    readPos_ = fillPos_ = 0;
  }
  while (lineEnd == nullptr && fillPos_ - readPos_ < limit) {
    // Only the newly received bytes are searched for the line end, since the earlier ones are
    // known to have none.
    const int count = receive(buffer + fillPos_, lineBufferSize - fillPos_);
    lineEnd =
        static_cast<const char*>(std::memchr(buffer + fillPos_, '\n', static_cast<size_t>(count)));
    fillPos_ += count;
  }
  // For a line end that was found, the length counts from readPos_ and includes the '\n': with
  // readPos_ at 10 and '\n' at index 15 it is 15 + 1 - 10 = 6.
  const int lineLength =
      lineEnd == nullptr ? limit : static_cast<int>(lineEnd - buffer) + 1 - readPos_;
  // A line longer than the caller's room comes in fragments.
  const bool whole = lineLength <= limit;
  length = whole ? lineLength : limit;
  std::memcpy(destination, buffer + readPos_, static_cast<size_t>(length));
  destination[length] = '\0';
  readPos_ += length;
  return whole;
}

bool SocketUtil::readProtocolLine(std::string& line) {
  char buffer[protocolLineSize];
  int length = 0;
  const bool whole = readLine(buffer, protocolLineSize, length);
  line.assign(buffer, static_cast<size_t>(length));
  if (isLevelEnabled(LogLevel::Debug2)) {
    // The line end is dropped from the trace only; `line` keeps it.
    int shown = length;
    while (shown > 0 && (buffer[shown - 1] == '\n' || buffer[shown - 1] == '\r')) --shown;
    logMessage(LogLevel::Debug2, "%.*s", shown, buffer);
  }
  return whole;
}

// Sends all of the bytes or throws. On a time-out part of them may already have gone out, so the
// exchange cannot simply be repeated on the same connection.
int SocketUtil::sendRaw(const void* data, int count) {
  if (count <= 0) {
    return 0;
  }
  const char* bytes = static_cast<const char*>(data);
  int sent = 0;
  for (int budget = timeoutTicks_; budget > 0;) {
    if (socket_ < 0) {
      throw ConnectionClosed();
    }
    checkCancel();
    if (!waitReady(false)) {
      if (quitRequested()) {
        throw TimeToQuit();
      }
      --budget;
      continue;
    }
    // Writes until the kernel's buffer is full. `sent` keeps the position, so the next round
    // continues with the first byte not yet taken.
    while (sent < count) {
      // MSG_NOSIGNAL: a peer that went away is an error here, not a signal
      // that ends the process.
      const ssize_t written =
          ::send(socket_, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
      if (written < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          break;
        }
        const int code = errno;
        logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToWriteToSocket), socket_, code);
        throw SocketError();
      }
      logMessage(LogLevel::Debug2, "[%d] %d bytes sent", socket_, static_cast<int>(written));
      sent += static_cast<int>(written);
    }
    if (sent == count) {
      return count;
    }
    // The peer is taking data: the wait starts afresh.
    budget = timeoutTicks_;
  }
  throw SocketTimeout(timedOutPeer());
}

int SocketUtil::sendData(const void* data, int count) {
  if (count <= 0) {
    return 0;
  }
  // Counts calls, not packets: a large TLS send split into several records is one write here.
  // Handshake messages use sendRaw directly and are not counted.
  ++writesSent_;
  return sslUp_ ? ssl_->encryptAndSend(data, count, *this) : sendRaw(data, count);
}

void SocketUtil::checkLine(const std::string& line, const std::string& trace, int limit) {
  // The limit includes the CR LF, so a command of up to 1021 characters passes the default of
  // 1023.
  if (line.size() > static_cast<size_t>(limit)) {
    // Cutting the line would send a different command; its text may hold
    // credentials, so it is not shown.
    logText(LogLevel::Error, textOf(Text::CommandLineTooLong));
    throw SocketError(textOf(Text::CommandLineTooLong));
  }
  // The first CR or LF must be the closing pair. "QUIT\r\n" has 6 characters and its first break
  // at 4, which is 6 - 2; in "A\r\nB\r\n" the break at 1 is not 4, so the line is refused.
  if (line.find_first_of("\r\n") != line.size() - 2) {
    // A line break inside a value from the account would start a command
    // of its own.
    logText(LogLevel::Error, textOf(Text::CommandLineBreak));
    throw SocketError(textOf(Text::CommandLineBreak));
  }
  if (!trace.empty()) {
    logMessage(LogLevel::Debug2, "Command : %s", trace.c_str());
  }
}

void SocketUtil::sendLine(const std::string& line, const std::string& trace, int limit) {
  checkLine(line, trace, limit);
  // Queued commands go first, in order.
  if (!queued_.empty()) {
    queued_ += line;
    flushCommands();
    return;
  }
  sendData(line.data(), static_cast<int>(line.size()));
}

void SocketUtil::queueCommand(const char* verb, const char* argument) {
  std::string line = verb;
  if (argument != nullptr) {
    line += ' ';
    line += argument;
  }
  // Checked when it is queued, so a bad command throws before any of its bytes are in queued_, and
  // the commands queued earlier stay as they were.
  checkLine(line + "\r\n", line);
  queued_ += line;
  queued_ += "\r\n";
}

void SocketUtil::flushCommands() {
  // Taken out first: a failed send leaves nothing half-queued behind.
  const std::string bytes = std::move(queued_);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  queued_.clear();
  sendData(bytes.data(), static_cast<int>(bytes.size()));
}

void SocketUtil::sendCommand(const char* verb, const char* argument) {
  std::string line = verb;
  if (argument != nullptr) {
    line += ' ';
    line += argument;
  }
  std::string trace = line;
  line += "\r\n";
  sendLine(line, trace);
}

void SocketUtil::sendSecretCommand(const char* verb, const std::string& argument,
                                   const char* placeholder) {
  // Only the placeholder goes into the trace, while the argument goes into the line sent and
  // passes the same length and line break checks.
  sendLine(std::string(verb) + ' ' + argument + "\r\n", std::string(verb) + ' ' + placeholder);
}

void SocketUtil::sendCredentialLine(const std::string& line) {
  // The empty trace makes checkLine log nothing of the line.
  sendLine(line + "\r\n", {}, maxCredentialLength);
}

// May be called at any time, also twice. Commands still queued are dropped, and so are unread
// bytes, which must not be taken for answers on the next connection. peer_ and the cancel flag are
// kept.
void SocketUtil::close() {
  loggedIn_ = false;
  queued_.clear();
  if (socket_ >= 0) {
    ::shutdown(socket_, SHUT_WR);
    ::close(socket_);
    logMessage(LogLevel::Debug2, "[%d] Closed", socket_);
    socket_ = -1;
  }
  ssl_.reset();
  sslUp_ = false;
  readPos_ = fillPos_ = 0;
}

bool SocketUtil::establishSsl(const std::string& target) {
  if (socket_ < 0) {
    logText(LogLevel::Error, textOf(Text::NeedToConnectBeforeSsl));
    return false;
  }
  if (sslUp_) {
    return true;
  }
  // Whatever came before the handshake was sent in clear text and is not
  // believed once the channel is secure.
  if (fillPos_ > readPos_) {
    logMessage(LogLevel::Debug, "%d plain bytes discarded before SSL", fillPos_ - readPos_);
  }
  // The handshake borrows lineBuffer_ as its read buffer, so the positions must not point at
  // anything in it.
  readPos_ = fillPos_ = 0;
  // sslUp_ stays false until the handshake is done, so receive and sendData do not use a channel
  // that is still being set up.
  ssl_ = std::make_unique<SslChannel>();
  try {
    ssl_->handshake(target, *this, lineBuffer_.get(), lineBufferSize);
  } catch (const SSLError&) {
    // Nothing more is read or sent on a connection whose server could not
    // be verified.
    const std::string greeting = ssl_->plainGreeting();
    close();
    if (!greeting.empty()) throw PlainTextPeer(visibleControls(greeting));
    throw;
  }
  sslUp_ = true;
  // Application data that came with the server's last handshake message.
  decryptOneRecord();
  return true;
}

namespace {

// A second connection that only tries a TLS handshake.
class TlsProbe : public SocketUtil {
 public:
  explicit TlsProbe(const std::atomic<bool>* quitFlag)
      : SocketUtil(timing().greetingTicks, quitFlag, nullptr) {}
  bool login() override { return true; }
  bool logout() override { return true; }
};

}  // namespace

void SocketUtil::awaitPlainGreeting(const std::string& host, int port, const TlsKey& key) {
  // Bytes already buffered count as a greeting, because poll would not report them. A hang-up ends
  // the wait too, and the caller's next read reports it.
  for (int tick = 0; tick < timing().greetingTicks; ++tick) {
    checkCancel();
    if (readPos_ < fillPos_ || waitReady(true)) return;
    if (quitRequested()) throw TimeToQuit();
  }
  bool speaksTls = false;
  {
    // The first connection stays open meanwhile, so a greeting that is only late can still be read
    // from it. The probe's own connection closes at the end of this block.
    TlsProbe probe(quitFlag_);
    // A peer that answers in plain text leaves speaksTls false, and so does a failed connect or a
    // time-out, which proves nothing about TLS. In those cases the function returns and the caller
    // goes on waiting.
    try {
      probe.connectHost(host, port);
      probe.establishSsl(host);
      speaksTls = true;
    } catch (const PlainTextPeer&) {
    } catch (const SSLError&) {
      // A certificate this program would refuse still came in a TLS hello.
      speaksTls = true;
    } catch (const ErrorException&) {
    }
  }
  if (speaksTls) {
    const std::string endpoint = timedOutPeer();
    close();
    throw Refusal(formatText(Text::TlsPeerExpectsTls, endpoint.c_str(), timing().greetingTicks,
                             key.name, key.implicit));
  }
}

void SocketUtil::establishImplicitSsl(const std::string& target, const TlsKey& key) {
  const std::string endpoint = timedOutPeer();
  try {
    // establishSsl returns false when there is no connection; as an SSLError that cannot be
    // overlooked. Apart from PlainTextPeer, exceptions pass through unchanged.
    if (!establishSsl(target)) throw SSLError();
  } catch (const PlainTextPeer& plain) {
    throw Refusal(formatText(Text::TlsPeerSpeaksPlain, endpoint.c_str(), plain.greeting.c_str(),
                             key.name, key.startTls, key.name, key.none));
  }
}

std::string SocketUtil::lookUpHostName() {
  char name[1024] = {};
  std::string result;
  // One byte less than the array is offered, because a truncated name may come back without a
  // terminator; the last byte then stays 0 and ends it.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    logTextWithSystemError(LogLevel::Warning, textOf(Text::FailedToObtainHostname));
    result = "localhost";
  } else {
    result = name;
  }
  logText(LogLevel::Info, textOf(Text::UseAsHostname), result.c_str());
  return result;
}

}  // namespace qb
