// The worker side's calls into the window. Every one of them works on the
// views on the window's thread; a worker waits for the "sent" ones, so the
// item references it passes stay alive meanwhile. The window's thread never
// waits for a worker.
#include "core/Logger.h"
#include "jobs/Pop3Jobs.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/Progress.h"
#include "ui/QtText.h"
#include "ui/StatusArea.h"

namespace qb::ui {

void MainWindow::removeItem(MailBase& item, bool quiet) {
  onWindowThread([&] {
    const bool isFile = dynamic_cast<MailFile*>(&item) != nullptr;
    if (!isFile && dynamic_cast<Eml*>(&item) == nullptr) {
      logText(LogLevel::Error, textOf(Text::UiNeitherFileNorMail),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&item)));
      return;
    }
    logMessage(LogLevel::Debug, isFile ? "Delete file %s" : "Delete mail %s",
               item.fileName().c_str());
    if (!model_.remove(item)) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    if (!quiet) {
      updateStatusText();
    }
  });
}

void MainWindow::settleItem(MailFile& item) {
  onWindowThread([&] {
    if (!model_.settle(item)) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
    }
  });
}

void MainWindow::relabelItem(MailFile& item) {
  onWindowThread([&] {
    if (!model_.relabel(item)) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
    }
  });
}

void MainWindow::refreshIcons(MailRef<MailFile> item) {
  postToWindow([this, item] {
    views_->files().replaceIcon(item->getImageIndex(),
                                fileTypeOf(QString::fromStdString(item->fullPath())).icon);
  });
}

void MainWindow::mergeListing(std::vector<MailRef<MailFile>> files,
                              std::vector<MailRef<Eml>> mails) {
  // One call for the whole merge: the user never sees a half-filled view.
  onWindowThread([&] { mergeOnWindowThread(files, mails); });
}

// The model's own steps, from any thread; the changes that the views show
// run on the window's thread, as showChange needs.
MailRef<MailFile> MainWindow::findFileByName(const std::string& name) {
  return model_.findFileByName(name);
}

JobOwner::Mark MainWindow::markOf(const MailBase& item) { return model_.markOf(item); }

JobOwner::Marking MainWindow::markInProgressIfIdle(MailFile& item,
                                                   const std::function<bool()>& when) {
  Marking marking = Marking::NotShown;
  onWindowThread([&] { marking = model_.markInProgressIfIdle(item, when); });
  return marking;
}

void MainWindow::addUploadRow(MailRef<MailFile> item) {
  onWindowThread([&] {
    model_.addUploadRow(std::move(item));
    updateStatusText();
  });
}

std::vector<JobOwner::FileEntry> MainWindow::fileEntries() { return model_.fileRows(); }

void MainWindow::progress(std::uint64_t done, std::uint64_t total) {
  onWindowThread([&] { status_->setProgress(progressPercent(done, total)); });
}

void MainWindow::progressEnd() {
  onWindowThread([&] { status_->setProgress(0); });
}

void MainWindow::jobEnded(const ThreadJob& job, int result) {
  if (result < 0 && job.kind() == JobKind::List) {
    postToWindow([this] {
      if (listing_ == Listing::Loading) {
        setListing(Listing::Failed);
      }
    });
  }
}

}  // namespace qb::ui
