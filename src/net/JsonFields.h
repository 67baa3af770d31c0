// The top-level fields of a small JSON object, as the OAuth peers answer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Reads one JSON object (RFC 8259) and keeps its top-level members whose
// values are strings, numbers, true, false or null, as text (a string
// unescaped, the others as written). Nested objects and arrays are checked
// and passed over. Nothing when the text is not one JSON object.
std::optional<std::map<std::string, std::string>> readJsonFields(std::string_view text);

}  // namespace qb
