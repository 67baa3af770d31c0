// Repeatable test data: random bytes (the same seed gives the same bytes) and
// text with repeats.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace qb::test {

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(random());
  }
  return bytes;
}

// Text with repeats, so that deflate has something to do.
inline std::string compressibleBytes(std::size_t size) {
  std::string bytes;
  for (int i = 0; bytes.size() < size; ++i) {
    bytes += "line " + std::to_string(i % 97) + " of a stored file\n";
  }
  bytes.resize(size);
  return bytes;
}

}  // namespace qb::test
