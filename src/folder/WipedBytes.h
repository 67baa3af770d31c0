// A byte buffer for secrets, cleared before its memory is given back.
#pragma once

#include <openssl/crypto.h>

#include <vector>

namespace qb {

// A byte buffer that held a secret (a password, a document's plaintext); it
// is cleared before its memory is given back.
struct WipedBytes {
  std::vector<unsigned char> bytes;
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() {
    if (!bytes.empty()) {
      OPENSSL_cleanse(bytes.data(), bytes.size());
    }
  }
};

}  // namespace qb
