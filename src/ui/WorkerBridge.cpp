// The worker side's calls into the window. Every one of them works on the
// views on the window's thread; a worker waits for the "sent" ones, so the
// item references it passes stay alive meanwhile. The window's thread never
// waits for a worker.
#include <QThread>
#include <QTimer>

#include "core/Logger.h"
#include "jobs/MailboxJobs.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/Progress.h"
#include "ui/QtText.h"
#include "ui/StatusArea.h"
#include "ui/TransferPanel.h"
#include "ui/Transfers.h"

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
  // The image index and the path are read when the event runs, not when it is posted, so a change
  // made in between is picked up.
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
  onWindowThread([&] {
    status_->setProgress(progressPercent(done, total));
    transfers_->progress(done, total);
  });
}

void MainWindow::progressEnd() {
  onWindowThread([&] { status_->setProgress(0); });
}

// The transfers' reports keep their order with the progress calls, which
// come at the normal priority; on the window's thread they are made at once.
void MainWindow::inOrderOnWindowThread(std::function<void()> call) {
  if (QThread::currentThread() == thread()) {
    call();
  } else {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  }
}

void MainWindow::jobQueued(const ThreadJob& job) {
  const TransferReport report = reportOf(job);
  if (report.isTransfer) {
    inOrderOnWindowThread([this, report] {
      TransferReport withSource = report;
      if (withSource.direction == Transfer::Direction::Upload) {
        const auto source = uploadSources_.find(report.name.toStdString());
        if (source != uploadSources_.end()) {
          withSource.sourcePath = QString::fromStdString(source->second);
        }
      }
      transfers_->queued(withSource);
    });
  }
}

void MainWindow::jobStarted(const ThreadJob& job) {
  const TransferReport report = reportOf(job);
  if (report.isTransfer) {
    inOrderOnWindowThread([this, report] {
      transfers_->started(report);
      // The first transfer of the session that takes a while shows the
      // panel; after that it is where the user put it.
      QTimer::singleShot(transferPanelDelay, this, [this, key = report.key] {
        if (!transferPanelShown_ && transfers_->forItem(key) != nullptr) {
          transferPanelShown_ = true;
          transferPanel_->show();
        }
      });
    });
  }
}

void MainWindow::jobEnded(const ThreadJob& job, int result) {
  const TransferReport report = reportOf(job);
  if (report.isTransfer) {
    inOrderOnWindowThread([this, report] { transfers_->finished(report); });
  }
  if (result < 0 && job.kind() == JobKind::List) {
    postToWindow([this] {
      if (listing_ == Listing::Loading) {
        setListing(Listing::Failed);
      }
    });
  }
}

}  // namespace qb::ui
