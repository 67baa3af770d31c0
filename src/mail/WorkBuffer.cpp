// A reusable byte buffer for the pipeline steps, which only grows.
#include "mail/WorkBuffer.h"

#include <cstring>

namespace qb {

void WorkBuffer::reserve(size_t size) {
  if (size > capacity_) {
    data_.reset(new std::uint8_t[size]);
    capacity_ = size;
  }
}

void WorkBuffer::grow(size_t size) {
  if (size > capacity_) {
    std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[size]);
    if (capacity_ != 0) {
      std::memcpy(larger.get(), data_.get(), capacity_);
    }
    data_ = std::move(larger);
    capacity_ = size;
  }
}

}  // namespace qb
