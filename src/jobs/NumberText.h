// Sizes with digit group separators, as the folder shows them.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

// Sizes as the folder shows them: decimal with "," between groups of three
// digits counted from the right (1234567 gives "1,234,567").
std::string formatGroupedNumber(std::uint64_t value);

}  // namespace qb
