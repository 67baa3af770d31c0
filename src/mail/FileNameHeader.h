// A stored file's name in the Subject and X-QB-Filename headers, both ways.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// How a stored file's name (UTF-8) is written into the Subject and the
// X-QB-Filename header, and read back.
//
// A name of printable ASCII is written as it stands. Any other name becomes
// one B word: labelled "iso-2022-jp" over the name's Shift-JIS bytes (not
// converted to ISO-2022-JP, as the Windows program writes it) when code page
// 932 holds the name exactly, else labelled "UTF-8" over its UTF-8 bytes, so
// no name is lost. An ASCII name is also written as a word when it would not
// survive as plain header text: control characters (a CR LF would start a new
// header line), white space at either end, or "=?" (read back as a word).
std::string fileNameHeaderForm(std::string_view name);

// The name back from its header form (the decoded header value, UTF-8).
std::string fileNameFromHeaderForm(std::string_view headerForm);

}  // namespace qb
