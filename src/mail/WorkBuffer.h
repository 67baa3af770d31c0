// A reusable byte buffer for the pipeline steps, which only grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qb {

// A byte buffer that only grows; growing does not initialise the new room.
class WorkBuffer {
 public:
  std::uint8_t* data() { return data_.get(); }
  size_t capacity() const { return capacity_; }
  // At least `size` bytes; the content is kept only by grow().
  void reserve(size_t size);
  void grow(size_t size);

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  size_t capacity_ = 0;
};

}  // namespace qb
