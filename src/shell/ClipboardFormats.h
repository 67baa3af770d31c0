// Clipboard format numbers: the standard file list and registered names.
#pragma once

#include <cstdint>
#include <string_view>

namespace qb::com {

// The standard file-list format.
constexpr std::uint16_t CF_HDROP = 15;

// Registered formats take numbers from 0xC000 up, one per name (names match
// ignoring case), and keep them for the life of the process. Thread-safe.
std::uint16_t registerClipboardFormat(std::string_view name);

// The virtual-file formats, registered on first use.
std::uint16_t fileGroupDescriptorFormat();   // "FileGroupDescriptor": 8-bit names
std::uint16_t fileGroupDescriptorWFormat();  // "FileGroupDescriptorW": UTF-16 names
std::uint16_t fileContentsFormat();          // "FileContents"

}  // namespace qb::com
