// RC4 keystream made ahead on a thread of its own for large bodies.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qb {

class Crypt;

// RC4's keystream does not depend on the data, so a large body can have it
// made on a thread of its own while the pipeline's thread compresses, encodes
// and moves the data: the cipher then costs one XOR per byte on the pipeline's
// thread. The output is the same as encrypting (or decrypting) with the
// cipher directly. The cipher belongs to the producing thread from
// construction until destruction; nothing else may touch it meanwhile.
class KeystreamAhead {
 public:
  // Throws std::system_error when no thread can be started.
  explicit KeystreamAhead(Crypt& cipher);
  ~KeystreamAhead();
  KeystreamAhead(const KeystreamAhead&) = delete;
  KeystreamAhead& operator=(const KeystreamAhead&) = delete;

  // out = in XOR the next `length` bytes of the keystream (in may be out).
  // False when the cipher failed to make the keystream.
  bool apply(const std::uint8_t* in, std::uint8_t* out, size_t length);

 private:
  static constexpr size_t blockBytes = 256 * 1024;
  static constexpr size_t blockCount = 4;

  void produce();

  Crypt& cipher_;
  std::unique_ptr<std::uint8_t[]> ring_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t produced_ = 0;  // blocks made, counted from the start
  size_t consumed_ = 0;  // blocks used up
  size_t offset_ = 0;    // bytes used of the block being consumed
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace qb
