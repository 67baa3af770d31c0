// quillbox-cli's directory trees: upload -r, download -r and --all.
#include "cli/TreeCommands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/FileSession.h"
#include "core/AsciiCase.h"
#include "mail/SafeFileName.h"

namespace qb::cli {
namespace {

namespace fs = std::filesystem;

std::string joinName(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// A name under a prefix: the prefix itself or below it (names match
// ignoring case, as everywhere in the folder).
bool isUnder(const std::string& name, const std::string& prefix) {
  if (prefix.empty()) {
    return true;
  }
  if (name.size() < prefix.size() || !equalsNoCase(name.substr(0, prefix.size()), prefix)) {
    return false;
  }
  return name.size() == prefix.size() || name[prefix.size()] == '/';
}

}  // namespace

std::string storedPrefix(const std::string& prefix) {
  const std::string safe = makeSafeStoredName(prefix);
  return safe == "_" && makeSafeStoredName("_") != prefix ? std::string() : safe;
}

int expandUploadTree(const Arguments& operands, const std::string& prefix,
                     std::vector<TreeSource>& sources) {
  for (const std::string& operand : operands) {
    std::error_code error;
    if (!fs::is_directory(fs::status(operand, error))) {
      const std::string own = fs::path(operand).filename().string();
      sources.push_back({operand, prefix.empty() ? std::string() : joinName(prefix, own)});
      continue;
    }
    // "dir" stores dir/..., "dir/" stores the contents (rsync's rule).
    const bool contents = operand.back() == '/';
    std::string base = prefix;
    if (!contents) {
      base = joinName(prefix, fs::weakly_canonical(operand, error).filename().string());
    }
    std::vector<TreeSource> found;
    fs::recursive_directory_iterator walk(operand, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
      const fs::directory_entry& entry = *walk;
      std::error_code entryError;
      if (entry.is_symlink(entryError)) {
        std::fprintf(stderr, "%s\n",
                     formatText(Text::CliFileTreeSkipped, entry.path().c_str()).c_str());
        continue;
      }
      if (entry.is_directory(entryError)) {
        continue;
      }
      if (!entry.is_regular_file(entryError)) {
        std::fprintf(stderr, "%s\n",
                     formatText(Text::CliFileTreeSkipped, entry.path().c_str()).c_str());
        continue;
      }
      const std::string relative = entry.path().lexically_relative(operand).generic_string();
      found.push_back({entry.path().string(), makeSafeStoredName(joinName(base, relative))});
    }
    if (error) {
      return fail(Text::CliFileTreeCannotRead, operand.c_str(), error.message().c_str());
    }
    // A stable order: the same tree uploads the same way every time.
    std::sort(found.begin(), found.end(),
              [](const TreeSource& a, const TreeSource& b) { return a.storedName < b.storedName; });
    sources.insert(sources.end(), found.begin(), found.end());
  }
  return exitOk;
}

bool storedFilesUnder(FileSession& session, const Arguments& prefixes, bool all,
                      std::vector<TreeItem>& items, bool reportEmpty) {
  const auto rows = session.folder().fileRows();
  const Arguments everything = {""};
  for (const std::string& given : all ? everything : prefixes) {
    const std::string prefix = all ? std::string() : storedPrefix(given);
    const bool contents = !given.empty() && given.back() == '/';
    bool any = false;
    for (const auto& row : rows) {
      const std::string& name = row.item->fileName();
      if (!isUnder(name, prefix)) {
        continue;
      }
      const bool duplicate = std::any_of(items.begin(), items.end(), [&](const TreeItem& known) {
        return known.item.get() == row.item.get();
      });
      any = true;
      if (duplicate) {
        continue;
      }
      std::string relative = name;
      if (contents && !prefix.empty() && name.size() > prefix.size()) {
        relative = name.substr(prefix.size() + 1);
      }
      items.push_back({row.item, relative});
    }
    if (!any && !all && reportEmpty) {
      fail(Text::CliFileNothingUnder, given.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace qb::cli
