// The tree form of SHA-256 that signed stored files carry: leaves hashed on several threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Sha256.h"

namespace qb {

// Bytes of each leaf; the last leaf holds the rest (none for no bytes).
inline constexpr std::size_t treeLeafBytes = std::size_t{1} << 20;

// The digest of a byte stream as a tree of one level: the SHA-256 of each
// leaf of treeLeafBytes, then the root, SHA-256 over "Quillbox content
// tree 1\n", the stream's length in bytes (eight, most significant first)
// and the leaves' digests in order. The leaves are independent, so they are
// hashed on several threads while the stream is still being fed; at most
// one leaf per thread waits, so memory stays flat whatever the length.
// Threads start with the first full leaf: a short stream is hashed on the
// caller's thread alone.
class TreeSha256 {
 public:
  // 0: as many threads as the machine has cores, at most 4 (each hashes
  // faster than base64 encodes).
  explicit TreeSha256(unsigned threads = 0);
  ~TreeSha256();  // stops, whatever is still queued
  TreeSha256(const TreeSha256&) = delete;
  TreeSha256& operator=(const TreeSha256&) = delete;

  void update(const void* bytes, std::size_t count);
  // Waits for the leaves; the root in lower-case hex. Only once.
  std::string hexDigest();

 private:
  struct Leaf {
    std::size_t index = 0;
    std::vector<std::uint8_t> bytes;
  };
  void submit();
  void run();

  unsigned threads_;
  std::uint64_t length_ = 0;
  Leaf filling_;
  std::size_t leaves_ = 0;  // leaves submitted
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Leaf> queue_;
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers to fill again
  std::vector<Sha256Digest> digests_;
  std::size_t hashed_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qb
