// Repeatable random test data: the same seed gives the same bytes.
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

}  // namespace qb::test
