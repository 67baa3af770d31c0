#include "mail/HeaderWords.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "mail/CodePage.h"
#include "mail/Converter.h"
#include "mail/Iso2022Jp.h"
#include "mail/Utf8Decoder.h"

namespace qb {
namespace {

bool onlyWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Raw header bytes outside the words: UTF-8 from newer mailers is kept,
// anything else is taken as the Shift-JIS that Japanese mailers send.
void appendPlainText(std::string& result, std::string_view text) {
  if (isValidUtf8(text)) {
    result.append(text);
  } else {
    result += shiftJisToUtf8(text);
  }
}

std::string decodeQuotedPrintable(std::string_view encoded) {
  // Quoted-printable never grows the text; one more byte for the zero byte.
  std::string decoded(encoded.size() + 1, '\0');
  {
    QuotedPrintableDecoder decoder;
    decoder.attach(decoded.data());
    for (const char c : encoded) {
      decoder.put(c == '_' ? ' ' : static_cast<unsigned char>(c));
    }
    decoder.finish();
    decoded.resize(static_cast<size_t>(decoder.outLength));
  }
  return decoded;
}

// The charsets the Windows program's own reading serves: ISO-2022-JP is
// converted and Shift-JIS passes, whatever of the two the label says (it
// labels Shift-JIS names "iso-2022-jp").
bool readAsJapanese(std::string_view charset) {
  for (const char* name : {"iso-2022-jp", "shift_jis", "shift-jis", "sjis", "x-sjis", "cp932",
                           "windows-31j", "ms_kanji", "csshiftjis", "us-ascii"}) {
    if (equalsNoCase(charset, name)) {
      return true;
    }
  }
  return false;
}

// A charset label as iconv may be asked for it: the name without an RFC 2231
// language ("utf-8*en"), or nothing for a name that is no charset name (one
// that could carry iconv options such as "//TRANSLIT", or anything odd).
std::string charsetName(std::string_view label) {
  label = label.substr(0, label.find('*'));
  if (label.empty() || label.size() > 40) {
    return {};
  }
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
          (byte >= 'a' && byte <= 'z') || c == '-' || c == '_' || c == '.' || c == ':')) {
      return {};
    }
  }
  return std::string(label);
}

// Each unknown charset is logged once per process, not once per mail.
void logUnknownCharset(std::string_view charset) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (logged.size() >= 64 || !logged.insert(std::string(charset)).second) {
      return;
    }
  }
  logText(LogLevel::Info, textOf(Text::UnknownHeaderCharset), std::string(charset).c_str());
}

void appendJapanese(std::string& result, std::string bytes) {
  iso2022JpToShiftJis(bytes);
  result += shiftJisToUtf8(bytes);
}

void appendWord(std::string& result, std::string_view label, char encoding,
                std::string_view encoded) {
  std::string bytes(encoded);
  if (encoding == 'B' || encoding == 'b') {
    base64DecodeInPlace(bytes);
  } else {
    bytes = decodeQuotedPrintable(encoded);
  }
  // A zero byte is no character of any charset read here; cutting the word
  // there (as a C string would) lets a sender make "a\0b.txt" list as "a".
  std::replace(bytes.begin(), bytes.end(), '\0', '_');

  const std::string charset = charsetName(label);
  const bool utf8 = equalsNoCase(charset, "UTF-8");
  if (utf8 && bytes.find("\x1B$B") != std::string::npos) {
    appendJapanese(result, std::move(bytes));
    return;
  }
  if (!utf8) {
    if (readAsJapanese(charset)) {
      appendJapanese(result, std::move(bytes));
      return;
    }
    if (!charset.empty()) {
      CodePageConverter converter("UTF-8", charset.c_str(), true);
      if (converter.available()) {
        std::string text;
        converter.convert(bytes, text, "?");
        result += text;
        return;
      }
    }
    logUnknownCharset(charset.empty() ? "?" : charset);
    appendJapanese(result, std::move(bytes));
    return;
  }
  Utf8Decoder decoder(result);
  for (const char c : bytes) {
    decoder.put(static_cast<unsigned char>(c));
  }
}

}  // namespace

void decodeHeaderWords(std::string& text) {
  std::string result;
  size_t rest = 0;
  bool decodedOne = false;
  for (;;) {
    const size_t start = text.find("=?", rest);
    if (start == std::string::npos) {
      break;
    }
    const size_t charsetEnd = text.find('?', start + 2);
    if (charsetEnd == std::string::npos) {
      break;
    }
    const size_t encodingEnd = text.find('?', charsetEnd + 1);
    if (encodingEnd == std::string::npos) {
      break;
    }
    const size_t end = text.find("?=", encodingEnd + 1);
    if (end == std::string::npos || encodingEnd - charsetEnd != 2) {
      break;
    }
    const char encoding = text[charsetEnd + 1];
    if (encoding != 'B' && encoding != 'b' && encoding != 'Q' && encoding != 'q') {
      break;
    }
    const std::string charset = text.substr(start + 2, charsetEnd - start - 2);
    logMessage(LogLevel::Debug2, "Header decode, charset %s, encoding %c", charset.c_str(),
               encoding);

    // RFC 2047 section 6.2: white space between adjacent words is not text.
    const std::string_view before(text.data() + rest, start - rest);
    if (!decodedOne || !onlyWhiteSpace(before)) {
      appendPlainText(result, before);
    }
    rest = end + 2;
    decodedOne = true;
    appendWord(result, charset, encoding,
               std::string_view(text.data() + encodingEnd + 1, end - encodingEnd - 1));
  }
  appendPlainText(result, std::string_view(text).substr(rest));
  text = std::move(result);
}

void HeaderWordWriter::begin(std::string& out, std::string_view charset) {
  out_ = &out;
  out.append("=?").append(charset).append("?B?");
  groupCount_ = 0;
}

void HeaderWordWriter::put(unsigned char byte) {
  group_[groupCount_++] = byte;
  if (groupCount_ == 3) {
    writeGroup();
  }
}

void HeaderWordWriter::end() {
  writeGroup();
  out_->append("?=");
}

void HeaderWordWriter::writeGroup() {
  if (groupCount_ == 0) {
    return;
  }
  char chars[8];
  Base64Encoder encoder;
  encoder.attach(chars);
  for (int i = 0; i < groupCount_; ++i) {
    encoder.put(group_[i]);
  }
  encoder.finish();
  out_->append(chars, static_cast<size_t>(encoder.outLength));
  groupCount_ = 0;
}

bool containsNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace qb
