#include "net/JsonFields.h"

#include <cstdint>

#include "mail/Utf8Decoder.h"

namespace qb {
namespace {

// A recursive-descent reader over the text; every read checks the end.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> object() {
    std::map<std::string, std::string> fields;
    skipBlanks();
    if (!take('{')) return std::nullopt;
    skipBlanks();
    if (take('}')) return finish(fields);
    while (true) {
      skipBlanks();
      std::string name;
      if (!string(name)) return std::nullopt;
      skipBlanks();
      if (!take(':')) return std::nullopt;
      skipBlanks();
      std::string value;
      bool scalar = false;
      if (!anyValue(value, scalar, 0)) return std::nullopt;
      if (scalar) fields[name] = value;
      skipBlanks();
      if (take('}')) return finish(fields);
      if (!take(',')) return std::nullopt;
    }
  }

 private:
  static constexpr int maxDepth = 32;

  std::optional<std::map<std::string, std::string>> finish(
      std::map<std::string, std::string>& fields) {
    skipBlanks();
    if (pos_ != text_.size()) return std::nullopt;
    return std::move(fields);
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  bool word(std::string_view expected, std::string& value) {
    if (text_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    value = expected;
    return true;
  }

  bool hex4(std::uint32_t& code) {
    if (text_.size() - pos_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00) {
            // A surrogate pair: the second half must follow.
            std::uint32_t low = 0;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000) {
              return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
          }
          appendUtf8(out, static_cast<char32_t>(code));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool number(std::string& out) {
    const size_t begin = pos_;
    take('-');
    size_t digits = 0;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.' ||
            text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
      ++digits;
    }
    if (digits == 0) return false;
    out = text_.substr(begin, pos_ - begin);
    return true;
  }

  bool anyValue(std::string& out, bool& scalar, int depth) {
    if (depth > maxDepth || pos_ >= text_.size()) return false;
    scalar = true;
    const char c = text_[pos_];
    if (c == '"') return string(out);
    if (c == 't') return word("true", out);
    if (c == 'f') return word("false", out);
    if (c == 'n') return word("null", out);
    if (c == '{' || c == '[') {
      scalar = false;
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      skipBlanks();
      if (take(close)) return true;
      while (true) {
        skipBlanks();
        std::string ignored;
        bool inner = false;
        if (c == '{') {
          if (!string(ignored)) return false;
          skipBlanks();
          if (!take(':')) return false;
          skipBlanks();
        }
        if (!anyValue(ignored, inner, depth + 1)) return false;
        skipBlanks();
        if (take(close)) return true;
        if (!take(',')) return false;
      }
    }
    return number(out);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> readJsonFields(std::string_view text) {
  return Reader(text).object();
}

}  // namespace qb
