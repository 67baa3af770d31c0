// A machine without OpenSSL's legacy module (no RC4), for as long as the object lives.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/ScratchDir.h"

namespace qb::test {

// A machine without OpenSSL's legacy module, so without RC4: while this
// object lives, OpenSSL looks for its modules in an empty directory.
class MissingCryptoModule {
 public:
  MissingCryptoModule() {
    if (const char* old = std::getenv("OPENSSL_MODULES")) {
      saved_ = old;
    }
    setenv("OPENSSL_MODULES", emptyDirectory_.path().c_str(), 1);
  }
  ~MissingCryptoModule() {
    if (saved_) {
      setenv("OPENSSL_MODULES", saved_->c_str(), 1);
    } else {
      unsetenv("OPENSSL_MODULES");
    }
  }
  MissingCryptoModule(const MissingCryptoModule&) = delete;
  MissingCryptoModule& operator=(const MissingCryptoModule&) = delete;

 private:
  ScratchDir emptyDirectory_;
  std::optional<std::string> saved_;
};

}  // namespace qb::test
