// Rows printed as an aligned table for people or as tab-separated lines for programs.
#include "cli/TextTable.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>

namespace qb::cli {
namespace {

// The next code point of UTF-8 text; a byte that starts no valid sequence
// counts as one code point of its own.
char32_t nextCodePoint(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead < 0x80) {
    length = 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  }
  if (length <= 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return lead;
    }
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return value;
}

// Widths come from the UTF-8 character tables whatever the user's locale:
// the names are UTF-8 either way.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

std::size_t displayWidth(const std::string& text) {
  const locale_t utf8 = utf8Locale();
  const locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = nextCodePoint(text, at);
    const int columns = c < 0x80 ? 1 : wcwidth(static_cast<wchar_t>(c));
    width += columns < 0 ? 1 : static_cast<std::size_t>(columns);
  }
  if (previous != nullptr) {
    uselocale(previous);
  }
  return width;
}

void printTable(const std::vector<std::vector<std::string>>& rows, TableForm form,
                const std::set<std::size_t>& rightAligned) {
  printTable(
      rows.front(), rows.size() - 1, [&](std::size_t r) { return rows[r + 1]; }, form,
      rightAligned);
}

void printTable(const std::vector<std::string>& names, std::size_t count,
                const std::function<std::vector<std::string>(std::size_t)>& rowAt, TableForm form,
                const std::set<std::size_t>& rightAligned) {
  // Row 0 is the names.
  const auto row = [&](std::size_t r) { return r == 0 ? names : rowAt(r - 1); };
  if (form != TableForm::Aligned) {
    for (std::size_t r = form == TableForm::Tsv ? 1 : 0; r <= count; ++r) {
      std::string line;
      const std::vector<std::string> cells = row(r);
      for (std::size_t c = 0; c < cells.size(); ++c) {
        line += (c > 0 ? "\t" : "") + cells[c];
      }
      std::printf("%s\n", line.c_str());
    }
    return;
  }
  std::vector<std::size_t> widths(names.size(), 0);
  for (std::size_t r = 0; r <= count; ++r) {
    const std::vector<std::string> cells = row(r);
    for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(cells[c]));
    }
  }
  for (std::size_t r = 0; r <= count; ++r) {
    const std::vector<std::string> cells = row(r);
    std::string line;
    for (std::size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
      const std::string pad(widths[c] - displayWidth(cells[c]), ' ');
      line += (c > 0 ? "  " : "") + (rightAligned.count(c) ? pad + cells[c] : cells[c] + pad);
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace qb::cli
