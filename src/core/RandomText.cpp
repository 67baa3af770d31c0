#include "core/RandomText.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace qb {
namespace {

void fillRandom(unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::getrandom(bytes, count, 0);
    if (got > 0) {
      bytes += got;
      count -= static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      // A kernel without getrandom: OpenSSL's generator seeds itself from
      // whatever source the system has.
      if (RAND_bytes(bytes, static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random source");
      }
      return;
    }
  }
}

}  // namespace

std::string randomCharacters(std::string_view alphabet, std::size_t count) {
  const std::size_t size = alphabet.size();
  if (size == 0 || size > 256) {
    return {};
  }
  // Bytes at or above the last whole multiple of the alphabet's size are
  // drawn again, so that no character comes up more often than another.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(size);
  std::string text;
  text.reserve(count);
  unsigned char bytes[64];
  while (text.size() < count) {
    fillRandom(bytes, sizeof bytes);
    for (const unsigned char byte : bytes) {
      if (byte < limit && text.size() < count) {
        text += alphabet[byte % size];
      }
    }
  }
  return text;
}

}  // namespace qb
