#include "core/DiskRoom.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <filesystem>
#include <utility>

namespace qb {

DiskRoom::DiskRoom(std::string path, std::uint64_t reserve)
    : path_(std::move(path)), reserve_(reserve) {}

bool DiskRoom::allows(std::uint64_t more, std::uint64_t stillToCome) {
  if (!checked_ || sinceCheck_ + more >= checkEvery) {
    // A file not made yet (the joined file of a set is written beside it
    // under another name) is asked about through its directory.
    struct statvfs info {};
    const bool known = statvfs(path_.c_str(), &info) == 0 ||
                       statvfs(std::filesystem::path(path_).parent_path().c_str(), &info) == 0;
    // f_bavail: what an unprivileged writer may still use. No answer: the
    // write itself reports a full disk, and the next look-up waits its turn.
    free_ = known ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : UINT64_MAX;
    sinceCheck_ = 0;
    checked_ = true;
  }
  const std::uint64_t needed = more + stillToCome;
  // Past the last look-up the free space is what was written since.
  const std::uint64_t available = free_ > sinceCheck_ ? free_ - sinceCheck_ : 0;
  if (available < needed || available - needed < reserve_) {
    return false;
  }
  sinceCheck_ += more;
  return true;
}

}  // namespace qb
