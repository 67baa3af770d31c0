// Files out of the folder: the download command and opening by double-click.
#include "core/Logger.h"
#include "jobs/MailboxJobs.h"
#include "jobs/ThreadJob.h"
#include "ui/AsyncCopyFile.h"
#include "ui/AsyncExecute.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/Transfers.h"

namespace qb::ui {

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
    if (!item || !flows_.downloadable(*item)) {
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
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(
        flows_.prepareDownload(*item, makeMail<AsyncCopyFile>(*item, destination, this)).job);
    flows_.queue(std::move(jobs));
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
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  for (int row : rows) {
    if (MailRef<MailBase> item = itemAt(row, view)) {
      jobs.push_back(
          flows_.prepareDownload(*item, makeMail<AsyncCopyFile>(*item, directory, this)).job);
    }
  }
  flows_.queue(std::move(jobs));
}

void MainWindow::retryTransfer(int id) {
  const Transfer* t = transfers_->find(id);
  if (t == nullptr || !t->retryable()) {
    return;
  }
  // The new try gets a row of its own; the failed one goes.
  const bool upload = t->direction == Transfer::Direction::Upload;
  const std::string source = t->sourcePath.toStdString();
  MailRef<MailBase> item = t->item;
  MailRef<AsyncWindowJob> followUp = t->followUp;
  transfers_->remove(id);
  if (upload) {
    uploadBatch({source});
    return;
  }
  // Only while the row is still there: a refresh may have dropped the file.
  const bool listed =
      views_->files().findItem(item.get()) >= 0 || views_->mails().findItem(item.get()) >= 0;
  if (!listed) {
    logText(LogLevel::Notice, textOf(Text::UiRetryFileGone), item->fileName().c_str());
    return;
  }
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(flows_.prepareDownload(*item, std::move(followUp)).job);
  flows_.queue(std::move(jobs));
}

void MainWindow::openItem(ItemListModel::Kind kind, int row) {
  logMessage(LogLevel::Debug2, "Double-clicked");
  if (kind != views_->shownKind() || !views_->model(kind).validRow(row)) {
    return;
  }
  MailRef<MailBase> item = views_->model(kind).rowAt(row).item;
  if (!item) {
    return;
  }
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(flows_.prepareDownload(*item, makeMail<AsyncExecute>(*item)).job);
  flows_.queue(std::move(jobs));
}

}  // namespace qb::ui
