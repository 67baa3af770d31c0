// The progress bar's percentage.
#pragma once

#include <cstdint>

namespace qb::ui {

// done * 100 / total without overflow; 100 when total is 0, never above 100.
int progressPercent(std::uint64_t done, std::uint64_t total);

}  // namespace qb::ui
