// Reading a document file whole, and replacing it so that a failure loses nothing.
#pragma once

#include <string>
#include <string_view>

namespace qb {

enum class ReadResult {
  Read,
  CannotOpen,       // errno: why (ENOENT for a missing file)
  CannotQuerySize,  // errno: why
  Empty,            // an empty regular file (it cannot be mapped)
  NotMappable,      // not a regular file, or larger than any document
  CannotRead,       // errno: why
};

// Reads the whole regular file. Never blocks on a pipe or device: those are
// refused as they could not be mapped.
ReadResult readDocumentFile(const std::string& path, std::string& content);

enum class ReplaceResult { Replaced, CannotCreate, WriteFailed };

// Replaces the file at `path` (the target of a symbolic link) with `content`
// so that it holds either its old or its complete new content, whatever
// fails: the content goes to a temporary file in the same directory, is
// synced, and is renamed over the old file. A replaced file keeps its
// permission bits; a new one is readable by its owner only, since documents
// hold the account's (scrambled) passwords. Anything but a regular file at
// `path` is left alone (CannotCreate, EINVAL). On failure errno tells why.
ReplaceResult replaceDocumentFile(const std::string& path, std::string_view content);

}  // namespace qb
