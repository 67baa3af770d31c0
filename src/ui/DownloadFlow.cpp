// Files out of the folder: the download command and opening by double-click.
#include "core/Logger.h"
#include "jobs/Pop3Jobs.h"
#include "shell/AsyncCopyFile.h"
#include "shell/AsyncExecute.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

bool MainWindow::notYetDownloadable(ItemListModel::Kind kind, int row, const MailBase& item) const {
  if (kind == ItemListModel::Kind::Files && views_->files().isInProgress(row)) {
    logText(LogLevel::Notice, textOf(Text::JobNotYetDownloadable), item.fileName().c_str());
    return true;
  }
  return false;
}

void MainWindow::downloadSelected() {
  const ItemListModel::Kind kind = views_->shownKind();
  const ViewKind view = kind == ItemListModel::Kind::Files ? ViewKind::File : ViewKind::Mail;
  const std::vector<int> rows = views_->selectedRows();
  if (rows.empty()) {
    logText(LogLevel::Notice, textOf(Text::UiFileToSaveNotSelected));
    return;
  }
  if (rows.size() == 1) {
    MailRef<MailBase> item = itemAt(rows.front(), view);
    if (!item || notYetDownloadable(kind, rows.front(), *item)) {
      return;
    }
    const QString path =
        Prompts::saveFile(this, qtext(Text::UiDownloadTitle), qtext(Text::UiFilterAllFiles),
                          QString::fromStdString(item->fileName()), QString());
    if (path.isEmpty()) {
      return;
    }
    const std::string destination = path.toStdString();
    logText(LogLevel::Info, textOf(Text::JobGoingToDownload), item->fileName().c_str(),
            destination.c_str());
    auto followUp = makeMail<AsyncCopyFile>(*item, destination, this);
    queueJob(std::make_unique<FileDownloadJob>(*this, *item, std::move(followUp)));
    jobEvent.set();
    return;
  }
  const QString folder = Prompts::directory(this, qtext(Text::UiSelectDownloadDirectory));
  if (folder.isEmpty()) {
    return;
  }
  std::string directory = folder.toStdString();
  logText(LogLevel::Info, textOf(Text::UiDownloadMultiple), directory.c_str());
  if (directory.back() != '/') {
    directory += '/';
  }
  for (int row : rows) {
    MailRef<MailBase> item = itemAt(row, view);
    if (!item || notYetDownloadable(kind, row, *item)) {
      continue;
    }
    auto followUp = makeMail<AsyncCopyFile>(*item, directory, this);
    queueJob(std::make_unique<FileDownloadJob>(*this, *item, std::move(followUp)));
  }
  jobEvent.set();
}

void MainWindow::openItem(ItemListModel::Kind kind, int row) {
  logMessage(LogLevel::Debug2, "Double-clicked");
  if (kind != views_->shownKind() || !views_->model(kind).validRow(row)) {
    return;
  }
  MailRef<MailBase> item = views_->model(kind).rowAt(row).item;
  if (!item || notYetDownloadable(kind, row, *item)) {
    return;
  }
  auto followUp = makeMail<AsyncExecute>(*item);
  queueJob(std::make_unique<FileDownloadJob>(*this, *item, std::move(followUp)));
  jobEvent.set();
}

}  // namespace qb::ui
