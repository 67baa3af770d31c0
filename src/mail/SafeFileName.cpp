#include "mail/SafeFileName.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "core/AsciiCase.h"

namespace qb {
namespace {

// Length of the well-formed UTF-8 sequence at text[0], 0 when it is not one
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
size_t utf8SequenceLength(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool isUnsafeCharacter(char32_t c) { return c < 0x20 || c == '/' || (c >= 0x7F && c <= 0x9F); }

// Start of the character that contains byte position, moving back over
// continuation bytes (the text is well-formed UTF-8 here).
size_t characterStart(const std::string& text, size_t position) {
  while (position > 0 && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80) {
    --position;
  }
  return position;
}

std::string shorten(const std::string& name) {
  constexpr size_t maxExtension = 16;
  std::string extension;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= maxExtension) {
    extension = name.substr(dot);
  }
  const size_t stemRoom = maxSafeFileNameLength - extension.size();
  return name.substr(0, characterStart(name, stemRoom)) + extension;
}

}  // namespace

std::string makeSafeFileName(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  while (!name.empty()) {
    char32_t codePoint = 0;
    const size_t length = utf8SequenceLength(name, codePoint);
    if (length == 0) {
      result += '_';
      name.remove_prefix(1);
      continue;
    }
    if (isUnsafeCharacter(codePoint)) {
      result += '_';
    } else {
      result.append(name.substr(0, length));
    }
    name.remove_prefix(length);
  }
  if (result.size() > maxSafeFileNameLength) {
    result = shorten(result);
  }
  if (result.empty() || result == ".") {
    return "_";
  }
  if (result == "..") {
    return "__";
  }
  return result;
}

namespace {

// Form C of well-formed UTF-8 (the component was made safe first); the text
// itself when it is all ASCII or GLib cannot convert it.
std::string composed(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    return text;
  }
  const std::unique_ptr<gchar, decltype(&g_free)> normal(
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC), &g_free);
  return normal ? std::string(normal.get()) : text;
}

}  // namespace

std::string makeSafeStoredName(std::string_view name) {
  std::string result;
  while (!name.empty()) {
    const size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
    if (component.empty() || component == ".") {
      continue;
    }
    if (!result.empty()) {
      result += '/';
    }
    result += makeSafeFileName(composed(makeSafeFileName(component)));
  }
  return result.empty() ? "_" : result;
}

WindowsNameProblems windowsNameProblems(std::string_view name) {
  WindowsNameProblems problems;
  for (const char c : name) {
    if (std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos &&
        problems.characters.find(c) == std::string::npos) {
      problems.characters += c;
    }
  }
  problems.trailingDotOrBlank = !name.empty() && (name.back() == '.' || name.back() == ' ');
  // Windows takes the part before the first dot, without trailing blanks.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL"}) {
    problems.deviceName = problems.deviceName || equalsNoCase(base, device);
  }
  if (base.size() == 4 && (startsWithNoCase(base, "COM") || startsWithNoCase(base, "LPT")) &&
      base[3] >= '1' && base[3] <= '9') {
    problems.deviceName = true;
  }
  return problems;
}

}  // namespace qb
