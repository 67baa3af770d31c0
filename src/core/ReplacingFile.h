// A file written under a temporary name beside its target and renamed over it once complete.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "core/UniqueFd.h"

namespace qb {

// Until commit, the target stays as it was: a failed or interrupted write
// leaves neither a half file nor a damaged old one, and the rename replaces
// a link planted at the target instead of writing through it. The temporary
// ("<dir>/.quillbox-<random>") is created with O_EXCL, mode 0600, and is
// removed when the object goes uncommitted.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary in the target's directory; false with errno set.
  bool open(const std::string& target);
  int fd() const { return file_.get(); }
  const std::string& target() const { return target_; }

  // Gives the file `mode` and (when not null) the last-write time, closes it
  // (a deferred write error shows here) and moves it to the target, over an
  // existing one only when mayReplace. False with errno set (EEXIST: the
  // target exists and may not be replaced); the temporary is gone then too.
  bool commit(mode_t mode, const timespec* lastWrite, bool mayReplace = true);
  // Removes the temporary now.
  void discard();

 private:
  std::string target_;
  std::string temporary_;
  UniqueFd file_;
};

// The mode a new file of the user gets: 0666 less the process's umask (read
// without changing it, so other threads creating files are not affected).
mode_t ordinaryFileMode();

// Copies source to target by way of a ReplacingFile: the copy gets `mode`
// and the source's last-write time. False with errno set.
bool copyFileReplacing(const std::string& source, const std::string& target, mode_t mode);

}  // namespace qb
