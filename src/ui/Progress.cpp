#include "ui/Progress.h"

namespace qb::ui {

int progressPercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) {
    return 100;
  }
  // done < total here, so done * 100 overflows only for totals near 2^64.
  if (done <= UINT64_MAX / 100) {
    return static_cast<int>(done * 100 / total);
  }
  return static_cast<int>(done / (total / 100));
}

}  // namespace qb::ui
