#include "mail/MailItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/DirectoryTree.h"
#include "core/Logger.h"
#include "core/RandomText.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "folder/UnsentEdits.h"
#include "mail/FileNameHeader.h"
#include "mail/HeaderWords.h"
#include "mail/SafeFileName.h"

namespace qb {
namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool laterThan(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Random letters of a Message-ID: twelve of 62 (71 bits), so that uploads of
// many processes in the same second never share one, and a confirmation
// finds only the mail it sent.
constexpr std::size_t messageIdRandomLength = 12;

}  // namespace

// --- MailBase -----------------------------------------------------------------

MailBase::MailBase(SharedText directory) : directory_(std::move(directory)) {}

MailBase::~MailBase() {
  if (deleteLocalOnRelease) {
    deleteLocal();
  } else {
    closeLocal();
  }
}

int MailBase::addRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

int MailBase::release() {
  const int count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    delete this;
  }
  return count;
}

void MailBase::setState(MailState newState) {
  if (newState != MailState::NotDownloaded) mayHaveLocalCopy_ = true;
  state_.store(newState);
}

int MailBase::getImageIndex() const { return 0; }

std::string MailBase::joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.empty()) {
    return {};
  }
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

void MailBase::readRange(std::string path, std::uint64_t offset, std::uint64_t length) {
  if (!range_) range_ = std::make_unique<Range>();
  range_->path = std::move(path);
  range_->offset = offset;
  range_->length = length;
}

void MailBase::setLocalName(std::string name) {
  fileName_ = std::move(name);
  fullPath_ = joinPath(directory_, fileName_);
}

bool MailBase::openLocal(bool forWriting) {
  if (forWriting) {
    mayHaveLocalCopy_ = true;
    deleteLocal();
  } else {
    closeLocal();
  }
  const bool ranged = !forWriting && range_ && !range_->path.empty();
  const std::string& path = ranged ? range_->path : fullPath_;
  if (path.empty()) {
    logText(LogLevel::Error, textOf(Text::EmptyFullPath), directory_.c_str(), fileName_.c_str());
    return false;
  }
  logMessage(LogLevel::Debug, "Open file %s for %s", fileName_.c_str(),
             forWriting ? "write" : "read");
  // A name with a path gets its directories below the working directory.
  if (forWriting && !makeParentDirectories(directory_, fileName_, 0700)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToOpenFile), path.c_str(),
                           textOf(Text::OpenModeWrite));
    return false;
  }
  // Writing makes a new file and never follows a link planted under the name.
  const int fd =
      forWriting ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToOpenFile), path.c_str(),
                           textOf(forWriting ? Text::OpenModeWrite : Text::OpenModeRead));
    return false;
  }
  localFile_.reset(fd);
  if (!forWriting) {
    struct stat info {};
    if (fstat(fd, &info) == 0) {
      size = static_cast<std::uint64_t>(info.st_size);
    }
  }
  if (ranged) {
    const std::uint64_t whole = size;
    Range& range = *range_;
    range.left = range.offset >= whole ? 0 : std::min(range.length, whole - range.offset);
    size = range.left;
    if (lseek(fd, static_cast<off_t>(range.offset), SEEK_SET) < 0) {
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToReadFile), path.c_str());
      closeLocal();
      return false;
    }
  }
  return true;
}

void MailBase::closeLocal() { localFile_.reset(); }

void MailBase::deleteLocal() {
  closeLocal();
  struct stat info {};
  if (!mayHaveLocalCopy_ || fullPath_.empty() || lstat(fullPath_.c_str(), &info) != 0) {
    return;
  }
  if (!unsentEditsJournal.empty() && UnsentEdits(unsentEditsJournal).isPending(fullPath_)) {
    logMessage(LogLevel::Debug, "%s is kept: its changes are not on the server yet",
               fullPath_.c_str());
    return;
  }
  if (unlink(fullPath_.c_str()) != 0 && errno != ENOENT) {
    logWithSystemError(LogLevel::Debug, "Cannot delete %s", fullPath_.c_str());
  }
}

bool MailBase::writeLocal(const void* bytes, size_t count) {
  if (!localFile_.valid()) {
    logText(LogLevel::Error, textOf(Text::FileNotOpened));
    return false;
  }
  if (!writeAll(localFile_.get(), std::string_view(static_cast<const char*>(bytes), count))) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToWriteFile), fullPath_.c_str());
    return false;
  }
  return true;
}

ssize_t MailBase::readLocal(void* buffer, size_t count) {
  if (!localFile_.valid()) {
    logText(LogLevel::Error, textOf(Text::FileNotOpened));
    return -1;
  }
  const bool ranged = range_ && !range_->path.empty();
  if (ranged) {
    count = static_cast<size_t>(std::min<std::uint64_t>(count, range_->left));
    if (count == 0) {
      return 0;
    }
  }
  for (;;) {
    const ssize_t got = read(localFile_.get(), buffer, count);
    if (got >= 0) {
      if (ranged)
        range_->left -= std::min<std::uint64_t>(range_->left, static_cast<std::uint64_t>(got));
      return got;
    }
    if (errno != EINTR) {
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToReadFile), fullPath_.c_str());
      return -1;
    }
  }
}

bool MailBase::localWriteTime(timespec& time) const {
  struct stat info {};
  if (!localFile_.valid() || fstat(localFile_.get(), &info) != 0) {
    return false;
  }
  time = info.st_mtim;
  return true;
}

void MailBase::setFrom(std::string_view headerText) {
  from_ = headerText;
  decodeHeaderWords(from_);
}

// --- MailFile -----------------------------------------------------------------

MailFile::MailFile(SharedText directory) : MailBase(std::move(directory)) {}

MailFile::MailFile(SharedText directory, std::string_view fileName)
    : MailBase(std::move(directory)) {
  setFileName(fileName);
}

MailFile::~MailFile() = default;

void MailFile::setFileName(std::string_view name) {
  setLocalName(makeSafeStoredName(name));
  logMessage(LogLevel::Debug2, "Filename set to : %s", fileName().c_str());
  encodeFileName();
  logMessage(LogLevel::Debug2, "Encoded filename : %s", encodedFileName_.c_str());
}

void MailFile::setEncodedFileName(std::string_view headerText) {
  const std::string decoded = fileNameFromHeaderForm(headerText);
  std::string safe = makeSafeStoredName(decoded);
  const bool changed = safe != decoded;
  setLocalName(std::move(safe));
  if (changed) {
    encodeFileName();
  } else {
    encodedFileName_ = headerText;
  }
  logMessage(LogLevel::Debug2, "Encoded filename : %s", encodedFileName_.c_str());
  logMessage(LogLevel::Debug2, "Decoded filename : %s", fileName().c_str());
}

void MailFile::encodeFileName() { encodedFileName_ = fileNameHeaderForm(fileName()); }

void MailFile::setState(MailState newState) {
  MailBase::setState(newState);
  if (newState != MailState::Downloaded) {
    return;
  }
  closeLocal();
  if (!openLocal(false)) {
    return;
  }
  if (!localWriteTime(lastWriteTime_)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToGetLastUpdate),
                           fileName().c_str());
  }
  closeLocal();
}

std::optional<bool> MailFile::writtenSinceNoted() const {
  if (state() != MailState::Downloaded) {
    return false;
  }
  // By its path: the copy's descriptor belongs to the thread that holds the row.
  struct stat info {};
  if (::stat(fullPath().c_str(), &info) != 0) {
    return std::nullopt;
  }
  return !sameTime(lastWriteTime_, info.st_mtim);
}

bool MailFile::hasChanged() {
  if (state() != MailState::Downloaded) {
    return false;
  }
  if (isLocalOpen()) {
    logText(LogLevel::Notice, textOf(Text::CannotCheckOpenFile), fileName().c_str());
    return false;
  }
  if (!openLocal(false)) {
    return false;
  }
  timespec now{};
  const bool read = localWriteTime(now);
  closeLocal();
  if (!read) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToGetLastUpdate),
                           fileName().c_str());
    return false;
  }
  if (sameTime(lastWriteTime_, now)) {
    return false;
  }
  if (laterThan(lastWriteTime_, now)) {
    logText(LogLevel::Warning, textOf(Text::LastUpdateRewound), fileName().c_str());
  }
  lastWriteTime_ = now;
  return true;
}

void MailFile::generateMessageId(std::string_view userName, std::string_view pop3Server) {
  std::string user(userName);
  for (char& c : user) {
    if (c == '@') {
      c = '.';
    }
  }
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const std::string letters = randomCharacters(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", messageIdRandomLength);
  messageId =
      formatString("<%04d%02d%02d.%02d%02d%02d.%s@%s.%.*s>", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, letters.c_str(),
                   user.c_str(), static_cast<int>(pop3Server.size()), pop3Server.data());
}

const std::string& MailFile::noName() {
  static const std::string none;
  return none;
}

void MailFile::setRenameTarget(std::string_view name) {
  if (!renamed_) renamed_ = std::make_unique<RenameTarget>();
  renamed_->fileName = makeSafeStoredName(name);
  renamed_->fullPath = joinPath(directory(), renamed_->fileName);
}

void MailFile::swapNames() {
  if (!renamed_) renamed_ = std::make_unique<RenameTarget>();
  std::string oldName = fileName();
  setLocalName(std::move(renamed_->fileName));
  renamed_->fileName = std::move(oldName);
  renamed_->fullPath = joinPath(directory(), renamed_->fileName);
  encodeFileName();
}

void MailFile::clearRenameTarget() { renamed_.reset(); }

// --- Eml ----------------------------------------------------------------------

Eml::Eml(SharedText directory) : MailBase(std::move(directory)) {}

Eml::~Eml() = default;

void Eml::setSubject(std::string_view headerText) {
  subject_ = headerText;
  decodeHeaderWords(subject_);
}

void Eml::makeTempFileName() {
  std::string name = randomCharacters("abcdefghijklmnopqrstuvwxyz0123456789", 10) + ".eml";
  logMessage(LogLevel::Debug, "E-mail temporary file name %s", name.c_str());
  setLocalName(std::move(name));
}

}  // namespace qb
