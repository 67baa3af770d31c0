#include "core/DiskRoom.h"

#include <sys/statvfs.h>

#include <utility>

namespace qb {

DiskRoom::DiskRoom(std::string path, std::uint64_t reserve)
    : path_(std::move(path)), reserve_(reserve) {}

bool DiskRoom::allows(std::uint64_t more, std::uint64_t stillToCome) {
  if (!checked_ || sinceCheck_ + more >= checkEvery) {
    struct statvfs info {};
    if (statvfs(path_.c_str(), &info) != 0) {
      return true;  // no answer: the write itself reports a full disk
    }
    // f_bavail: what an unprivileged writer may still use.
    free_ = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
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
