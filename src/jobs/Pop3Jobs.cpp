#include "jobs/Pop3Jobs.h"

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"

namespace qb {

int GetFileListJob::perform(Pop3Connection& session) {
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  std::uint64_t maildropSize = 0;
  if (session.getFileList(files, mails, maildropSize) < 0) {
    return jobFailed;
  }
  owner_.serverTotalBytes = static_cast<std::int64_t>(maildropSize);
  owner_.mergeListing(std::move(files), std::move(mails));
  if (next_) {
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    owner_.sendToWindow([&] { jobs = next_(); });
    bool queued = false;
    for (auto& job : jobs) {
      if (dynamic_cast<Pop3ThreadJob*>(job.get()) != nullptr) {
        followUps_.push_back(std::move(job));
      } else if (job) {
        owner_.queueJob(std::move(job));
        queued = true;
      }
    }
    if (queued) {
      owner_.jobEvent.set();
    }
  }
  return jobDone;
}

FileDownloadJob::FileDownloadJob(JobOwner& owner, MailBase& item, MailRef<AsyncWindowJob> followUp)
    : Pop3ThreadJob(owner), JobWithMailBase(item), followUp_(std::move(followUp)) {}

int FileDownloadJob::perform(Pop3Connection& session) {
  MailBase& mail = item();
  if (mail.state() != MailState::Downloaded) {
    if (!session.download(mail)) {
      return jobFailed;
    }
    if (auto* file = dynamic_cast<MailFile*>(&mail)) {
      owner_.refreshIcons(MailRef<MailFile>(file));
    }
  }
  if (followUp_) {
    owner_.downloadFinished(std::move(followUp_));
  }
  return jobDone;
}

void FileDownloadJob::onFailure() {
  if (followUp_) {
    followUp_->downloadFailed(owner_);
    followUp_ = {};
  }
}

int DeleteFileJob::perform(Pop3Connection& session) {
  std::uint64_t maildropSize = 0;
  // A mail that is gone already counts as deleted.
  session.deleteByUidl(item().uidl, maildropSize);
  // Deleting the stored file gives up the changes of its copy as well.
  if (!item().unsentEditsJournal.empty()) {
    UnsentEdits(item().unsentEditsJournal).forget(item().fullPath());
  }
  owner_.serverTotalBytes = static_cast<std::int64_t>(maildropSize);
  owner_.removeItem(item(), false);
  return jobDone;
}

int ConfirmUploadJob::perform(Pop3Connection& session) {
  MailFile& file = item();
  std::uint64_t maildropSize = 0;
  try {
    if (!session.confirmUpload(file, maildropSize)) {
      const auto limit = timing().confirmationLimit;
      if (std::chrono::steady_clock::now() - sent_ < limit) {
        return jobNotYet;
      }
      lastError_ = formatText(
          Text::JobUploadNotConfirmed, file.fileName().c_str(),
          static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(limit).count()));
      logMessage(LogLevel::Warning, "%s", lastError_.c_str());
      return jobFailed;
    }
    owner_.settleItem(file);
    if (!supersededUidl_.empty()) {
      try {
        session.deleteByUidl(supersededUidl_, maildropSize);
      } catch (const Refusal& refused) {
        // The new mail is in; the old one stays for the user to remove.
        logMessage(LogLevel::Warning, "%s", refused.message.c_str());
        keptSuperseded_ = true;
      }
    }
  } catch (const ErrorException& error) {
    // Failing here would leave the row in progress for good and the
    // superseded mail on the server; the next try finds the mail again.
    logMessage(LogLevel::Error, "%s", error.message.c_str());
    lastError_ = error.message;
    abandonConnection(session);
    return jobNotYet;
  }
  owner_.serverTotalBytes = static_cast<std::int64_t>(maildropSize);
  file.clearRenameTarget();
  if (!journaledCopy_.empty() && !file.unsentEditsJournal.empty()) {
    UnsentEdits(file.unsentEditsJournal).sent(journaledCopy_, sentTime_, file.uidl);
  }
  return jobDone;
}

void ConfirmUploadJob::onFailure() { owner_.settleItem(item()); }

}  // namespace qb
