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
    ItemListModel& model = isFile ? views_->files() : views_->mails();
    const int row = model.findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    model.removeRowAt(row);
    if (!quiet) {
      updateStatusText();
    }
  });
}

void MainWindow::settleItem(MailFile& item) {
  onWindowThread([&] {
    const int row = views_->files().findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    settleFileRow(row);
  });
}

void MainWindow::relabelItem(MailFile& item) {
  onWindowThread([&] {
    const int row = views_->files().findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    views_->files().setLabel(row, QString::fromStdString(item.fileName()));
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

MailRef<MailFile> MainWindow::findFileByName(const std::string& name) {
  MailRef<MailFile> item;
  onWindowThread([&] { item = MailRef<MailFile>(views_->files().fileNamed(name)); });
  return item;
}

JobOwner::Mark MainWindow::markOf(const MailBase& item) {
  Mark mark = Mark::NotShown;
  onWindowThread([&] {
    const int row = views_->files().findItem(&item);
    if (row >= 0) {
      mark = views_->files().isInProgress(row) ? Mark::InProgress : Mark::Idle;
    } else if (views_->mails().findItem(&item) >= 0) {
      mark = Mark::Idle;
    }
  });
  return mark;
}

JobOwner::Marking MainWindow::markInProgressIfIdle(MailFile& item,
                                                   const std::function<bool()>& when) {
  Marking marking = Marking::NotShown;
  onWindowThread([&] {
    ItemListModel& files = views_->files();
    const int row = files.findItem(&item);
    if (row < 0) {
      return;
    }
    if (files.isInProgress(row)) {
      marking = Marking::InProgress;
    } else if (when && !when()) {
      marking = Marking::Declined;
    } else {
      files.setInProgress(row, true);
      marking = Marking::Marked;
    }
  });
  return marking;
}

void MainWindow::addUploadRow(MailRef<MailFile> item) {
  onWindowThread([&] {
    addFileRow(std::move(item), true);
    views_->files().markOtherCopies();
    updateStatusText();
  });
}

std::vector<JobOwner::FileEntry> MainWindow::fileEntries() {
  std::vector<FileEntry> entries;
  onWindowThread([&] {
    const ItemListModel& files = views_->files();
    for (int row = 0; row < files.rowCount(); ++row) {
      if (MailFile* file = fileAt(row)) {
        entries.push_back({MailRef<MailFile>(file), files.isInProgress(row)});
      }
    }
  });
  return entries;
}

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
