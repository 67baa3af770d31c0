#include "net/ImapParser.h"

#include <charconv>
#include <cstdio>

#include "core/AsciiCase.h"
#include "core/Texts.h"
#include "core/VisibleText.h"
#include "net/Errors.h"

namespace qb {

bool ImapValue::isAtom(std::string_view name) const {
  return kind == Kind::Atom && equalsNoCase(text, name);
}

std::optional<std::uint64_t> ImapValue::number() const {
  if (kind != Kind::Atom || text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string withoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// Walks one response: the current line, and the next one after a literal.
class ImapCursor {
 public:
  ImapCursor(ImapParser& parser, std::string line) : parser_(parser), line_(std::move(line)) {}

  bool atEnd() const { return pos_ >= line_.size(); }
  char peek() const { return atEnd() ? '\0' : line_[pos_]; }
  void skipBlank() {
    while (!atEnd() && line_[pos_] == ' ') ++pos_;
  }
  std::string rest() {
    std::string text = line_.substr(std::min(pos_, line_.size()));
    pos_ = line_.size();
    return text;
  }
  const std::string& firstLine() const { return first_.empty() ? line_ : first_; }

  // An atom (RFC 9051 section 9 "atom", with the brackets of a section and
  // the "<n>" of a partial fetch kept).
  std::string atom() {
    const size_t begin = pos_;
    while (!atEnd()) {
      const char c = line_[pos_];
      if (c == '[') {
        const size_t close = line_.find(']', pos_);
        if (close == std::string::npos) throw InvalidFormat(visibleControls(firstLine()));
        pos_ = close + 1;
        continue;
      }
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c < ' ' || c == 0x7f) break;
      ++pos_;
    }
    if (pos_ == begin) throw InvalidFormat(visibleControls(firstLine()));
    return line_.substr(begin, pos_ - begin);
  }

  ImapValue value(const ImapValue* previous) {
    ImapValue result;
    const char c = peek();
    if (c == '(') {
      ++pos_;
      result.kind = ImapValue::Kind::List;
      while (true) {
        skipBlank();
        if (atEnd()) throw InvalidFormat(visibleControls(firstLine()));
        if (peek() == ')') {
          ++pos_;
          break;
        }
        const ImapValue* before = result.items.empty() ? nullptr : &result.items.back();
        ImapValue item = value(before);
        result.items.push_back(std::move(item));
      }
    } else if (c == '"') {
      ++pos_;
      result.kind = ImapValue::Kind::String;
      while (true) {
        if (atEnd()) throw InvalidFormat(visibleControls(firstLine()));
        char d = line_[pos_++];
        if (d == '"') break;
        if (d == '\\') {
          if (atEnd()) throw InvalidFormat(visibleControls(firstLine()));
          d = line_[pos_++];
        }
        result.text += d;
      }
    } else if (c == '{' || (c == '~' && pos_ + 1 < line_.size() && line_[pos_ + 1] == '{')) {
      // RFC 9051 section 4.3: "{n}" CRLF and n octets; literal8 "~{n}".
      pos_ += c == '~' ? 2 : 1;
      const size_t close = line_.find('}', pos_);
      std::uint64_t size = 0;
      const char* digits = line_.data() + pos_;
      const auto [end, error] = std::from_chars(digits, line_.data() + line_.size(), size);
      if (close == std::string::npos || close + 1 != line_.size() || error != std::errc() ||
          end == digits || (end != line_.data() + close && *end != '+')) {
        throw InvalidFormat(visibleControls(firstLine()));
      }
      result.kind = ImapValue::Kind::String;
      const bool toSink = previous != nullptr && previous->isAtom("BODY[]");
      parser_.readLiteral(size, toSink, result);
      // The response goes on in the next line.
      if (first_.empty()) first_ = line_;
      line_ = parser_.readLineWhole();
      pos_ = 0;
    } else {
      result.text = atom();
      if (equalsNoCase(result.text, "NIL")) {
        result.kind = ImapValue::Kind::Nil;
        result.text.clear();
      }
    }
    return result;
  }

 private:
  ImapParser& parser_;
  std::string line_;
  std::string first_;
  size_t pos_ = 0;
};

std::string ImapParser::readLineWhole() {
  std::string line;
  std::string piece;
  bool whole = false;
  do {
    whole = source_(piece, pieceSize);
    line += piece;
    if (line.size() > maxLineBytes) {
      throw Refusal(formatText(Text::ImapLineTooLong, static_cast<int>(maxLineBytes >> 20)));
    }
  } while (!whole);
  return withoutLineEnd(std::move(line));
}

void ImapParser::readLiteral(std::uint64_t size, bool toSink, ImapValue& value) {
  if (!toSink && size > maxLiteralBytes) {
    throw Refusal(formatText(Text::ImapLiteralTooLarge, static_cast<unsigned long long>(size),
                             static_cast<int>(maxLiteralBytes >> 20)));
  }
  std::string piece;
  std::uint64_t left = size;
  while (left > 0) {
    source_(piece, static_cast<std::size_t>(std::min<std::uint64_t>(left, pieceSize)));
    left -= piece.size();
    if (toSink && bodySink_) {
      if (!bodySink_(piece)) throw Stopped{};
    } else {
      value.text += piece;
    }
  }
  value.streamed = toSink && bodySink_;
}

ImapResponse ImapParser::read() {
  ImapResponse response;
  ImapCursor cursor(*this, readLineWhole());
  response.line = visibleControls(cursor.firstLine());
  // RFC 9051 section 7.5: "+" and text asks for the rest of a command.
  if (cursor.peek() == '+') {
    response.kind = ImapResponse::Kind::Continuation;
    cursor.atom();
    cursor.skipBlank();
    response.text = cursor.rest();
    return response;
  }
  const std::string first = cursor.atom();
  if (first == "*") {
    response.kind = ImapResponse::Kind::Untagged;
  } else {
    response.kind = ImapResponse::Kind::Tagged;
    response.tag = first;
  }
  if (cursor.peek() != ' ') throw InvalidFormat(response.line);
  cursor.skipBlank();
  std::string word = upper(cursor.atom());
  if (response.kind == ImapResponse::Kind::Untagged) {
    if (const auto number = ImapValue{ImapValue::Kind::Atom, word, {}, false}.number()) {
      response.number = number;
      cursor.skipBlank();
      word = upper(cursor.atom());
    }
  }
  const bool status = !response.number && (word == "OK" || word == "NO" || word == "BAD" ||
                                           word == "PREAUTH" || word == "BYE");
  if (response.kind == ImapResponse::Kind::Tagged && !status) throw InvalidFormat(response.line);
  if (status) {
    // RFC 9051 section 7.1: resp-text = ["[" resp-text-code "]" SP] text.
    response.status = word;
    cursor.skipBlank();
    std::string text = cursor.rest();
    if (!text.empty() && text.front() == '[') {
      const size_t close = text.find(']');
      if (close == std::string::npos) throw InvalidFormat(response.line);
      const std::string inside = text.substr(1, close - 1);
      const size_t blank = inside.find(' ');
      response.code = upper(inside.substr(0, blank));
      if (blank != std::string::npos) response.codeText = inside.substr(blank + 1);
      text.erase(0, close + 1);
      if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    }
    response.text = std::move(text);
    return response;
  }
  response.name = std::move(word);
  while (true) {
    cursor.skipBlank();
    if (cursor.atEnd()) break;
    const ImapValue* before = response.data.empty() ? nullptr : &response.data.back();
    ImapValue item = cursor.value(before);
    response.data.push_back(std::move(item));
  }
  return response;
}

std::string imapQuoted(std::string_view text) {
  // RFC 9051 section 4.3: a quoted string holds 7-bit text without CR, LF
  // and NUL; '"' and '\' are escaped.
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80) return {};
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string imapMailboxUtf7(std::string_view utf8) {
  // RFC 3501 section 5.1.3: printable ASCII stands for itself ("&" as "&-"),
  // other characters go as UTF-16 in base64 with "," for "/" between "&"
  // and "-".
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::u16string run;
  auto flush = [&] {
    if (run.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (const char16_t unit : run) {
      bits = (bits << 16) | unit;
      count += 16;
      while (count >= 6) {
        count -= 6;
        out += alphabet[(bits >> count) & 0x3f];
      }
    }
    if (count > 0) out += alphabet[(bits << (6 - count)) & 0x3f];
    out += '-';
    run.clear();
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      flush();
      out += byte == '&' ? std::string("&-") : std::string(1, static_cast<char>(byte));
      ++i;
      continue;
    }
    int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    std::uint32_t code = length == 1 ? byte : byte & (0x3f >> (length - 1));
    for (int k = 1; k < length && i + static_cast<size_t>(k) < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3f);
    }
    i += static_cast<size_t>(length);
    if (code >= 0x10000) {
      code -= 0x10000;
      run += static_cast<char16_t>(0xd800 + (code >> 10));
      run += static_cast<char16_t>(0xdc00 + (code & 0x3ff));
    } else {
      run += static_cast<char16_t>(code);
    }
  }
  flush();
  return out;
}

std::string imapSequenceSet(const std::vector<std::uint32_t>& uids) {
  std::string set;
  for (size_t i = 0; i < uids.size();) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
    if (!set.empty()) set += ',';
    set += std::to_string(uids[i]);
    if (j > i) set += ':' + std::to_string(uids[j]);
    i = j + 1;
  }
  return set;
}

}  // namespace qb
