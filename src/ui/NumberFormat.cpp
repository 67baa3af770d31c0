#include "ui/NumberFormat.h"

namespace qb::ui {

std::string formatSize(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string result;
  result.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      result += ',';
    }
    result += digits[i];
  }
  return result;
}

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
