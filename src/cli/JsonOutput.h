// quillbox-cli's --json output: one JSON document per command, fixed English keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/MailDate.h"

namespace qb::cli {

class FileSession;

// Builds one JSON document. Texts are written as UTF-8 with the controls,
// the quote and the backslash escaped; a byte that is no part of well-formed
// UTF-8 becomes U+FFFD, so the document always parses. The caller opens and
// closes objects and arrays in order; commas are the writer's business.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The key of the next value inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& text(std::string_view value);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // An empty text becomes null.
  JsonWriter& textOrNull(std::string_view value);
  // A local time as UTC ISO 8601 with "Z" ("2024-01-31T09:05:07Z"); null for
  // the zero record.
  JsonWriter& time(const SystemTime& local);
  JsonWriter& time(const timespec& instant);

  // The document with a final line end.
  const std::string& finish();

 private:
  void beforeValue();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool afterKey_ = false;
};

// The document on standard output; exitOk, or the failure reported.
int printJson(JsonWriter& writer);

// file list --json, file mails --json, file pending --json on a listed
// session (pending needs none).
int printFilesJson(FileSession& session);
int printMailsJson(FileSession& session);
int printPendingJson(const std::string& unsentEditsFile);

}  // namespace qb::cli
