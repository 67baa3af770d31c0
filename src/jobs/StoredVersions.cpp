/*
 * Turns the own files of a listing into a per-name record of the newest version, and works out
 * which stored mails a replace removes. The record is a map from lower-case name to version key,
 * loaded by use, which has to come before mark for a remembered file to count. A listing passes
 * through mark, which updates the map, flags the older files and writes the map back if it
 * changed. Both mark and supersededVersions rest on versionKey, whose text sorts in time order.
 */
#include "jobs/StoredVersions.h"

#include <cstdio>
#include <set>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "net/FileSets.h"
#include "net/HeaderCache.h"

namespace qb {
namespace {

// Must open the file exactly, or parse gives an empty map. Changing it therefore discards what
// earlier files remember.
constexpr const char* fileTitle = "quillbox newest versions 1\n";

// Only A to Z change, whatever the locale, so the bytes of a UTF-8 letter pass through as they
// are.
std::string lowerName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A name in the file: hex, so that no byte of it ends a line.
std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : text) {
    // The cast keeps bytes from 128 up from becoming a negative index: byte 0xC3 gives "c3".
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// On false, text may already hold the pairs read before the bad one, so it must not be used.
bool fromHex(const std::string& hex, std::string& text) {
  if (hex.size() % 2 != 0) return false;
  text.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return false;
    text += static_cast<char>(value);
  }
  return true;
}

}  // namespace

std::string versionKey(const MailFile& file) {
  const SystemTime& t = file.date;
  char stamp[32];
  // Zero padding makes plain string comparison follow time: 5 March 2024, 09:07:02 gives
  // "20240305090702", which sorts before "20241101000000". supersededVersions relies on these 14
  // digits coming first.
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", unsigned{t.year},
                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second});
  return std::string(stamp) + " " + file.messageId;
}

void NewestVersions::use(const std::string& path) {
  if (loaded_ && path == path_) return;
  path_ = path;
  loaded_ = true;
  newest_.clear();
  std::string text;
  // A file that can't be read leaves the map empty, and the next listing fills it again.
  if (!path_.empty() && readPrivateFile(path_, text)) newest_ = parse(text);
}

std::string NewestVersions::serialize(const std::map<std::string, std::string>& newest) {
  std::string text = fileTitle;
  // Hex holds neither a space nor a line end, so the first space always parts name from key:
  // "a.txt" is written as "612e747874".
  for (const auto& [name, key] : newest) text += hexOf(name) + " " + hexOf(key) + "\n";
  return text;
}

std::map<std::string, std::string> NewestVersions::parse(const std::string& text) {
  std::map<std::string, std::string> newest;
  if (text.rfind(fileTitle, 0) != 0) return newest;
  size_t at = std::string(fileTitle).size();
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short: not used
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t space = line.find(' ');
    std::string name;
    std::string key;
    if (space != std::string::npos && fromHex(line.substr(0, space), name) &&
        fromHex(line.substr(space + 1), key)) {
      newest[name] = key;
    }
  }
  return newest;
}

void NewestVersions::save() const {
  if (path_.empty()) return;
  ReplacingFile file;
  // A failed step skips the rest and costs only a warning; the map in memory stays in use.
  if (!file.open(path_) || !writeAll(file.fd(), serialize(newest_)) ||
      !file.commit(0600, nullptr)) {
    logTextWithSystemError(LogLevel::Warning, textOf(Text::HeaderCacheNotWritten), path_.c_str());
  }
}

void NewestVersions::mark(const std::vector<MailRef<MailFile>>& files) {
  bool changed = false;
  for (const auto& file : files) {
    if (file->origin != FileOrigin::Own || file->date.isZero()) continue;
    // A name not seen before starts with an empty key, which any real key exceeds, so its first
    // dated version is recorded.
    std::string& newest = newest_[lowerName(file->fileName())];
    const std::string key = versionKey(*file);
    if (key > newest) {
      newest = key;
      changed = true;
    }
  }
  std::set<std::string> standing;  // names a current version stands for
  for (const auto& file : files) {
    if (file->origin != FileOrigin::Own) continue;
    const auto found = newest_.find(lowerName(file->fileName()));
    // Needs the loop above to have finished, since the newest version may come last in the
    // listing. A file with no date never becomes the newest, but its zero stamp sorts below any
    // dated version of its name.
    file->olderVersion = found != newest_.end() && versionKey(*file) < found->second;
    if (!file->olderVersion) standing.insert(lowerName(file->fileName()));
  }
  std::set<std::string> warned;
  for (const auto& file : files) {
    const std::string name = lowerName(file->fileName());
    // Inserting into warned limits this to one warning per name, however many older versions are
    // listed.
    if (file->olderVersion && standing.count(name) == 0 && warned.insert(name).second) {
      logText(LogLevel::Warning, textOf(Text::JobOnlyAnOlderVersion), file->fileName().c_str());
    }
  }
  if (changed) save();
}

std::vector<std::string> supersededVersions(const MailFile& item, const std::string& name,
                                            const std::vector<FileRow>& rows, bool everyOwnVersion,
                                            int& keptNewer) {
  std::vector<std::string> uidls = storedUidls(item);
  // Set before the early return, so the caller can read it for a foreign item too.
  keptNewer = 0;
  if (item.origin == FileOrigin::Foreign) return {};
  const std::string itemKey = versionKey(item);
  for (const FileRow& row : rows) {
    MailFile& other = *row.item;
    if (&other == &item || other.origin != FileOrigin::Own || other.uidl.empty() ||
        !equalsNoCase(other.fileName(), name)) {
      continue;
    }
    // Later by its Date: a change made elsewhere meanwhile, unless the user
    // asked for every version to go.
    if (!everyOwnVersion && versionKey(other).substr(0, 14) > itemKey.substr(0, 14)) {
      // Only the dates are compared: a version one second later than the item is kept and counted,
      // while one of the same second is superseded whatever its Message-ID.
      ++keptNewer;
      continue;
    }
    if (row.inProgress) continue;
    // Its row goes with the next listing; the local path is the item's.
    other.deleteLocalOnRelease = false;
    for (std::string& uidl : storedUidls(other)) uidls.push_back(std::move(uidl));
  }
  return uidls;
}

}  // namespace qb
