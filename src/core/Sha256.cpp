#include "core/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace qb {
namespace {

EVP_MD_CTX* contextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

void start(void* context) {
  if (EVP_DigestInit_ex(contextOf(context), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 cannot be initialised");
  }
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) {
    throw std::bad_alloc();
  }
  start(context_);
}

Sha256::~Sha256() { EVP_MD_CTX_free(contextOf(context_)); }

void Sha256::update(const void* bytes, std::size_t count) {
  if (count != 0) {
    EVP_DigestUpdate(contextOf(context_), bytes, count);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(contextOf(context_), digest.data(), &length);
  start(context_);
  return digest;
}

std::string Sha256::hexDigest() {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : finish()) {
    text += hex[byte >> 4];
    text += hex[byte & 0x0F];
  }
  return text;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view data) {
  Sha256Digest digest{};
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &length);
  return digest;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qb
