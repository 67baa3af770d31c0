#include "jobs/UploadJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/DirectoryTree.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobOwner.h"
#include "jobs/Pop3Jobs.h"
#include "mail/MailDate.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"
#include "mail/StoredFileWriter.h"
#include "net/Errors.h"
#include "net/FileSets.h"
#include "net/SmtpConnection.h"

namespace qb {

std::string uploadNameOf(const std::string& sourcePath, const std::string& storedName) {
  struct stat attributes {};
  if (::stat(sourcePath.c_str(), &attributes) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobCannotRetrieveAttributes),
                           sourcePath.c_str());
    return {};
  }
  if (S_ISDIR(attributes.st_mode)) {
    logText(LogLevel::Notice, textOf(Text::JobIsDirectory), sourcePath.c_str());
    return {};
  }
  if (!storedName.empty()) {
    return makeSafeStoredName(storedName);
  }
  return makeSafeFileName(std::filesystem::path(sourcePath).filename().string());
}

bool copyToWorkingDirectory(const std::string& sourcePath, MailFile& item) {
  const std::string& localPath = item.fullPath();
  struct stat attributes {};
  item.executable = ::stat(sourcePath.c_str(), &attributes) == 0 && (attributes.st_mode & S_IXUSR);
  // Beside the local path and renamed over it: never through a link planted
  // there, and an old copy stays whole until the new one is. The copy keeps
  // the source's last-write time, which the mail carries as X-QB-LastUpdate;
  // it is the user's to read and write whatever the source's mode.
  if (!makeParentDirectories(item.directory(), item.fileName(), 0700) ||
      !copyFileReplacing(sourcePath, localPath, 0600)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyToWorkingDirectory),
                           sourcePath.c_str(), localPath.c_str());
    return false;
  }
  logMessage(LogLevel::Debug, "Copied to local working directory as %s", localPath.c_str());
  return true;
}

int FileUploadJob::perform(SmtpConnection& session) {
  MailFile& file = item();
  file.parts.clear();
  file.setId.clear();
  // The version sent is the one the copy has now; a change made while it is
  // read is newer, and its journal entry stays after the confirmation.
  const std::string journaled = journaledCopy_.empty() ? file.fullPath() : journaledCopy_;
  timespec sentTime{};
  const bool timeKnown = regularFileTime(journaled, sentTime);
  if (const auto unit = session.partUnit(file)) {
    sendParts(session, *unit);
  } else {
    session.upload(file);
  }
  auto confirmation = std::make_unique<ConfirmUploadJob>(owner_, file, superseded_);
  if (timeKnown) {
    confirmation->settlesJournal(journaled, sentTime);
  }
  handOn(*confirmation);
  owner_.queueJob(std::move(confirmation));
  owner_.jobEvent.set();
  return jobDone;
}

namespace {

// Part mails go over this many SMTP connections at once: against the local
// Postfix two take a set in about 0.6 of the time one does.
constexpr unsigned partConnections = 2;

}  // namespace

void FileUploadJob::sendParts(SmtpConnection& session, std::uint64_t unit) {
  MailFile& file = item();
  const std::string digest = localFileSha256(file);
  if (digest.empty()) {
    throw SystemError();
  }
  const auto count = static_cast<unsigned>((file.size + unit - 1) / unit);
  logText(LogLevel::Info, textOf(Text::UploadingInParts), file.fileName().c_str(), count,
          static_cast<unsigned long long>(unit));
  struct stat attributes {};
  const bool dated = ::stat(file.fullPath().c_str(), &attributes) == 0;
  const FragmentOf place{
      newSetId(),
      0,
      count,
      file.size,
      digest,
      file.encodedFileName(),
      formatMailDate(dated ? localSystemTime(attributes.st_mtim) : currentLocalTime())};

  // Each connection takes the next part nobody has taken; after a failure on
  // one, the others end the part they are in and take no more.
  std::mutex mutex;
  unsigned next = 1;
  std::vector<StoredPart> sent(count);  // by part number; no Message-ID until accepted
  std::vector<std::string> uncertain;
  std::exception_ptr failure;
  bool encrypted = false;
  auto sendOver = [&](SmtpConnection& connection) {
    while (true) {
      unsigned number = 0;
      {
        std::lock_guard lock(mutex);
        if (failure || next > count) {
          return;
        }
        number = next++;
      }
      auto part = makeMail<MailFile>(file.directory(), partName(file.fileName(), number, count));
      part->deleteLocalOnRelease = false;  // its "local copy" is a range of the file's
      part->readRange(file.fullPath(), std::uint64_t{number - 1} * unit, unit);
      FragmentOf fragment = place;
      fragment.number = number;
      part->fragment = fragment;
      part->executable = file.executable;
      try {
        connection.upload(*part);
      } catch (...) {
        std::lock_guard lock(mutex);
        // A part whose end-of-data went out may be delivered although its
        // reply never came: it is looked for too.
        if (connection.endOfDataSent()) {
          uncertain.push_back(part->messageId);
        }
        if (!failure) {
          failure = std::current_exception();
        }
        return;
      }
      std::lock_guard lock(mutex);
      sent[number - 1] = {{}, part->messageId, part->size};
      encrypted = part->encrypted;
    }
  };
  std::vector<std::unique_ptr<SmtpConnection>> others;
  for (unsigned i = 1; i < std::min(partConnections, count); ++i) {
    others.push_back(std::make_unique<SmtpConnection>(session.account(), &owner_.quitting, nullptr,
                                                      owner_.hostName()));
    others.back()->watchCancel(session.cancelFlag());
  }
  std::vector<std::thread> helpers;
  helpers.reserve(others.size());
  for (auto& other : others) {
    helpers.emplace_back([&sendOver, connection = other.get()] {
      sendOver(*connection);
      try {
        connection->disconnect();
      } catch (...) {
        // The parts it sent are in (or looked for) already; a failed QUIT
        // changes nothing of them.
      }
    });
  }
  sendOver(session);
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (failure) {
    std::vector<std::string> accepted;
    for (const StoredPart& done : sent) {
      if (!done.messageId.empty()) {
        accepted.push_back(done.messageId);
      }
    }
    if (!accepted.empty() || !uncertain.empty()) {
      owner_.queueJob(std::make_unique<DropSentPartsJob>(owner_, file, std::move(accepted),
                                                         std::move(uncertain)));
      owner_.jobEvent.set();
    }
    std::rethrow_exception(failure);
  }
  file.parts = std::move(sent);
  file.setId = place.setId;
  file.wholeSha256 = digest;
  file.incompleteSet = false;
  file.messageId = file.parts.front().messageId;
  file.encrypted = encrypted;
}

void FileUploadJob::onFailure() { owner_.removeItem(item(), true); }

// A foreign file's mail is never the version a re-upload supersedes: it stays.
FileReplaceJob::FileReplaceJob(JobOwner& owner, MailFile& item)
    : FileUploadJob(
          owner, item,
          item.origin == FileOrigin::Foreign ? std::vector<std::string>() : storedUidls(item)) {}

void FileReplaceJob::onFailure() {
  MailFile& file = item();
  if (file.state() == MailState::Downloaded) {
    // A re-upload of a copy the user edited in place: that copy is the only
    // one of the edits, so it stays (the stored mail is untouched).
    logText(LogLevel::Notice, textOf(Text::JobEditsKeptAfterFailedUpload), file.fileName().c_str());
  } else {
    // A copy of a file uploaded from elsewhere: the next download fetches the
    // stored version again.
    file.deleteLocal();
  }
  owner_.settleItem(file);
  logText(LogLevel::Notice, textOf(Text::JobFailedToUploadFile), file.fileName().c_str());
}

FileRenameJob::FileRenameJob(JobOwner& owner, MailFile& item)
    : FileUploadJob(owner, item, storedUidls(item)) {}

void FileRenameJob::onFailure() {
  MailFile& file = item();
  if (std::rename(file.fullPath().c_str(), file.newFullPath().c_str()) != 0) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFilenameRenameError));
    // The mail under the old name is still stored and the local copy keeps the
    // new name; the row stops being in progress so the file stays usable.
    file.clearRenameTarget();
    owner_.settleItem(file);
    return;
  }
  file.swapNames();
  file.clearRenameTarget();
  owner_.relabelItem(file);
  owner_.settleItem(file);
  logText(LogLevel::Notice, textOf(Text::JobRevertFilename));
}

}  // namespace qb
