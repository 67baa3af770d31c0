// Test data of the mail tests: reference base64 lines and zlib streams (random
// and compressible bytes come from support/RandomBytes.h).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <string>

#include "support/RandomBytes.h"

namespace qb::test {

// The zlib stream of `data`, as one call of the library makes it.
inline std::string zlibOf(const std::string& data, int level = Z_BEST_COMPRESSION) {
  std::string packed(compressBound(data.size()), '\0');
  uLongf length = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), level);
  packed.resize(length);
  return packed;
}

// Plain base64 (RFC 2045) with CR LF after every 74 characters but the last
// line, written independently of the program's converters.
inline std::string base64Lines(const std::string& data, size_t lineLength = 74) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      text += k <= n ? alphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  std::string lines;
  for (size_t i = 0; i < text.size(); i += lineLength) {
    if (i != 0) {
      lines += "\r\n";
    }
    lines += text.substr(i, lineLength);
  }
  return lines;
}

}  // namespace qb::test
