#pragma once

#include <cstdint>
#include <string>

namespace qb::ui {

// Sizes as the window shows them: decimal with "," between groups of three
// digits (1234567 gives "1,234,567").
std::string formatSize(std::uint64_t value);

// done * 100 / total without overflow; 100 when total is 0, never above 100.
int progressPercent(std::uint64_t done, std::uint64_t total);

}  // namespace qb::ui
