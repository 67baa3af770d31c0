// The names of a folder's private working directories.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// The mail address as a single directory name: no "/", no NUL or control
// characters, never "." or "..", at most 255 bytes (cut on a character
// boundary), so that it cannot lead outside the directory it is put in.
std::string addressDirectoryName(std::string_view address);

// ${TMPDIR:-/tmp}/Quillbox-<uid>, the per-user private base of the working
// directories (not created here).
std::string privateBaseDirectory(const std::string& temporaryDirectory);

}  // namespace qb
