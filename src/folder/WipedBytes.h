// A byte buffer for secrets, cleared before its memory is given back.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>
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

// The same for a secret text.
struct WipedText {
  std::string text;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() {
    if (!text.empty()) {
      OPENSSL_cleanse(text.data(), text.size());
    }
  }
};

}  // namespace qb
