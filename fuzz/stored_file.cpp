// Fuzz target: a saved stored-file mail read as `mail extract` reads it: the
// top header block and the body rules, lines of up to 64 KiB.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/StoredFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  constexpr size_t maxLine = 64 * 1024;
  const std::string_view mail(reinterpret_cast<const char*>(data), size);
  qb::StoredFileHeaderReader headers;
  // A small ceiling: what the reader may write is bounded either way.
  qb::StoredFileBodyReader body("fuzz", 4096, 1 << 20);
  std::uint64_t written = 0;
  for (size_t start = 0; start < mail.size() && !body.stopped();) {
    size_t end = mail.find('\n', start);
    end = end == std::string_view::npos ? mail.size() : end + 1;
    end = std::min(end, start + maxLine);
    const std::string_view line = mail.substr(start, end - start);
    headers.feedLine(line);
    written += body.feedLine(line).size();
    start = end;
  }
  written += body.finish().size();
  // Bounded by the ceiling, or by a declared size above it.
  const std::int64_t declared = body.declaredSize();
  const std::uint64_t bound =
      std::max<std::uint64_t>(1u << 20, declared >= 0 ? static_cast<std::uint64_t>(declared) : 0);
  if (written > bound || written != body.produced()) {
    __builtin_trap();  // the output passed its bound
  }
  body.faultText();
  body.sizeWarningText();
  return 0;
}
