// The header cache's file form, and reading and writing it safely.
#include "net/HeaderCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "net/Digest.h"

namespace qb {
namespace {

constexpr std::string_view magicLine = "Quillbox header cache 2\n";
// Far beyond any real mailbox's headers; a larger file is not read.
constexpr off_t largestFile = off_t{256} << 20;

// Fields are separated by tabs and entries by line ends, so those (and the
// escape character) are escaped inside a value.
void appendEscaped(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

bool unescape(std::string_view field, std::string& value) {
  value.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      value += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        value += '\\';
        break;
      case 't':
        value += '\t';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

// One entry's line, without its line end.
bool parseLine(std::string_view line, std::string& uidl, std::uint64_t& size,
               StoredFileHeaders& headers) {
  const std::vector<std::string_view> fields = splitFields(line);
  // The fields of a stored file's signature and of a part mail follow the
  // first eleven.
  // An eighteenth, the executable mark, came later; files without it stay good.
  if (fields.size() != 17 && fields.size() != 18) return false;
  headers = StoredFileHeaders();
  if (!unescape(fields[0], uidl) || uidl.empty() || !parseNumber(fields[1], size) ||
      (fields[2] != "0" && fields[2] != "1") || !parseNumber(fields[3], headers.fileSize) ||
      (fields[4] != "0" && fields[4] != "1")) {
    return false;
  }
  headers.isStoredFile = fields[2] == "1";
  headers.encrypted = fields[4] == "1";
  if (fields.size() == 18 && fields[17] != "0" && fields[17] != "1") return false;
  headers.executable = fields.size() == 18 && fields[17] == "1";
  std::string* const texts[] = {
      &headers.filename,   &headers.messageId,     &headers.date,
      &headers.lastUpdate, &headers.subject,       &headers.from,
      &headers.fragment,   &headers.fragmentName,  &headers.fragmentLastUpdate,
      &headers.crypt,      &headers.contentDigest, &headers.tag};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (!unescape(fields[5 + i], *texts[i])) return false;
  }
  return true;
}

void appendLine(std::string& text, std::string_view uidl, std::uint64_t size,
                const StoredFileHeaders& headers) {
  appendEscaped(text, uidl);
  text += '\t';
  text += std::to_string(size);
  text += headers.isStoredFile ? "\t1\t" : "\t0\t";
  text += std::to_string(headers.fileSize);
  text += headers.encrypted ? "\t1" : "\t0";
  for (const std::string* value :
       {&headers.filename, &headers.messageId, &headers.date, &headers.lastUpdate, &headers.subject,
        &headers.from, &headers.fragment, &headers.fragmentName, &headers.fragmentLastUpdate,
        &headers.crypt, &headers.contentDigest, &headers.tag}) {
    text += '\t';
    appendEscaped(text, *value);
  }
  text += headers.executable ? "\t1" : "\t0";
}

// A line's key as written: the escaped UIDL and the size (checked on load).
std::string_view uidlField(std::string_view line) { return line.substr(0, line.find('\t')); }
std::uint64_t sizeField(std::string_view line) {
  const size_t start = line.find('\t') + 1;
  std::uint64_t size = 0;
  std::from_chars(line.data() + start, line.data() + line.size(), size);
  return size;
}
bool keyLess(std::string_view a, std::string_view b) {
  const std::string_view uidlA = uidlField(a), uidlB = uidlField(b);
  if (uidlA != uidlB) return uidlA < uidlB;
  return sizeField(a) < sizeField(b);
}

// What the file says it holds: "end <count> <md5 of everything before>".
std::string trailer(std::string_view body, size_t count) {
  return "end " + std::to_string(count) + " " + digestHex(computeMd5(body)) + "\n";
}

bool readPrivateFile(const std::string& path, std::string& text) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      logMessage(LogLevel::Debug, "Header cache %s cannot be opened: %s", path.c_str(),
                 std::strerror(errno));
    }
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0 || info.st_size > largestFile) {
    logMessage(LogLevel::Debug, "Header cache %s is not a private file of this user", path.c_str());
    return false;
  }
  text.resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::string HeaderCache::accountKey(const std::string& server, int port, const std::string& user) {
  // A digest: the file need not repeat the account's names.
  return digestHex(computeMd5(server + '\n' + std::to_string(port) + '\n' + user));
}

void HeaderCache::use(const std::string& path, const std::string& account) {
  if (path == path_ && account == account_) return;
  path_ = path;
  account_ = account;
  lines_.clear();
  if (enabled()) load();
}

std::optional<size_t> HeaderCache::find(std::string_view uidl, std::uint64_t size) const {
  std::string line;
  appendEscaped(line, uidl);
  line += '\t';
  line += std::to_string(size);
  const auto found = std::lower_bound(
      lines_.begin(), lines_.end(), line,
      [](const Line& entry, const std::string& key) { return keyLess(entry.text, key); });
  if (found == lines_.end() || uidlField(found->text) != uidlField(line) ||
      sizeField(found->text) != size) {
    return std::nullopt;
  }
  return static_cast<size_t>(found - lines_.begin());
}

StoredFileHeaders HeaderCache::headersAt(size_t place) const {
  std::string uidl;
  std::uint64_t size = 0;
  StoredFileHeaders headers;
  parseLine(lines_.at(place).text, uidl, size, headers);  // checked when it was loaded
  return headers;
}

std::optional<StoredFileHeaders> HeaderCache::listedFromCache(std::string_view uidl) const {
  std::string key;
  appendEscaped(key, uidl);
  const auto found = std::lower_bound(
      lines_.begin(), lines_.end(), key,
      [](const Line& entry, const std::string& k) { return uidlField(entry.text) < k; });
  // A listing keeps no UIDL twice (a listing that named one twice cached neither).
  if (found == lines_.end() || uidlField(found->text) != key || !found->listedFromCache) {
    return std::nullopt;
  }
  return headersAt(static_cast<size_t>(found - lines_.begin()));
}

std::optional<StoredFileHeaders> HeaderCache::headersOf(std::string_view uidl) const {
  std::string key;
  appendEscaped(key, uidl);
  const auto found = std::lower_bound(
      lines_.begin(), lines_.end(), key,
      [](const Line& entry, const std::string& k) { return uidlField(entry.text) < k; });
  if (found == lines_.end() || uidlField(found->text) != key) return std::nullopt;
  // One UIDL at two sizes names no message for sure.
  if (const auto next = std::next(found); next != lines_.end() && uidlField(next->text) == key) {
    return std::nullopt;
  }
  return headersAt(static_cast<size_t>(found - lines_.begin()));
}

void HeaderCache::Listing::add(std::string_view uidl, std::uint64_t size,
                               const StoredFileHeaders& headers) {
  if (!cache_.enabled()) return;
  // Made in one buffer, kept at its length (appending would leave each line
  // up to twice the room it needs).
  scratch_.clear();
  appendLine(scratch_, uidl, size, headers);
  added_.emplace_back(scratch_);
}

void HeaderCache::Listing::commit() {
  std::vector<Line>& old = cache_.lines_;
  if (!cache_.enabled()) {
    old.clear();
    return;
  }
  bool changed = !added_.empty() || kept_.size() != old.size();
  std::vector<Line> next;
  next.reserve(kept_.size() + added_.size());
  std::vector<bool> taken(old.size());
  for (const size_t place : kept_) {
    if (place >= old.size() || taken[place]) {
      changed = true;
      continue;
    }
    taken[place] = true;
    next.push_back({std::move(old[place].text), true});
  }
  for (std::string& line : added_) next.push_back({std::move(line), false});
  added_.clear();
  kept_.clear();
  if (!sortLines(next)) changed = true;
  old = std::move(next);
  if (changed) cache_.save();
}

void HeaderCache::replace(const Entries& entries) {
  std::vector<Line> next;
  next.reserve(entries.size());
  std::string line;
  for (const auto& [key, headers] : entries) {
    line.clear();
    appendLine(line, key.first, key.second, headers);
    next.push_back({line, false});
  }
  sortLines(next);
  const bool same = std::equal(next.begin(), next.end(), lines_.begin(), lines_.end(),
                               [](const Line& a, const Line& b) { return a.text == b.text; });
  lines_ = std::move(next);
  if (!same) save();
}

void HeaderCache::discard() {
  lines_.clear();
  save();
}

HeaderCache::Entries HeaderCache::entries() const {
  Entries entries;
  for (const Line& line : lines_) {
    std::string uidl;
    std::uint64_t size = 0;
    StoredFileHeaders headers;
    if (parseLine(line.text, uidl, size, headers)) {
      entries.emplace(Key(std::move(uidl), size), std::move(headers));
    }
  }
  return entries;
}

bool HeaderCache::sortLines(std::vector<Line>& lines) {
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return keyLess(a.text, b.text); });
  const auto sameKey = [](const Line& a, const Line& b) {
    return !keyLess(a.text, b.text) && !keyLess(b.text, a.text);
  };
  const auto end = std::unique(lines.begin(), lines.end(), sameKey);
  const bool unique = end == lines.end();
  lines.erase(end, lines.end());
  return unique;
}

std::string HeaderCache::serialize(const std::string& account, const Entries& entries) {
  std::string text(magicLine);
  text += "account " + account + "\n";
  for (const auto& [key, headers] : entries) {
    appendLine(text, key.first, key.second, headers);
    text += '\n';
  }
  text += trailer(text, entries.size());
  return text;
}

namespace {

// Calls `each` for every entry line of a complete cache for `account`;
// false (after some calls, perhaps) when the text is not one.
template <typename Each>
bool forEachLine(std::string_view all, const std::string& account, Each each) {
  const std::string accountLine = "account " + account + "\n";
  if (!all.starts_with(magicLine) || !all.substr(magicLine.size()).starts_with(accountLine)) {
    return false;
  }
  // The trailer is the last line; the body before it must match its digest.
  if (all.size() < 2 || all.back() != '\n') return false;
  const size_t trailerStart = all.rfind('\n', all.size() - 2) + 1;
  const std::string_view body = all.substr(0, trailerStart);
  std::string_view lines = body.substr(magicLine.size() + accountLine.size());
  size_t count = 0;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    if (end == std::string_view::npos || !each(lines.substr(0, end))) return false;
    lines.remove_prefix(end + 1);
    ++count;
  }
  return all.substr(trailerStart) == trailer(body, count);
}

}  // namespace

bool HeaderCache::parse(const std::string& text, const std::string& account, Entries& entries) {
  entries.clear();
  const bool whole = forEachLine(text, account, [&](std::string_view line) {
    std::string uidl;
    std::uint64_t size = 0;
    StoredFileHeaders headers;
    return parseLine(line, uidl, size, headers) &&
           entries.emplace(Key(std::move(uidl), size), std::move(headers)).second;
  });
  if (!whole) entries.clear();
  return whole;
}

void HeaderCache::load() {
  std::string text;
  if (!readPrivateFile(path_, text)) return;
  std::string uidl;
  StoredFileHeaders headers;
  const bool whole = forEachLine(text, account_, [&](std::string_view line) {
    std::uint64_t size = 0;
    if (!parseLine(line, uidl, size, headers)) return false;
    lines_.push_back({std::string(line), false});
    return true;
  });
  text = std::string();
  if (!whole || !sortLines(lines_)) {
    lines_.clear();
    logText(LogLevel::Info, textOf(Text::HeaderCacheNotUsed), path_.c_str());
    return;
  }
  logMessage(LogLevel::Debug, "Header cache: %zu mail(s) known", lines_.size());
}

void HeaderCache::save() {
  if (!enabled()) return;
  // A reader sees the old cache or the new one, never a mixture. Written in
  // pieces: the file form is never whole in memory beside the lines.
  ReplacingFile file;
  bool written = file.open(path_);
  Md5 digest;
  std::string piece(magicLine);
  piece += "account " + account_ + "\n";
  const auto flush = [&] {
    digest.update(piece);
    written = written && writeAll(file.fd(), piece);
    piece.clear();
  };
  for (const Line& line : lines_) {
    piece += line.text;
    piece += '\n';
    if (piece.size() >= 256 * 1024) flush();
  }
  flush();
  piece = "end " + std::to_string(lines_.size()) + " " + digestHex(digest.finish()) + "\n";
  written = written && writeAll(file.fd(), piece);
  if (!written || !file.commit(0600, nullptr)) {
    logTextWithSystemError(LogLevel::Warning, textOf(Text::HeaderCacheNotWritten), path_.c_str());
  }
}

}  // namespace qb
