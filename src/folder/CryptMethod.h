// How stored files are encrypted (the document's EncryptionMethod key).
#pragma once

#include <optional>
#include <string_view>

#include "core/AsciiCase.h"

namespace qb {

// RC4-56 is the Windows program's cipher and stays the default; AES-256-GCM
// is the authenticated form only this program reads.
enum class CryptMethod { Rc4, Aes256Gcm };

inline constexpr const char* rc4MethodName = "RC4-56";
inline constexpr const char* aesMethodName = "AES-256-GCM";

constexpr const char* cryptMethodName(CryptMethod method) {
  return method == CryptMethod::Aes256Gcm ? aesMethodName : rc4MethodName;
}

// The method an X-QB-Crypt value names (RC4 unless it names AES-256-GCM).
inline CryptMethod cryptMethodOfField(std::string_view value) {
  return value.find(aesMethodName) != std::string_view::npos ? CryptMethod::Aes256Gcm
                                                             : CryptMethod::Rc4;
}

// Names match ignoring case.
inline std::optional<CryptMethod> cryptMethodFromName(std::string_view name) {
  if (equalsNoCase(name, rc4MethodName)) {
    return CryptMethod::Rc4;
  }
  if (equalsNoCase(name, aesMethodName)) {
    return CryptMethod::Aes256Gcm;
  }
  return std::nullopt;
}

}  // namespace qb
