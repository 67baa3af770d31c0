// Byte layouts of the file-drop list and the file-group descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The byte layouts that travel with files handed to other programs: the
// file-drop list and the two forms of the file-group descriptor. They keep
// the Windows layouts exactly, little-endian, so that a receiver on either
// system reads them alike.
namespace qb::com {

constexpr size_t dropFilesHeaderSize = 20;
constexpr size_t fileDescriptorSize = 332;   // FILEDESCRIPTORA
constexpr size_t fileDescriptorWSize = 592;  // FILEDESCRIPTORW
constexpr size_t fileDescriptorNameOffset = 72;
constexpr size_t maxPathUnits = 260;  // name field, terminator included

constexpr std::uint32_t FD_ATTRIBUTES = 0x04;
constexpr std::uint32_t FD_FILESIZE = 0x40;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

struct DescribedFile {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
};

// DROPFILES header (list offset 20, point 0,0, client area, 8-bit names),
// every path with its terminating zero, then one more zero.
std::vector<std::uint8_t> buildFileDropList(const std::vector<std::string>& paths);

// A 4-byte count, then one record per file with the attribute and size flags,
// normal attributes, the size in two 32-bit halves and the name. The 8-bit
// form holds the name in Shift-JIS ("?" for a character it has no form for),
// cut to 259 bytes without splitting a character; the UTF-16 form holds it
// cut to 259 units without splitting a surrogate pair.
std::vector<std::uint8_t> buildFileGroupDescriptor(const std::vector<DescribedFile>& files);
std::vector<std::uint8_t> buildFileGroupDescriptorW(const std::vector<DescribedFile>& files);

}  // namespace qb::com
