// The connection both mail sessions build on: socket, time-outs, lines and TLS.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "net/SslChannel.h"

namespace qb {

class SessionObserver;

// The base of the two mail sessions: one IPv4 TCP connection at a time,
// non-blocking, every wait a series of one-tick polls (timing().tick) that
// look at the quit flag in between.
//
// Connection states:
//   Closed     no socket; every buffer empty.
//   Connected  connectHost succeeded; lines are read plain.
//   SslUp      establishSsl succeeded; receive and sendData go through the
//              TLS channel. A connection switches at most once.
//   LoggedIn   ensureLoggedIn ran login on this connection.
// disconnect, close, a peer that closes, and a failed TLS handshake lead
// back to Closed.
class SocketUtil : private SslChannel::RawLink {
 public:
  static constexpr int lineBufferSize = 65536;
  static constexpr int maxCommandLength = 1023;
  // A line of credentials may be longer: a SASL response carrying an OAuth
  // token (RFC 4954 section 4 allows 12288 octets).
  static constexpr int maxCredentialLength = 12288;
  // The size the sessions read their lines with.
  static constexpr int protocolLineSize = 4096;

  // `quitFlag` belongs to the network thread and may be null; `observer`
  // gets the progress reports and may be null.
  SocketUtil(int timeoutTicks, const std::atomic<bool>* quitFlag, SessionObserver* observer);
  ~SocketUtil() override;
  SocketUtil(const SocketUtil&) = delete;
  SocketUtil& operator=(const SocketUtil&) = delete;

  // Open the session on a fresh connection / end it with QUIT. Both throw
  // the ErrorException family on failure.
  virtual bool login() = 0;
  virtual bool logout() = 0;

  bool ensureLoggedIn();
  // logout when logged in, then close in every case.
  void disconnect();

  // "POP3" or "SMTP": how connection errors name what failed.
  virtual const char* protocolName() const { return ""; }

  // Resolves `host` (a dotted IPv4 address is used as it is) and connects.
  void connectHost(const std::string& host, int port);
  void connectAddress(in_addr address, int port, const char* displayName);
  // One poll of one tick; whether the socket is ready.
  bool waitReady(bool forReading);
  // At least one byte, else an exception.
  int receive(char* destination, int capacity);
  // One line with its CR LF, or a fragment of size - 1 bytes of a longer
  // one (result false); NUL-terminated either way.
  bool readLine(char* destination, int size, int& length);
  int sendRaw(const void* data, int count) override;
  int sendData(const void* data, int count);
  // The writes sendData made on this object so far, for a check that a
  // mail or a window of commands goes out in few of them.
  std::size_t writesSent() const { return writesSent_; }
  // "verb argument\r\n", traced at DEBUG2 as it stands.
  void sendCommand(const char* verb, const char* argument = nullptr);
  // As sendCommand, but the line waits for flushCommands, so that several
  // commands of a pipelined exchange go out in one write.
  void queueCommand(const char* verb, const char* argument = nullptr);
  void flushCommands();
  // Bytes queued and not yet flushed.
  size_t queuedCommandBytes() const { return queued_.size(); }
  // As sendCommand, but the trace shows `placeholder` instead of the argument
  // ("PASS {password}").
  void sendSecretCommand(const char* verb, const std::string& argument, const char* placeholder);
  // A bare line of credentials (AUTH exchanges); never traced.
  void sendCredentialLine(const std::string& line);
  void close();

  // Starts TLS on the open connection; `target` is the name the server's
  // certificate must carry. Bytes received before are discarded. Returns
  // false when there is no connection; a failed handshake closes the
  // connection and throws SSLError with the reason.
  bool establishSsl(const std::string& target);

  // The key that sets a server's TLS and its values, for the error that
  // names a mismatch.
  struct TlsKey {
    const char* name;  // "Pop3Tls"
    const char* implicit = "implicit";
    const char* startTls = "starttls";
    const char* none = "none";
  };
  // On a fresh plain connection: waits for the server's first bytes. A
  // server still silent after timing().greetingTicks is asked on a second
  // connection whether it answers a TLS handshake; if it does, it takes TLS
  // from the first byte and Refusal names `key` to change. Otherwise the
  // wait goes on as for any answer.
  void awaitPlainGreeting(const std::string& host, int port, const TlsKey& key);
  // establishSsl on a connection that began with TLS: a server answering in
  // plain text is named with `key` to change.
  void establishImplicitSsl(const std::string& target, const TlsKey& key);

  // The user's cancel of the job under way (may be null): every send and
  // every tick of a wait looks at it and throws Cancelled. Held while a
  // mail whose end of data went out waits for its answer: it is the
  // server's by then.
  void watchCancel(const std::atomic<bool>* flag) {
    cancelFlag_ = flag;
    cancelHeld_ = false;
  }
  const std::atomic<bool>* cancelFlag() const { return cancelFlag_; }
  void holdCancel(bool held) { cancelHeld_ = held; }

  bool isOpen() const { return socket_ >= 0; }
  // Bytes received and not yet read (plain, or TLS not yet decrypted):
  // a wait for the socket would not see them.
  bool inputPending() const {
    return readPos_ < fillPos_ || (ssl_ && (ssl_->plainPending() > 0 || ssl_->rawPending() > 0));
  }
  // Bytes received and not read, or waiting on the socket now: when no
  // answer is due, a sign that the answers are out of step with the commands.
  // Over TLS only application data counts (a session ticket does not).
  bool inputWaiting();
  // "host:port" of the last connectHost, for the user's error reports.
  const std::string& peer() const { return peer_; }
  bool isLoggedIn() const { return loggedIn_; }
  bool sslUp() const { return sslUp_; }
  int timeoutTicks() const { return timeoutTicks_; }

  // The local host name the SMTP session greets with; "localhost" when the
  // system has none.
  static std::string lookUpHostName();

 protected:
  SessionObserver* observer() const { return observer_; }
  // One protocol line of at most protocolLineSize - 1 bytes, traced at
  // DEBUG2. False when the line was longer: `line` then holds its first part.
  bool readProtocolLine(std::string& line);
  bool quitRequested() const { return quitFlag_ != nullptr && quitFlag_->load(); }
  const std::atomic<bool>* quitFlag() const { return quitFlag_; }
  // Throws Cancelled once the user cancelled.
  void checkCancel() const;

 private:
  int receivePlain(char* destination, int capacity) override;
  int receiveSsl(char* destination, int capacity);
  // recv once on a ready socket: >0 bytes, 0 nothing yet, throws otherwise.
  int readSocket(char* destination, int capacity);
  int decryptOrClose();
  // "POP3 host:port" of this connection, for a timeout's message.
  std::string timedOutPeer() const;
  void decryptOneRecord();
  // Checks and traces a command line; the line is sent by the caller.
  void checkLine(const std::string& line, const std::string& trace, int limit = maxCommandLength);
  void sendLine(const std::string& line, const std::string& trace, int limit = maxCommandLength);

  int socket_ = -1;
  std::string peer_;
  int timeoutTicks_;
  const std::atomic<bool>* quitFlag_;
  const std::atomic<bool>* cancelFlag_ = nullptr;
  bool cancelHeld_ = false;
  bool loggedIn_ = false;
  std::unique_ptr<char[]> lineBuffer_;
  int readPos_ = 0;
  int fillPos_ = 0;
  std::unique_ptr<char[]> sslRaw_;
  std::string queued_;
  std::size_t writesSent_ = 0;
  SessionObserver* observer_;
  bool sslUp_ = false;
  std::unique_ptr<SslChannel> ssl_;
};

}  // namespace qb
