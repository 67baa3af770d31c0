#include "mail/KeystreamAhead.h"

#include <algorithm>
#include <cstring>

#include "folder/Crypt.h"

namespace qb {
namespace {

void xorInto(const std::uint8_t* in, const std::uint8_t* key, std::uint8_t* out, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, key + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < length; ++i) {
    out[i] = in[i] ^ key[i];
  }
}

}  // namespace

KeystreamAhead::KeystreamAhead(Crypt& cipher)
    : cipher_(cipher), ring_(new std::uint8_t[blockBytes * blockCount]) {
  thread_ = std::thread([this] { produce(); });
}

KeystreamAhead::~KeystreamAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void KeystreamAhead::produce() {
  for (;;) {
    size_t block = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || produced_ - consumed_ < blockCount; });
      if (stop_) {
        return;
      }
      block = produced_ % blockCount;
    }
    // The keystream is what the cipher makes of zero bytes.
    std::uint8_t* target = ring_.get() + block * blockBytes;
    std::memset(target, 0, blockBytes);
    const bool ok = cipher_.encrypt(target, static_cast<int>(blockBytes), false, target) >= 0;
    {
      std::lock_guard lock(mutex_);
      if (!ok) {
        failed_ = true;
      } else {
        ++produced_;
      }
    }
    changed_.notify_all();
    if (!ok) {
      return;
    }
  }
}

bool KeystreamAhead::apply(const std::uint8_t* in, std::uint8_t* out, size_t length) {
  while (length > 0) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return failed_ || produced_ > consumed_; });
      if (produced_ == consumed_) {
        return false;
      }
    }
    // The block at consumed_ stays ours until consumed_ moves on.
    const std::uint8_t* key = ring_.get() + (consumed_ % blockCount) * blockBytes + offset_;
    const size_t n = std::min(length, blockBytes - offset_);
    xorInto(in, key, out, n);
    in += n;
    out += n;
    length -= n;
    offset_ += n;
    if (offset_ == blockBytes) {
      {
        std::lock_guard lock(mutex_);
        ++consumed_;
      }
      offset_ = 0;
      changed_.notify_all();
    }
  }
  return true;
}

}  // namespace qb
