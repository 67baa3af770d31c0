// What the mail sessions report to the window while they work.
#pragma once

#include <cstdint>

namespace qb {

// What the mail sessions report to the window while they work. The window
// implements it (the jobs layer hands it over); both calls come from the
// network thread and return once the window has handled them.
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // A listing, download or upload has come `done` of `total`.
  virtual void progress(uint64_t done, uint64_t total) = 0;
  // The progress display ends.
  virtual void progressEnd() = 0;
};

}  // namespace qb
