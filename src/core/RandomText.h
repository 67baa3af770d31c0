// Random characters for Message-IDs and temporary names, from the system's random source.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// `count` characters, each drawn uniformly from `alphabet` (at most 256
// characters) with the kernel's random source, so that two processes started
// in the same instant never draw the same sequence.
std::string randomCharacters(std::string_view alphabet, std::size_t count);

}  // namespace qb
