// SHA-256 and HMAC-SHA-256 from OpenSSL, for the tags of stored files and the digests of sets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* bytes, std::size_t count);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far; the object starts afresh.
  Sha256Digest finish();
  // The same in lower-case hex.
  std::string hexDigest();

 private:
  void* context_;  // EVP_MD_CTX
};

// HMAC-SHA-256 (RFC 2104) of `data` under `key`.
Sha256Digest hmacSha256(std::string_view key, std::string_view data);

// Whether two texts are equal, in a time that does not depend on where they differ.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace qb
