#include "shell/ClipboardFormats.h"

#include <strings.h>

#include <mutex>
#include <vector>

namespace qb::com {
namespace {

constexpr std::uint16_t firstRegisteredFormat = 0xC000;

struct Registry {
  std::mutex mutex;
  std::vector<std::string> names;  // index = number - firstRegisteredFormat
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::uint16_t registerClipboardFormat(std::string_view name) {
  Registry& table = registry();
  const std::lock_guard lock(table.mutex);
  const std::string wanted(name);
  for (size_t i = 0; i < table.names.size(); ++i) {
    if (strcasecmp(table.names[i].c_str(), wanted.c_str()) == 0) {
      return static_cast<std::uint16_t>(firstRegisteredFormat + i);
    }
  }
  table.names.push_back(wanted);
  return static_cast<std::uint16_t>(firstRegisteredFormat + table.names.size() - 1);
}

std::uint16_t fileGroupDescriptorFormat() {
  static const std::uint16_t format = registerClipboardFormat("FileGroupDescriptor");
  return format;
}

std::uint16_t fileGroupDescriptorWFormat() {
  static const std::uint16_t format = registerClipboardFormat("FileGroupDescriptorW");
  return format;
}

std::uint16_t fileContentsFormat() {
  static const std::uint16_t format = registerClipboardFormat("FileContents");
  return format;
}

}  // namespace qb::com
