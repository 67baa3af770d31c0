#include "jobs/MailboxJobs.h"

#include <algorithm>
#include <iterator>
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

namespace qb {

int GetFileListJob::run(FileCatalog& catalog) {
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  std::uint64_t maildropSize = 0;
  if (catalog.list(files, mails, maildropSize) < 0) {
    return jobFailed;
  }
  owner_.serverTotalBytes = static_cast<std::int64_t>(maildropSize);
  const std::optional<MailboxQuota>& quota = catalog.quota();
  owner_.serverQuotaUsed = quota ? static_cast<std::int64_t>(quota->usedBytes) : -1;
  owner_.serverQuotaLimit = quota ? static_cast<std::int64_t>(quota->limitBytes) : -1;
  owner_.mergeListing(std::move(files), std::move(mails));
  if (next_) {
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    owner_.executor().call([&] { jobs = next_(); });
    bool queued = false;
    for (auto& job : jobs) {
      if (job && job->side(catalog) == JobSide::Mailbox) {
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
    : MailboxJob(owner), JobWithMailBase(item), followUp_(std::move(followUp)) {}

int FileDownloadJob::run(FileCatalog& catalog) {
  MailBase& mail = item();
  if (mail.state() != MailState::Downloaded) {
    if (!catalog.download(mail)) {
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

int DeleteFileJob::run(FileCatalog& catalog) {
  // A mail that is gone already counts as deleted. Every part of a set goes
  // on this one session: the server removes them together at its end.
  const std::uint64_t maildropSize = catalog.removeFile(item());
  // Deleting the stored file gives up the changes of its copy as well.
  if (!item().unsentEditsJournal.empty()) {
    UnsentEdits(item().unsentEditsJournal).forget(item().fullPath());
  }
  owner_.serverTotalBytes = static_cast<std::int64_t>(maildropSize);
  owner_.removeItem(item(), false);
  return jobDone;
}

int ConfirmUploadJob::run(FileCatalog& catalog) {
  MailFile& file = item();
  std::uint64_t maildropSize = 0;
  try {
    if (!catalog.confirmUpload(file, maildropSize)) {
      const auto limit = timing().confirmationLimit;
      if (std::chrono::steady_clock::now() - sent_ < limit) {
        return jobNotYet;
      }
      catalog.stopAwaiting(file);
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
        maildropSize = catalog.remove({uidl});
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
    abandonConnection(catalog.mailbox());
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

std::chrono::milliseconds ConfirmUploadJob::retryDelay(int tries) const {
  using std::chrono::milliseconds;
  static constexpr milliseconds steps[] = {
      milliseconds(200),  milliseconds(500),   milliseconds(1000), milliseconds(2000),
      milliseconds(5000), milliseconds(10000), milliseconds(30000)};
  constexpr int last = static_cast<int>(std::size(steps)) - 1;
  return std::min(steps[std::clamp(tries - 1, 0, last)], timing().retryInterval);
}

}  // namespace qb

namespace qb {

int DropSentPartsJob::run(FileCatalog& catalog) {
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
      found = catalog.findMessageIds(wanted);
      if (found.size() == wanted.size() || attempt == triesNow) break;
      abandonConnection(catalog.mailbox());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::vector<MessageId> ids;
    ids.reserve(found.size());
    for (const auto& [messageId, id] : found) ids.push_back(id);
    if (!ids.empty()) {
      catalog.remove(ids);
      // Removed once committed (POP3: at QUIT): a commit that never got its
      // answer leaves them, and they are looked for again.
      catalog.mailbox().commit();
    }
  } catch (const ErrorException& error) {
    // Nothing this session marked is removed without its QUIT: every part is
    // still there for a later pass, and a half set must not stay for good.
    logMessage(LogLevel::Error, "%s", error.message.c_str());
    lastError_ = error.message;
    abandonConnection(catalog.mailbox());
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
