// A TLS client over memory buffers, kept apart from the socket.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace qb {

// Names the server a client connection asks for (SNI). OpenSSL's own macro
// for it casts the name the C way.
inline bool setServerName(SSL* ssl, const std::string& name) {
  return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(name.c_str())) == 1;
}

// A TLS client over memory BIOs: the channel never touches the socket. The
// connection feeds it the bytes it received and sends what it produces,
// through RawLink. Received TLS bytes wait in the input BIO (the raw area)
// until a whole record is there; one record is decrypted at a time into the
// plaintext area, and only while a record's whole plaintext still fits, so
// the area never overflows. Plaintext goes out in records of at most
// maxMessageSize bytes.
class SslChannel {
 public:
  // What the channel needs of the plain connection underneath.
  class RawLink {
   public:
    virtual ~RawLink() = default;
    // Plain bytes from the socket: at least 1, or an exception.
    virtual int receivePlain(char* destination, int capacity) = 0;
    virtual int sendRaw(const void* data, int count) = 0;
  };

  static constexpr int areaSize = 32768;
  // The largest plaintext of one TLS record.
  static constexpr int maxMessageSize = 16384;

  SslChannel();
  ~SslChannel();
  SslChannel(const SslChannel&) = delete;
  SslChannel& operator=(const SslChannel&) = delete;

  // Runs the client handshake with `target` as the name the server's
  // certificate must carry (and as SNI). `buffer` receives the handshake
  // bytes. Throws SSLError with the reason when the handshake fails: an
  // unverifiable certificate, another host's certificate, a protocol error.
  void handshake(const std::string& target, RawLink& link, char* buffer, int bufferSize);

  // Received TLS bytes not yet decrypted (not counting a partial record the
  // library already holds), and the room left for more.
  int rawPending() const;
  int rawRoom() const { return areaSize - rawPending(); }
  void addRaw(const char* data, int count);

  int plainPending() const { return plainPending_; }
  // Whether a whole record's plaintext still fits behind what is waiting.
  bool plainHasRoom() const { return areaSize - plainPending_ >= maxMessageSize; }

  enum : int { PeerClosed = -1 };
  // Decrypts at most one record into the plaintext area. Returns the bytes
  // decrypted (0 when the record is incomplete or carried no application
  // data) or PeerClosed after the server's close notification. Throws
  // SSLError when a record cannot be decrypted.
  int decryptPending(RawLink& link);
  // Hands out waiting plaintext from the front of the area.
  int takePlain(char* destination, int capacity);

  // Encrypts `count` bytes in records of at most maxMessageSize and sends
  // each record with one sendRaw. Throws SSLError.
  int encryptAndSend(const void* data, int count, RawLink& link);

  // After a failed handshake: the start of the plain-text line the server
  // sent where its TLS hello belonged (it does not take TLS from the first
  // byte); empty when it spoke TLS.
  const std::string& plainGreeting() const { return plainGreeting_; }

 private:
  void flushOutput(RawLink& link, bool traceToken);
  std::string failureReason() const;

  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
  std::unique_ptr<char[]> plain_;
  int plainPending_ = 0;
  std::string plainGreeting_;
};

}  // namespace qb
