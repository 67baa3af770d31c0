// The form of the folder document's text values on disk: code page 932 as the Windows program
// writes them.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The Windows program writes the document's values (and the clear text of its
// scrambled passwords) in code page 932; this program holds text as UTF-8.
//
// Reading: bytes that are valid UTF-8 are UTF-8, any others code page 932
// ("?" for bytes that form no character there). Bytes valid both ways are
// read as UTF-8: a Windows value of half-width katakana such as "ﾃｽ" (C3 BD)
// would read as "ý". Such a value needs a half-width katakana from U+FF82 on,
// or a kanji of the second level, followed by particular bytes; it is rare.
std::string textFromDocument(std::string_view stored);

// Writing: the code page 932 form when that holds the text exactly and does
// not read back as UTF-8; otherwise the UTF-8 text (characters code page 932
// has no form for, and the rare texts above). textFromDocument always gives
// the text back.
std::string documentBytes(std::string_view text);

}  // namespace qb
