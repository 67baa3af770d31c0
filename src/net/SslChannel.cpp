/*
 * Runs the client side of TLS through OpenSSL without giving it the socket. Two memory BIOs stand
 * in between: received records are put into input_, and what OpenSSL wants to send is drained from
 * output_ and handed to the RawLink. handshake has to succeed before data is decrypted or
 * encrypted. After that addRaw, decryptPending and takePlain form the way in, with plain_ holding
 * the decrypted bytes, and encryptAndSend is the way out.
 */
#include "net/SslChannel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Logger.h"
#include "core/Texts.h"
#include "net/Errors.h"

namespace qb {
namespace {

// The library's text for the oldest queued error; the queue is emptied.
std::string takeErrorQueue() {
  std::string reason;
  // ERR_get_error removes the entry it returns and gives 0 once the queue is empty. Draining it
  // fully keeps old entries from being blamed on a later step.
  while (const unsigned long code = ERR_get_error()) {
    if (reason.empty()) {
      char text[256];
      ERR_error_string_n(code, text, sizeof text);
      reason = text;
    }
  }
  return reason;
}

bool isIpLiteral(const std::string& name) {
  // Sixteen bytes hold an IPv6 address, the larger of the two. The parsed value is not used, only
  // whether the parsing worked.
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The ERROR line of a failed step, with the library's reason behind it.
[[noreturn]] void failHandshake(Text step, const std::string& reason) {
  logMessage(LogLevel::Error, "%s : %s", textOf(step), reason.c_str());
  throw SSLError(std::string(textOf(step)) + " : " + reason);
}

}  // namespace

SslChannel::SslChannel() : plain_(new char[areaSize]) {}

SslChannel::~SslChannel() = default;

// Empties the error queue even when the certificate verdict replaces its text, so a second call
// for the same failure would find less to report.
std::string SslChannel::failureReason() const {
  std::string reason = takeErrorQueue();
  if (ssl_ != nullptr) {
    const long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) {
      // The certificate check says more than "certificate verify failed".
      reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    }
  }
  return reason.empty() ? std::string("the server ended the handshake") : reason;
}

void SslChannel::handshake(const std::string& target, RawLink& link, char* buffer, int bufferSize) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (ctx_ == nullptr) {
    failHandshake(Text::FailedToAcquireSslCredential, failureReason());
  }
  // The system trust store; SSL_CERT_FILE and SSL_CERT_DIR replace its parts.
  if (SSL_CTX_set_default_verify_paths(ctx_.get()) != 1) {
    failHandshake(Text::FailedToAcquireSslCredential, failureReason());
  }
  // Without this a client goes on with a certificate that failed its check. With no callback set,
  // the library's own verdict stands.
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);

  ssl_.reset(SSL_new(ctx_.get()));
  // An empty memory BIO reports "try again" instead of an end of file, which is why missing input
  // shows up below as SSL_ERROR_WANT_READ.
  input_ = BIO_new(BIO_s_mem());
  output_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || input_ == nullptr || output_ == nullptr) {
    // Until SSL_set_bio the two belong to this function and are freed by hand. BIO_free accepts
    // null, so it does not matter which allocation failed.
    BIO_free(input_);
    BIO_free(output_);
    input_ = output_ = nullptr;
    failHandshake(Text::FailedFirstSslInit, failureReason());
  }
  // Ownership of both BIOs passes to ssl_; input_ and output_ are plain pointers from here on and
  // are valid as long as ssl_ lives.
  SSL_set_bio(ssl_.get(), input_, output_);
  SSL_set_connect_state(ssl_.get());
  // The certificate must name the server the account names.
  bool named = false;
  if (isIpLiteral(target)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), target.c_str()) == 1;
  } else {
    // A certificate for "*.example.com" still matches, but one with a wildcard inside a label,
    // such as "www*.example.com", does not.
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named =
        setServerName(ssl_.get(), target) == 1 && SSL_set1_host(ssl_.get(), target.c_str()) == 1;
  }
  // Stops before a byte is sent: without an expected name, a valid certificate for any other host
  // would be accepted.
  if (!named) {
    failHandshake(Text::FailedFirstSslInit, failureReason());
  }

  // The first call only produces the client's hello.
  int result = SSL_do_handshake(ssl_.get());
  // Nothing has been received yet, so wanting input is the one good outcome here.
  if (result == 1 || SSL_get_error(ssl_.get(), result) != SSL_ERROR_WANT_READ) {
    failHandshake(Text::FailedFirstSslInit, failureReason());
  }
  flushOutput(link, true);

  bool first = true;
  while (true) {
    // Returns at least one byte or throws, so buffer[0] can be examined.
    const int count = link.receivePlain(buffer, bufferSize);
    // A TLS record begins with its content type, 20 to 23; a server that
    // speaks plain text from the first byte sends a greeting instead.
    if (first && (buffer[0] < 20 || buffer[0] > 23)) {
      // Keeps the first line only, out of at most 120 bytes: "220 ready\r\n" becomes "220 ready".
      // Its '2' is 50, well above 23, which is how it was told from a record.
      plainGreeting_.assign(buffer, static_cast<size_t>(std::min(count, 120)));
      plainGreeting_ = plainGreeting_.substr(0, plainGreeting_.find_first_of("\r\n"));
      logMessage(LogLevel::Error, "%s : the server answered in plain text",
                 textOf(Text::FailedFollowingSslInit));
      throw SSLError(std::string(textOf(Text::FailedFollowingSslInit)) +
                     " : the server answered in plain text");
    }
    // Later reads may start in the middle of a record, where the first byte can have any value.
    first = false;
    addRaw(buffer, count);
    // SSL_get_error also looks at the thread's error queue, so an old entry there could turn a
    // plain wait for input into a failure.
    ERR_clear_error();
    result = SSL_do_handshake(ssl_.get());
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    if (result != 1 && error != SSL_ERROR_WANT_READ) {
      // Taken before the alert is sent, so that sending cannot disturb the error state it is read
      // from.
      const std::string reason = failureReason();
      // The alert tells the server why; what happens to it does not matter.
      try {
        flushOutput(link, false);
      } catch (...) {
      }
      failHandshake(Text::FailedFollowingSslInit, reason);
    }
    // Comes before the test for completion, because the call that finishes the handshake may have
    // produced the client's last message, and the server still needs it. Bytes received beyond the
    // handshake stay in input_ for decryptPending.
    flushOutput(link, true);
    if (result == 1) {
      break;
    }
    if (rawPending() > 0) {
      logMessage(LogLevel::Debug2, "%d bytes residual data", rawPending());
    }
  }
  logText(LogLevel::Info, textOf(Text::SslEstablished));
  logMessage(LogLevel::Debug,
             "SSL stream size : %d for header, %d for trailer, %d for max raw message size",
             SSL3_RT_HEADER_LENGTH, SSL3_RT_MAX_ENCRYPTED_OVERHEAD, maxMessageSize);
  logMessage(LogLevel::Debug, "SSL protocol %s, cipher %s", SSL_get_version(ssl_.get()),
             SSL_get_cipher_name(ssl_.get()));
}

int SslChannel::rawPending() const {
  return input_ == nullptr ? 0 : static_cast<int>(BIO_ctrl_pending(input_));
}

void SslChannel::addRaw(const char* data, int count) {
  if (count > 0) {
    BIO_write(input_, data, count);
  }
}

// Appends the data of at most one record to plain_. The result is the number of bytes, 0 when more
// input is needed, or PeerClosed. The caller makes sure that plain_ has room.
int SslChannel::decryptPending(RawLink& link) {
  ERR_clear_error();
  const int count = SSL_read(ssl_.get(), plain_.get() + plainPending_, areaSize - plainPending_);
  // A post-handshake message (a key update) may need an answer.
  flushOutput(link, false);
  if (count > 0) {
    logMessage(LogLevel::Debug2, "SSL decrypted message %d bytes", count);
    plainPending_ += count;
    return count;
  }
  const int error = SSL_get_error(ssl_.get(), count);
  if (error == SSL_ERROR_WANT_READ) {
    // Either the record is still incomplete or it was a handshake message
    // (a session ticket) that carries no application data.
    logMessage(LogLevel::Debug, "Incomplete message.  No message decrypted");
    return 0;
  }
  // The peer ended the TLS session in order. This is a result and not an exception, so that the
  // owner of the socket can close it.
  if (error == SSL_ERROR_ZERO_RETURN) {
    return PeerClosed;
  }
  const std::string reason = failureReason();
  logMessage(LogLevel::Error, "%s : %s", textOf(Text::FailedToDecodeSslData), reason.c_str());
  throw SSLError(textOf(Text::FailedToDecodeSslData));
}

int SslChannel::takePlain(char* destination, int capacity) {
  const int count = std::min(capacity, plainPending_);
  std::memcpy(destination, plain_.get(), static_cast<size_t>(count));
  // What was not taken moves to the front, where the next call reads: with 100 bytes held and room
  // for 30, the other 70 move down. The ranges may overlap, hence memmove.
  std::memmove(plain_.get(), plain_.get() + count, static_cast<size_t>(plainPending_ - count));
  plainPending_ -= count;
  return count;
}

int SslChannel::encryptAndSend(const void* data, int count, RawLink& link) {
  if (count <= 0) {
    return 0;
  }
  logMessage(LogLevel::Debug2, "Encrypt Message : Original message %d bytes", count);
  const char* bytes = static_cast<const char*>(data);
  std::vector<char> record;
  // Each part becomes a write of its own; one byte more than maxMessageSize gives a full part and
  // a part of one byte.
  for (int offset = 0; offset < count; offset += maxMessageSize) {
    const int part = std::min(maxMessageSize, count - offset);
    ERR_clear_error();
    if (SSL_write(ssl_.get(), bytes + offset, part) != part) {
      const std::string reason = failureReason();
      logMessage(LogLevel::Error, "%s : %s", textOf(Text::FailedToEncodeSslData), reason.c_str());
      throw SSLError();
    }
    // Drained after each part, so the ciphertext of a large message does not pile up in output_.
    const int size = static_cast<int>(BIO_ctrl_pending(output_));
    record.resize(static_cast<size_t>(size));
    BIO_read(output_, record.data(), size);
    // The trailer is what remains after header and data: 100 bytes that became 122 leave 122 - 5 -
    // 100 = 17.
    logMessage(LogLevel::Debug2,
               "SSL encrypted message, header %d bytes, data %d bytes, trailer %d bytes",
               SSL3_RT_HEADER_LENGTH, part, size - SSL3_RT_HEADER_LENGTH - part);
    link.sendRaw(record.data(), size);
  }
  return count;
}

void SslChannel::flushOutput(RawLink& link, bool traceToken) {
  const int size = output_ == nullptr ? 0 : static_cast<int>(BIO_ctrl_pending(output_));
  if (size <= 0) {
    return;
  }
  std::vector<char> token(static_cast<size_t>(size));
  // Taken out of output_ before sending, so the bytes are not sent a second time if sendRaw
  // throws.
  BIO_read(output_, token.data(), size);
  if (traceToken) {
    logMessage(LogLevel::Debug2, "SSL token %d bytes sent", size);
  }
  link.sendRaw(token.data(), size);
}

}  // namespace qb
