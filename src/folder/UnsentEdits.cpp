/*
 * Keeps a text journal of copies with unsent changes: a header line, then six tab-separated fields
 * per entry. note(), sent() and forget() hand a callback to update(), which holds an exclusive
 * lock while it reads the entries, lets the callback edit them and writes them back. An entry
 * counts while its file's last-write time differs from the stored one; writeEntries drops the
 * others. pending() reads under a shared lock and applies the same test without writing.
 */
#include "folder/UnsentEdits.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"

namespace qb {
namespace {

constexpr const char* journalHeader = "quillbox unsent edits 1";

// Fields are tab-separated; a field's own tabs, line ends, other control
// characters and "%" are written as "%XX".
std::string escaped(const std::string& field) {
  std::string out;
  for (const char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // "%" is escaped too, so that decoding is unambiguous; bytes from 0x80 up, as in UTF-8 names,
    // pass unchanged. A tab becomes "%09" and "5%" becomes "5%25".
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

bool unescaped(const std::string& field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Two hex digits must follow: in "%4" i + 2 is 2, the size, so the field is refused, while
    // "%41" gives "A".
    if (i + 2 >= field.size() || !std::isxdigit(static_cast<unsigned char>(field[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
      return false;
    }
    out += static_cast<char>(std::strtol(field.substr(i + 1, 2).c_str(), nullptr, 16));
    i += 2;
  }
  return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) {
      return fields;
    }
    start = tab + 1;
  }
}

bool parseNumber(const std::string& text, long long& value) {
  // For an empty text strtoll would leave end at the terminator, and the field would pass as 0.
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A copy the journal may name: an absolute path below the journal's own
// directory, with no step back out of it.
bool insideAccount(const std::string& journal, const std::string& copy) {
  // The closing slash keeps siblings out: for "/t/acc/unsent-edits" the base is "/t/acc/", which
  // "/t/acc2/file/a" does not start with. An empty journal path gives just "/", and nothing
  // passes.
  const std::string base = directoryOf(journal) + "/";
  return base.size() > 1 && copy.compare(0, base.size(), base) == 0 &&
         copy.find("/../") == std::string::npos && copy.find("/./") == std::string::npos &&
         copy.find("//") == std::string::npos;
}

// Holds the journal's lock while it lives; false from held() when the lock
// file cannot be had (no account directory).
class JournalLock {
 public:
  // The lock has a file of its own because writeEntries unlinks or replaces the journal, and a
  // lock on the old file would not stop a process that opens the new one.
  JournalLock(const std::string& journal, int operation)
      : fd_(::open((journal + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_.valid()) {
      while (::flock(fd_.get(), operation) != 0) {
        if (errno != EINTR) {
          fd_.reset();
          break;
        }
      }
    }
  }
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// The entries as written; damaged lines are logged and left out.
std::vector<UnsentEdit> readEntries(const std::string& journal) {
  std::vector<UnsentEdit> entries;
  std::FILE* file = std::fopen(journal.c_str(), "re");
  if (file == nullptr) {
    return entries;
  }
  std::string content;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    content.append(buffer, got);
  }
  std::fclose(file);
  int number = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      end = content.size();
    }
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    ++number;
    if (number == 1) {
      if (line != journalHeader) {
        logText(LogLevel::Warning, textOf(Text::UnsentEditsDamaged), journal.c_str(), number);
        return {};
      }
      continue;
    }
    const std::vector<std::string> fields = splitTabs(line);
    UnsentEdit entry;
    long long seconds = 0;
    long long nanoseconds = 0;
    long long noted = 0;
    // The path is tested after decoding, in the form the file calls will use. An empty uidl is
    // accepted, an empty name is not.
    if (fields.size() != 6 || !parseNumber(fields[0], seconds) ||
        !parseNumber(fields[1], nanoseconds) || nanoseconds < 0 || nanoseconds > 999999999 ||
        !parseNumber(fields[2], noted) || !unescaped(fields[3], entry.uidl) ||
        !unescaped(fields[4], entry.name) || !unescaped(fields[5], entry.path) ||
        !insideAccount(journal, entry.path) || entry.name.empty()) {
      logText(LogLevel::Warning, textOf(Text::UnsentEditsDamaged), journal.c_str(), number);
      continue;
    }
    entry.storedTime.tv_sec = static_cast<time_t>(seconds);
    entry.storedTime.tv_nsec = static_cast<long>(nanoseconds);
    entry.noted = noted;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool stillChanged(const UnsentEdit& entry) {
  // A copy that is gone, or is no longer a regular file of this user, counts as unchanged. A
  // differing time counts as a change even when it is earlier than the stored one.
  timespec now{};
  return regularFileTime(entry.path, now) && !sameTime(now, entry.storedTime);
}

// Rewrites the journal with the entries that still hold changes; no file
// when none does.
void writeEntries(const std::string& journal, const std::vector<UnsentEdit>& entries) {
  std::string content = std::string(journalHeader) + "\n";
  int kept = 0;
  for (const UnsentEdit& entry : entries) {
    if (!stillChanged(entry)) {
      continue;
    }
    ++kept;
    content += std::to_string(entry.storedTime.tv_sec) + "\t" +
               std::to_string(entry.storedTime.tv_nsec) + "\t" + std::to_string(entry.noted) +
               "\t" + escaped(entry.uidl) + "\t" + escaped(entry.name) + "\t" +
               escaped(entry.path) + "\n";
  }
  if (kept == 0) {
    if (::unlink(journal.c_str()) != 0 && errno != ENOENT) {
      logTextWithSystemError(LogLevel::Error, textOf(Text::UnsentEditsNotWritten), journal.c_str());
    }
    return;
  }
  ReplacingFile file;
  if (!file.open(journal) || !writeAll(file.fd(), content) || !file.commit(0600, nullptr)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::UnsentEditsNotWritten), journal.c_str());
  }
}

// Reads, changes and writes the journal under its lock.
void update(const std::string& journal,
            const std::function<void(std::vector<UnsentEdit>&)>& change) {
  if (journal.empty()) {
    return;
  }
  // Held until update() returns, so no other process can write between the read and the write and
  // lose an entry. The change must not call pending() or update() for this journal: flock would
  // make it wait for this very lock.
  const JournalLock lock(journal, LOCK_EX);
  if (!lock.held()) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::UnsentEditsNotWritten), journal.c_str());
    return;
  }
  std::vector<UnsentEdit> entries = readEntries(journal);
  change(entries);
  writeEntries(journal, entries);
}

}  // namespace

// lstat looks at a link itself, which then fails the regular-file test. On false, time keeps its
// old value.
bool regularFileTime(const std::string& path, timespec& time) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return false;
  }
  time = info.st_mtim;
  return true;
}

std::string UnsentEdits::pathFor(const std::string& accountDirectory) {
  return accountDirectory + "/unsent-edits";
}

std::vector<UnsentEdit> UnsentEdits::pending() const {
  std::vector<UnsentEdit> result;
  if (!enabled()) {
    return result;
  }
  std::vector<UnsentEdit> entries;
  {
    const JournalLock lock(path_, LOCK_SH);
    if (!lock.held()) {
      return result;
    }
    entries = readEntries(path_);
  }
  for (UnsentEdit& entry : entries) {
    if (stillChanged(entry)) {
      result.push_back(std::move(entry));
    }
  }
  return result;
}

bool UnsentEdits::isPending(const std::string& copyPath) const {
  if (!enabled()) {
    return false;
  }
  for (const UnsentEdit& entry : pending()) {
    if (entry.path == copyPath) {
      return true;
    }
  }
  return false;
}

void UnsentEdits::note(const UnsentEdit& edit) {
  // readEntries would reject such a path as damaged, so it is not written at all. This also ends
  // the call when there is no journal.
  if (!insideAccount(path_, edit.path)) {
    return;
  }
  update(path_, [&](std::vector<UnsentEdit>& entries) {
    for (const UnsentEdit& entry : entries) {
      // With a stored time of 100, a copy saved at 200 and again at 300 keeps its entry with 100,
      // so the version the changes start from is not lost.
      if (entry.path == edit.path && stillChanged(entry)) {
        return;
      }
    }
    std::erase_if(entries, [&](const UnsentEdit& entry) { return entry.path == edit.path; });
    logMessage(LogLevel::Debug, "Changes of %s noted as not yet uploaded", edit.path.c_str());
    entries.push_back(edit);
  });
}

// Nothing is removed here: writeEntries does that by the new stored time. After a send at 200, a
// copy still at 200 loses its entry, and one saved at 250 keeps it with the new uidl. A copy
// without an entry gets none.
void UnsentEdits::sent(const std::string& copyPath, const timespec& sentTime,
                       const std::string& uidl) {
  update(path_, [&](std::vector<UnsentEdit>& entries) {
    for (UnsentEdit& entry : entries) {
      if (entry.path == copyPath) {
        // A copy changed again since it was sent keeps its entry.
        entry.storedTime = sentTime;
        entry.uidl = uidl;
      }
    }
  });
}

// Unlike sent(), this drops the entry even while the copy's time still differs.
void UnsentEdits::forget(const std::string& copyPath) {
  update(path_, [&](std::vector<UnsentEdit>& entries) {
    std::erase_if(entries, [&](const UnsentEdit& entry) { return entry.path == copyPath; });
  });
}

}  // namespace qb
