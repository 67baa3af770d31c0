#include "jobs/Pop3Jobs.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/FileSets.h"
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
    owner_.executor().call([&] { jobs = next_(); });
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
  // A mail that is gone already counts as deleted. Every part of a set goes
  // on this one session: the server removes them together at its end.
  for (const std::string& uidl : storedUidls(item())) {
    session.deleteByUidl(uidl, maildropSize);
  }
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
      failure_ = ErrorCategory::Network;
      return jobFailed;
    }
    owner_.settleItem(file);
    for (const std::string& uidl : superseded_) {
      try {
        session.deleteByUidl(uidl, maildropSize);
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

namespace qb {

int DropSentPartsJob::perform(Pop3Connection& session) {
  logText(LogLevel::Notice, textOf(Text::DroppingSentParts), accepted_.size() + uncertain_.size(),
          item().fileName().c_str());
  std::set<std::string> wanted(accepted_.begin(), accepted_.end());
  wanted.insert(uncertain_.begin(), uncertain_.end());
  const bool timeLeft = std::chrono::steady_clock::now() - sent_ < timing().confirmationLimit;
  std::map<std::string, std::string> found;
  try {
    // A session shows the mailbox as it was at its login: a part still on
    // its way is looked for again on a new one, a few times on this pass.
    constexpr int triesNow = 10;
    for (int attempt = 1;; ++attempt) {
      found = session.findMessageIds(wanted);
      if (found.size() == wanted.size() || attempt == triesNow) break;
      abandonConnection(session);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::uint64_t maildropSize = 0;
    for (const auto& [messageId, uidl] : found) session.deleteByUidl(uidl, maildropSize);
    // The server removes them at QUIT: a QUIT that never got its answer
    // leaves them, and they are looked for again.
    if (!found.empty()) session.disconnect();
  } catch (const ErrorException& error) {
    // Nothing this session marked is removed without its QUIT: every part is
    // still there for a later pass, and a half set must not stay for good.
    logMessage(LogLevel::Error, "%s", error.message.c_str());
    lastError_ = error.message;
    abandonConnection(session);
    if (timeLeft) return jobNotYet;
    throw;
  }
  // The parts whose reply never came are not waited for any longer; the
  // ones the server took are, on later passes.
  uncertain_.clear();
  std::erase_if(accepted_, [&](const std::string& id) { return found.count(id) != 0; });
  if (accepted_.empty() || !timeLeft) {
    return jobDone;
  }
  return jobNotYet;
}

}  // namespace qb
