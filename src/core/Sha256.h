// SHA-256 and HMAC-SHA-256 from OpenSSL, for the tags of stored files and the digests of sets.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// A SHA-256 fed from one thread and computed on another, so that hashing
// what a pass reads costs that pass only a copy of each piece. At most
// `queued` pieces wait at a time.
class Sha256Behind {
 public:
  explicit Sha256Behind(std::size_t queued = 8);
  ~Sha256Behind();  // stops, whatever is still queued
  Sha256Behind(const Sha256Behind&) = delete;
  Sha256Behind& operator=(const Sha256Behind&) = delete;

  void update(const void* bytes, std::size_t count);
  // Waits for what was fed; the digest in lower-case hex, then afresh.
  std::string hexDigest();

 private:
  void run();

  std::size_t queued_;
  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> pieces_;
  bool hashing_ = false;
  bool stopping_ = false;
  std::thread worker_;  // last: it starts once the rest is made
};

// HMAC-SHA-256 (RFC 2104) of `data` under `key`.
Sha256Digest hmacSha256(std::string_view key, std::string_view data);

// Whether two texts are equal, in a time that does not depend on where they differ.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace qb
