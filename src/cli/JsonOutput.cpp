/*
 * Builds JSON documents in memory and prints each to standard output in one piece. The writer
 * appends straight to one string; a stack with an entry for each open object or array, plus a flag
 * set after a key, decides where commas go. The list functions fill a writer from the session's
 * rows or the unsent edits and hand it to the common print function, whose exit code they return.
 * Callers must pair each begin with its end and put a key before each value in an object, since
 * the writer checks neither.
 */
#include "cli/JsonOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/CliCommon.h"
#include "cli/FileSession.h"
#include "core/StringFormat.h"
#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"

namespace qb::cli {
namespace {

// Length of the well-formed UTF-8 sequence at text[i]; 0 when there is none.
size_t sequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, and 80 to BF are continuation bytes, so
  // none of them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The second byte's range is narrowed for some leads: E0 80 80 is overlong, ED A0 80 a
    // surrogate, and F4 90 80 80 lies above U+10FFFF; all three give 0.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length test has to come first, as it keeps the reads of later bytes inside the text.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

const char* originKey(FileOrigin origin) {
  switch (origin) {
    case FileOrigin::Own:
      return "own";
    case FileOrigin::NotSigned:
      return "unsigned";
    case FileOrigin::Foreign:
      break;
  }
  return "foreign";
}

}  // namespace

// Puts the comma before a value or key where one is due. For {"a":1,"b":2}, key a finds a fresh
// object and adds none, 1 follows a key and adds none, and key b gets the comma.
void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) {
      out_ += ',';
    }
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  text(name);
  out_ += ':';
  // Set after text(), whose own beforeValue() would otherwise use up the flag and leave the value
  // with a comma after the colon.
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::text(std::string_view value) {
  beforeValue();
  out_ += '"';
  for (size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out_ += formatString("\\u%04x", c);
    } else if (c >= 0x80) {
      const size_t length = sequenceAt(value, i);
      if (length == 0) {
        // Only one byte is replaced before decoding resumes: E2 82 41 gives two replacement
        // characters and then A.
        out_ += "\xEF\xBF\xBD";  // U+FFFD
        ++i;
        continue;
      }
      out_.append(value.substr(i, length));
      i += length;
      continue;
    } else {
      out_ += static_cast<char>(c);
    }
    ++i;
  }
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
  beforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::textOrNull(std::string_view value) {
  return value.empty() ? null() : text(value);
}

// A zero time, or one that cannot be converted to an instant, becomes null.
JsonWriter& JsonWriter::time(const SystemTime& local) {
  timespec instant{};
  if (local.isZero() || !instantOfLocalTime(local, instant)) {
    return null();
  }
  return time(instant);
}

// Written in UTC to the whole second, dropping nanoseconds: tv_sec 0 gives 1970-01-01T00:00:00Z.
JsonWriter& JsonWriter::time(const timespec& instant) {
  const std::time_t seconds = instant.tv_sec;
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) {
    return null();
  }
  return text(formatString("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                           utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
}

const std::string& JsonWriter::finish() {
  // Calling this again adds no second line feed.
  if (out_.empty() || out_.back() != '\n') {
    out_ += '\n';
  }
  return out_;
}

int printJson(JsonWriter& writer) {
  const std::string& document = writer.finish();
  if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size()) {
    return fail(Text::CliCannotWriteOutput, std::strerror(errno));
  }
  return exitOk;
}

int printFilesJson(FileSession& session) {
  JsonWriter json;
  json.beginObject().key("files").beginArray();
  for (const auto& row : session.folder().fileRows()) {
    const MailFile& file = *row.item;
    json.beginObject();
    json.key("name").text(file.fileName());
    json.key("size");
    file.sizeKnown() ? json.number(file.size) : json.null();
    json.key("uploaded").time(file.date);
    json.key("modified").time(file.lastUpdate);
    json.key("encrypted").boolean(file.encrypted);
    json.key("executable").boolean(file.executable);
    json.key("uidl").text(file.uidl);
    json.key("from").textOrNull(file.from());
    json.key("origin").text(originKey(file.origin));
    json.key("incomplete_set").boolean(file.incompleteSet);
    json.key("older_version").boolean(file.olderVersion);
    json.key("content_digest").textOrNull(file.contentDigest);
    json.key("set");
    // A file without parts has null here instead of an object with an empty list.
    if (file.parts.empty()) {
      json.null();
    } else {
      json.beginObject();
      json.key("id").textOrNull(file.setId);
      json.key("sha256").textOrNull(file.wholeSha256);
      json.key("parts").beginArray();
      for (const StoredPart& part : file.parts) {
        json.beginObject().key("uidl").textOrNull(part.uidl).key("size").number(part.size);
        json.endObject();
      }
      json.endArray().endObject();
    }
    json.endObject();
  }
  json.endArray().endObject();
  return printJson(json);
}

int printMailsJson(FileSession& session) {
  JsonWriter json;
  json.beginObject().key("mails").beginArray();
  for (const auto& mail : session.folder().mailRows()) {
    json.beginObject();
    json.key("from").textOrNull(mail->from());
    json.key("subject").textOrNull(mail->subject());
    json.key("date").time(mail->date);
    json.key("size").number(mail->size);
    // An empty uidl stays an empty string, whereas an empty sender or subject becomes null.
    json.key("uidl").text(mail->uidl);
    json.endObject();
  }
  json.endArray().endObject();
  return printJson(json);
}

int printPendingJson(const std::string& unsentEditsFile) {
  JsonWriter json;
  json.beginObject().key("pending").beginArray();
  for (const UnsentEdit& edit : UnsentEdits(unsentEditsFile).pending()) {
    timespec modified{};
    json.beginObject();
    json.key("name").text(edit.name);
    json.key("uidl").textOrNull(edit.uidl);
    json.key("modified");
    // The entry is still listed, with a null time, when regularFileTime() reports failure for its
    // path.
    regularFileTime(edit.path, modified) ? json.time(modified) : json.null();
    json.key("path").text(edit.path);
    json.endObject();
  }
  json.endArray().endObject();
  return printJson(json);
}

}  // namespace qb::cli
