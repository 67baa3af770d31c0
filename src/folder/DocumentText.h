// The form of the folder document's text values on disk: code page 932 as the Windows program
// writes them.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The Windows program writes the document's values (and the clear text of its
// scrambled passwords) in code page 932 and reads every byte so; this program
// holds text as UTF-8. Some byte strings read both ways: the code page 932
// bytes of pairs of half-width katakana ("ﾃｽ" is C3 BD, UTF-8 for "ý"), and
// the UTF-8 bytes of many accented letters ("é" is C3 A9, code page 932 for
// "ﾃｩ").

// How bytes that read both ways are read.
enum class AmbiguousReading {
  Cp932,  // the Windows form: the program that wrote them writes nothing else
  Utf8,   // written in UTF-8 by an earlier build of this program
};

// Reading a value: a leading U+FEFF marks UTF-8 (and is dropped); other bytes
// that are not valid UTF-8 are code page 932 ("?" for bytes that form no
// character there); bytes valid both ways are read as `ambiguous` says.
std::string textFromDocument(std::string_view stored,
                             AmbiguousReading ambiguous = AmbiguousReading::Cp932);

// Writing a value: the code page 932 form when that holds the text exactly,
// so that the Windows program reads the same characters; otherwise the UTF-8
// text, with a leading U+FEFF when its bytes would also read as code page 932.
// textFromDocument always gives the text back.
std::string documentBytes(std::string_view text);

// The line this program writes into every document it saves, saying that
// its values follow the rules above (the Windows program never writes it).
inline constexpr const char* textFormKey = "TextForm";
inline constexpr const char* textFormValue = "cp932";

// What a document says of its ambiguous values: a value only code page 932
// reads, or the TextForm line, shows the rules above; else a FolderKey shows
// a document an earlier build of this program wrote, which wrote such values
// in UTF-8; a document with neither is the Windows program's.
class DocumentTextEvidence {
 public:
  void addValue(std::string_view stored);
  void addTextForm(std::string_view value) { textForm_ = textForm_ || value == textFormValue; }
  void addOwnKey() { ownKey_ = true; }
  AmbiguousReading reading() const;

 private:
  bool windowsForm_ = false;
  bool textForm_ = false;
  bool ownKey_ = false;
};

}  // namespace qb
