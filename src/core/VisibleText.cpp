// Control characters made visible in text from outside.
#include "core/VisibleText.h"

#include <cstdio>

namespace qb {

std::string visibleControls(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (byte == '\t') {
      shown += ' ';  // white space, no control; a raw tab would split a TSV field
    } else if (byte == '\r' || byte == '\n') {
      shown += byte == '\r' ? "\\r" : "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080-U+009F: a terminal may take them as CSI and other controls.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[++i]));
      shown += escape;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

}  // namespace qb
