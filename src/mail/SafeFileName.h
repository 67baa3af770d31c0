// A stored file's name made into a safe local file name or relative path.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// A stored file's name comes from a mail header, so anyone who can send mail to
// the account chooses it. Before it becomes a local file name it is made into a
// single, ordinary component of the working directory. The rule, applied to the
// name after decoding to UTF-8 (a Shift-JIS trail byte may be 0x5C, so the raw
// header bytes say nothing about path characters):
//   - every byte that is not part of a well-formed UTF-8 sequence becomes "_";
//   - "/", NUL, the C0 controls U+0001-U+001F, DEL and the C1 controls
//     U+0080-U+009F each become "_";
//   - a name longer than 255 bytes (the longest file name Linux takes) is cut at
//     a character boundary, keeping an extension of up to 16 bytes;
//   - "" becomes "_", "." becomes "_" and ".." becomes "__".
// "\" stays: it is an ordinary character in a Linux file name. The result never
// names anything but a plain entry of the directory it is joined to.
std::string makeSafeFileName(std::string_view name);

// A stored name may be a relative path ("photos/2024/a.jpg"). Its one form:
// split at "/", empty and "." components dropped (so no leading, trailing or
// doubled "/"), every other component made safe by makeSafeFileName (".."
// becomes "__", NUL "_"), each in Unicode normalisation form C, joined by
// "/"; "" when nothing is left becomes "_". The result never leaves the
// directory it is joined to, and two spellings of one path ("a//b", "./a/b",
// a decomposed "é") give the same name.
std::string makeSafeStoredName(std::string_view name);

// The longest local file name in bytes.
constexpr size_t maxSafeFileNameLength = 255;

// What keeps a Windows installation reading the folder from saving a file of
// this name (this program stores it all the same): the characters
// \ : * ? " < > | it holds (each once, in the order they first appear), a dot
// or blank at its end, or a device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any case, also before an extension: "con.txt").
struct WindowsNameProblems {
  std::string characters;
  bool trailingDotOrBlank = false;
  bool deviceName = false;
  bool any() const { return !characters.empty() || trailingDotOrBlank || deviceName; }
};
WindowsNameProblems windowsNameProblems(std::string_view name);

}  // namespace qb
