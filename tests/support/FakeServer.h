// An in-process loopback server playing a scripted mail-server conversation.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

// An in-process loopback server that plays one connection from a script, for
// the faults a real mail server will not produce. Each step is one string:
//   "S: text"  send text and CR LF
//   "S> bytes" send the bytes exactly as written (no line end added)
//   "C: text"  the client's next line must be exactly text
//   "C= text"  as "C:", and nothing else has come from the client yet (a
//              client that waits for each answer; a pipelining client sends
//              its window in one write)
//   "C* "      accept any one line from the client ("C* $": an IMAP command
//              whose tag "S:" then uses)
// IMAP: in "C:" and "C=" a first word "$" matches the client's tag, which
// "S:" and "S>" then put in place of their own first word "$"; "LITERAL"
// reads the bytes of the literal ("{n}" or "{n+}") the client's last line
// announced (the line's rest is the next "C:").
//   "R: n"     read n bytes of data from the client
//   "DATA"     read lines up to the end-of-data line ".", that one included
//   "TLS"      run the server side of a TLS handshake; later steps go
//              through the channel
//   "CLOSE"    close the connection
//   "HOLD"     say nothing until the client closes or the wait ends
// Every wait is bounded (waitLimit); a step that does not go as written ends
// the script and is reported by finish().
class FakeServer {
 public:
  enum class Identity {
    Localhost,  // signed by the test CA for localhost and 127.0.0.1
    OtherHost,  // signed by the test CA for another host name
    Untrusted,  // self-signed for localhost
    Expired,    // self-signed for localhost, expired (trusted: expiredCaFile())
  };
  struct Options {
    Identity identity = Identity::Localhost;
    // 0: the library's default; else e.g. TLS1_2_VERSION.
    int maxTlsVersion = 0;
    int waitLimitMs = 10000;
  };

  explicit FakeServer(std::vector<std::string> script);
  FakeServer(std::vector<std::string> script, Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  // Waits for the script to end (bounded); empty when it ran as written,
  // else what went wrong.
  std::string finish();
  // Every line and data block the client sent, in order, as received.
  std::vector<std::string> received() const;
  // The payload sizes of the TLS records the client sent after the handshake.
  std::vector<int> clientRecordSizes() const;

  // The test CA certificate the client must trust.
  static std::string caFile();
  // The Expired identity's certificate, for a client that trusts it as such.
  static std::string expiredCaFile();

 private:
  void run();
  bool play(int fd);
  bool readLine(std::string& line);
  bool readBytes(size_t count, std::string& data);
  bool sendBytes(const std::string& data);
  int readSome(char* buffer, int size);
  bool startTls();
  void fail(const std::string& what);
  void record(const std::string& data);
  static void onTlsMessage(int writeP, int version, int contentType, const void* buf, size_t len,
                           SSL* ssl, void* arg);

  std::vector<std::string> script_;
  Options options_;
  int listener_ = -1;
  int port_ = 0;
  int connection_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string pending_;
  std::string tag_;       // the client's last IMAP tag
  std::string lastLine_;  // the client's last line
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  std::string failure_;
  std::vector<std::string> received_;
  std::vector<int> recordSizes_;
  bool countRecords_ = false;
  std::thread thread_;
};

// A loopback port nothing listens on (bound and let go at once), for
// refused connections.
int closedLoopbackPort();

}  // namespace qb::test
