// The folder for the command line: the row operations on the folder model, and the status text.
#include "jobs/HeadlessFolder.h"

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"

namespace qb {

// Runs the folder without a window by forwarding row operations to the model and posted calls to a
// loop. Each change in the model notifies the loop, which lets waitUntil test its condition again.
// Operations that can change the number of files also rebuild the status text, which has a lock of
// its own because other threads may read it.
HeadlessFolder::HeadlessFolder(FolderDocument& document) : JobOwner(document) {
  model_.setListener([this](const FolderChange&) { loop_.notify(); });
}

HeadlessFolder::~HeadlessFolder() {
  // Posted calls still hold items; they go before the rows do.
  loop_.dropPosted();
}

void HeadlessFolder::refreshIcons(MailRef<MailFile> item) {
  // No icons here; the call only keeps the item until it has run.
  loop_.post([item] {});
}

void HeadlessFolder::removeItem(MailBase& item, bool quiet) {
  // Settled before the removal, for the log only; the model finds the right view by itself.
  const bool isFile = dynamic_cast<MailFile*>(&item) != nullptr;
  logMessage(LogLevel::Debug, isFile ? "Delete file %s" : "Delete mail %s",
             item.fileName().c_str());
  if (!model_.remove(item)) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  } else if (!quiet) {
    // quiet leaves out only this refresh; a missing row is logged either way.
    updateStatusText();
  }
}

void HeadlessFolder::settleItem(MailFile& item) {
  if (!model_.settle(item)) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
}

void HeadlessFolder::relabelItem(MailFile& item) {
  if (!model_.relabel(item)) {
    logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
  }
}

void HeadlessFolder::progress(std::uint64_t done, std::uint64_t total) {
  if (onProgress_) {
    onProgress_(done, total);
  }
}

void HeadlessFolder::progressEnd() {
  if (onProgressEnd_) {
    onProgressEnd_();
  }
}

// The handlers are stored and called without a lock, so set them before jobs that report progress
// can run.
void HeadlessFolder::setProgressHandler(
    std::function<void(std::uint64_t, std::uint64_t)> onProgress, std::function<void()> onEnd) {
  onProgress_ = std::move(onProgress);
  onProgressEnd_ = std::move(onEnd);
}

void HeadlessFolder::mergeListing(std::vector<MailRef<MailFile>> files,
                                  std::vector<MailRef<Eml>> mails) {
  // Read before the step: a file read has no place inside it.
  model_.merge(std::move(files), std::move(mails),
               UnsentEdits(accountCopy().unsentEditsFile).pending());
  updateStatusText();
}

void HeadlessFolder::updateStatusText() {
  // The text is finished before statusLock_ is taken, so the model's lock and this one are never
  // held together here and no lock order arises between them.
  std::string text = countStatusText(ViewKind::File, model_.fileCount());
  std::lock_guard lock(statusLock_);
  statusText_ = std::move(text);
}

std::string HeadlessFolder::statusText() const {
  std::lock_guard lock(statusLock_);
  return statusText_;
}

MailRef<MailFile> HeadlessFolder::findFileByName(const std::string& name) {
  return model_.findFileByName(name);
}

JobOwner::Mark HeadlessFolder::markOf(const MailBase& item) { return model_.markOf(item); }

JobOwner::Marking HeadlessFolder::markInProgressIfIdle(MailFile& item,
                                                       const std::function<bool()>& when) {
  return model_.markInProgressIfIdle(item, when);
}

void HeadlessFolder::addUploadRow(MailRef<MailFile> item) {
  model_.addUploadRow(std::move(item));
  updateStatusText();
}

std::vector<JobOwner::FileEntry> HeadlessFolder::fileEntries() { return model_.fileRows(); }

// Call this on the thread that plays the window's thread, because the posted calls run inside it.
// Downloads depend on that: their follow-ups are posted to this loop and do not run until someone
// waits here.
bool HeadlessFolder::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  return loop_.runUntil(done, timeout);
}

}  // namespace qb
