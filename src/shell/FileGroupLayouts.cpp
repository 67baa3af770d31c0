#include "shell/FileGroupLayouts.h"

#include <cstring>
#include <string_view>

#include "mail/CodePage.h"
#include "mail/Utf8Decoder.h"

namespace qb::com {
namespace {

void putUint32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

bool isShiftJisLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
size_t shiftJisPrefixLength(const std::string& text, size_t limit) {
  size_t length = 0;
  while (length < text.size()) {
    const size_t next =
        length + (isShiftJisLeadByte(static_cast<unsigned char>(text[length])) ? 2 : 1);
    if (next > limit || next > text.size()) {
      break;
    }
    length = next;
  }
  return length;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  while (!text.empty()) {
    const size_t length = utf8CharacterLength(text);
    if (length == 0) {
      out.push_back(u'\uFFFD');
      text.remove_prefix(1);
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    if (codePoint >= 0x10000) {
      codePoint -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(codePoint));
    }
    text.remove_prefix(length);
  }
  return out;
}

size_t utf16PrefixLength(const std::u16string& text, size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  const char16_t last = text[limit - 1];
  return last >= 0xD800 && last <= 0xDBFF ? limit - 1 : limit;
}

// Everything of a record but the name.
void putRecordHead(std::uint8_t* record, std::uint64_t size) {
  putUint32(record + 0, FD_ATTRIBUTES | FD_FILESIZE);
  putUint32(record + 36, FILE_ATTRIBUTE_NORMAL);
  putUint32(record + 64, static_cast<std::uint32_t>(size >> 32));
  putUint32(record + 68, static_cast<std::uint32_t>(size));
}

std::vector<std::uint8_t> descriptorBlock(size_t count, size_t recordSize) {
  std::vector<std::uint8_t> block(4 + recordSize * count, 0);
  putUint32(block.data(), static_cast<std::uint32_t>(count));
  return block;
}

}  // namespace

std::vector<std::uint8_t> buildFileDropList(const std::vector<std::string>& paths) {
  size_t size = dropFilesHeaderSize + 1;
  for (const std::string& path : paths) {
    size += path.size() + 1;
  }
  std::vector<std::uint8_t> block(size, 0);
  putUint32(block.data(), static_cast<std::uint32_t>(dropFilesHeaderSize));
  size_t at = dropFilesHeaderSize;
  for (const std::string& path : paths) {
    std::memcpy(block.data() + at, path.data(), path.size());
    at += path.size() + 1;
  }
  return block;
}

std::vector<std::uint8_t> buildFileGroupDescriptor(const std::vector<DescribedFile>& files) {
  std::vector<std::uint8_t> block = descriptorBlock(files.size(), fileDescriptorSize);
  for (size_t i = 0; i < files.size(); ++i) {
    std::uint8_t* record = block.data() + 4 + i * fileDescriptorSize;
    putRecordHead(record, files[i].size);
    const std::string name = utf8ToShiftJisLossy(files[i].name);
    std::memcpy(record + fileDescriptorNameOffset, name.data(),
                shiftJisPrefixLength(name, maxPathUnits - 1));
  }
  return block;
}

std::vector<std::uint8_t> buildFileGroupDescriptorW(const std::vector<DescribedFile>& files) {
  std::vector<std::uint8_t> block = descriptorBlock(files.size(), fileDescriptorWSize);
  for (size_t i = 0; i < files.size(); ++i) {
    std::uint8_t* record = block.data() + 4 + i * fileDescriptorWSize;
    putRecordHead(record, files[i].size);
    const std::u16string name = utf8ToUtf16(files[i].name);
    const size_t units = utf16PrefixLength(name, maxPathUnits - 1);
    for (size_t u = 0; u < units; ++u) {
      record[fileDescriptorNameOffset + 2 * u] = static_cast<std::uint8_t>(name[u]);
      record[fileDescriptorNameOffset + 2 * u + 1] = static_cast<std::uint8_t>(name[u] >> 8);
    }
  }
  return block;
}

}  // namespace qb::com
