#include "cli/CliCommon.h"

#include <algorithm>
#include <cstdio>

namespace qb::cli {

int reportFailure(const std::string& message) {
  std::fprintf(stderr, "quillbox-cli: %s\n", message.c_str());
  return exitFailure;
}

int usageError(const std::string& detail, Text usage) {
  std::fprintf(stderr, "quillbox-cli: %s\n%s\n", detail.c_str(), textOf(usage));
  return exitUsage;
}

bool takeOption(Arguments& args, const std::string& name, std::optional<std::string>& value) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) {
    return true;
  }
  if (it + 1 == args.end()) {
    return false;
  }
  value = *(it + 1);
  args.erase(it, it + 2);
  return true;
}

bool takeFlag(Arguments& args, const std::string& name) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) {
    return false;
  }
  args.erase(it);
  return true;
}

}  // namespace qb::cli
