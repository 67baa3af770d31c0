#include "net/Digest.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "core/Texts.h"

namespace qb {
namespace {

[[noreturn]] void md5Unavailable() {
  ERR_clear_error();
  throw std::runtime_error(textOf(Text::Md5Unavailable));
}

// OpenSSL wants a readable pointer even for no bytes.
const unsigned char* bytesOf(std::string_view bytes) {
  static const unsigned char none = 0;
  return bytes.empty() ? &none : reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace

void Md5::ContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }

Md5::Md5() : context_(EVP_MD_CTX_new()) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
    md5Unavailable();
  }
}

Md5::~Md5() = default;

void Md5::update(const void* data, size_t length) {
  if (length != 0 && EVP_DigestUpdate(context_.get(), data, length) != 1) {
    md5Unavailable();
  }
}

Md5Digest Md5::finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
    md5Unavailable();
  }
  // Nothing of what was hashed (a password, perhaps) stays in the context.
  EVP_MD_CTX_reset(context_.get());
  return digest;
}

Md5Digest computeMd5(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes);
  return md5.finish();
}

Md5Digest hmacMd5(std::string_view text, std::string_view key) {
  Md5Digest digest{};
  size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, bytesOf(key), key.size(), bytesOf(text),
                text.size(), digest.data(), digest.size(), &length) == nullptr ||
      length != digest.size()) {
    md5Unavailable();
  }
  return digest;
}

std::string digestHex(const Md5Digest& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

std::string apopDigest(std::string_view timeStamp, std::string_view password,
                       std::string_view user) {
  Md5 md5;
  md5.update(timeStamp);
  md5.update(password);
  std::string argument(user);
  argument += ' ';
  argument += digestHex(md5.finish());
  return argument;
}

std::string cramResponse(std::string_view challenge, std::string_view user,
                         std::string_view password) {
  std::string response(user);
  response += ' ';
  response += digestHex(hmacMd5(challenge, password));
  return response;
}

std::string plainCredentials(std::string_view user, std::string_view password) {
  std::string credentials;
  credentials.reserve(2 * user.size() + password.size() + 2);
  credentials.append(user);
  credentials += '\0';
  credentials.append(user);
  credentials += '\0';
  credentials.append(password);
  return credentials;
}

}  // namespace qb
