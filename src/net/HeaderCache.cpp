// The header cache's file form, and reading and writing it safely.
#include "net/HeaderCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool parseEntry(std::string_view line, HeaderCache::Entries& entries) {
  const std::vector<std::string_view> fields = splitFields(line);
  // The fields of a stored file's signature and of a part mail follow the
  // first eleven.
  // An eighteenth, the executable mark, came later; files without it stay good.
  if (fields.size() != 17 && fields.size() != 18) return false;
  std::string uidl;
  std::uint64_t size = 0;
  StoredFileHeaders headers;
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
  return entries.emplace(HeaderCache::Key(std::move(uidl), size), std::move(headers)).second;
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
  entries_.clear();
  if (enabled()) load();
}

const StoredFileHeaders* HeaderCache::find(const std::string& uidl, std::uint64_t size) const {
  const auto found = entries_.find(Key(uidl, size));
  return found == entries_.end() ? nullptr : &found->second;
}

const StoredFileHeaders* HeaderCache::find(const std::string& uidl) const {
  const auto found = entries_.lower_bound(Key(uidl, 0));
  if (found == entries_.end() || found->first.first != uidl) return nullptr;
  // One UIDL at two sizes names no message for sure.
  const auto next = std::next(found);
  if (next != entries_.end() && next->first.first == uidl) return nullptr;
  return &found->second;
}

void HeaderCache::replace(Entries entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);
  save();
}

void HeaderCache::discard() {
  entries_.clear();
  save();
}

std::string HeaderCache::serialize(const std::string& account, const Entries& entries) {
  std::string text(magicLine);
  text += "account " + account + "\n";
  for (const auto& [key, headers] : entries) {
    appendEscaped(text, key.first);
    text += '\t' + std::to_string(key.second) + '\t' + (headers.isStoredFile ? "1" : "0") + '\t' +
            std::to_string(headers.fileSize) + '\t' + (headers.encrypted ? "1" : "0");
    for (const std::string* value :
         {&headers.filename, &headers.messageId, &headers.date, &headers.lastUpdate,
          &headers.subject, &headers.from, &headers.fragment, &headers.fragmentName,
          &headers.fragmentLastUpdate, &headers.crypt, &headers.contentDigest, &headers.tag}) {
      text += '\t';
      appendEscaped(text, *value);
    }
    text += headers.executable ? "\t1\n" : "\t0\n";
  }
  text += trailer(text, entries.size());
  return text;
}

bool HeaderCache::parse(const std::string& text, const std::string& account, Entries& entries) {
  entries.clear();
  const std::string_view all = text;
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
    if (end == std::string_view::npos || !parseEntry(lines.substr(0, end), entries)) {
      entries.clear();
      return false;
    }
    lines.remove_prefix(end + 1);
    ++count;
  }
  if (all.substr(trailerStart) != trailer(body, count)) {
    entries.clear();
    return false;
  }
  return true;
}

void HeaderCache::load() {
  std::string text;
  if (!readPrivateFile(path_, text)) return;
  if (!parse(text, account_, entries_)) {
    logText(LogLevel::Info, textOf(Text::HeaderCacheNotUsed), path_.c_str());
    return;
  }
  logMessage(LogLevel::Debug, "Header cache: %zu mail(s) known", entries_.size());
}

void HeaderCache::save() {
  if (!enabled()) return;
  // A reader sees the old cache or the new one, never a mixture.
  ReplacingFile file;
  if (!file.open(path_) || !writeAll(file.fd(), serialize(account_, entries_)) ||
      !file.commit(0600, nullptr)) {
    logTextWithSystemError(LogLevel::Warning, textOf(Text::HeaderCacheNotWritten), path_.c_str());
  }
}

}  // namespace qb
