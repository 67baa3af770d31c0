// Deleting stored files and mails, and renaming a file in place.
#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <algorithm>

#include "core/Logger.h"
#include "jobs/ThreadJob.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/Transfers.h"

namespace qb::ui {

void MainWindow::deleteSelected() {
  const ItemListModel::Kind kind = views_->shownKind();
  const bool files = kind == ItemListModel::Kind::Files;
  const char* noun = textOf(files ? Text::UiNounFile : Text::UiNounMail);
  const std::vector<int> rows = views_->selectedRows();
  if (rows.empty()) {
    logText(LogLevel::Notice, textOf(Text::UiDeleteTargetNotSelected), noun);
    return;
  }
  if (files && !rowsInProgressAnswered(rows)) {
    return;
  }
  QString question;
  if (rows.size() == 1) {
    const QString label = views_->model(kind).rowAt(rows.front()).values.label;
    question = qformat(Text::UiDeleteOneQuestion, label.toUtf8().constData());
  } else {
    question = qformat(Text::UiDeleteSomeQuestion, static_cast<int>(rows.size()), noun);
  }
  if (Prompts::message(this, MessageIcon::Question, qtext(Text::UiDeleteCaption), question,
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  // The row after the last one deleted (or before the first) is the next
  // selection, as in a file manager.
  selectAfterDelete(rows);
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  for (int row : rows) {
    if (MailRef<MailBase> item = itemAt(row, files ? ViewKind::File : ViewKind::Mail)) {
      jobs.push_back(flows_.prepareDelete(*item).job);
    }
  }
  flows_.queue(std::move(jobs));
}

bool MainWindow::rowsInProgressAnswered(const std::vector<int>& rows) {
  // With an idle row among them, the idle ones go and the others are named
  // in the log (FolderFlows::prepareDelete).
  if (!std::all_of(rows.begin(), rows.end(), [&](int row) { return isInProgress(row); })) {
    return true;
  }
  const auto busy = rows.begin();
  // A row in progress is never deleted under its transfer: the user cancels
  // the transfer (nothing of an upload cut before its end is stored) or
  // hears why not.
  const MailRef<MailBase> item = itemAt(*busy, ViewKind::File);
  const QByteArray name = item ? QByteArray::fromStdString(item->fileName()) : QByteArray();
  const Transfer* transfer = item ? transfers_->forItem(item.get()) : nullptr;
  if (rows.size() == 1 && transfer != nullptr && transfer->cancellable()) {
    const bool upload = transfer->direction == Transfer::Direction::Upload;
    if (Prompts::message(
            this, MessageIcon::Question, qtext(Text::UiDeleteCaption),
            qformat(upload ? Text::UiCancelUploadQuestion : Text::UiCancelDownloadQuestion,
                    name.constData()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes) {
      transfers_->cancel(transfer->id);
    }
    return false;
  }
  Prompts::message(this, MessageIcon::Information, qtext(Text::UiDeleteCaption),
                   qformat(Text::UiDeleteRefusedInProgress, name.constData()));
  return false;
}

void MainWindow::selectAfterDelete(const std::vector<int>& rows) {
  QAbstractItemView* view = views_->shownView();
  const int count = view->model()->rowCount();
  int next = rows.back() + 1;
  if (next >= count) {
    next = rows.front() - 1;
  }
  if (next < 0 || std::find(rows.begin(), rows.end(), next) != rows.end()) {
    return;
  }
  const QModelIndex index = view->model()->index(next, 0);
  view->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(index);
}

void MainWindow::renameFocused() {
  if (viewMode() == ModeMail) {
    return;
  }
  const int row = views_->focusedFileRow();
  if (row >= 0) {
    views_->editLabel(row);
  }
}

void MainWindow::setAcceleratorsEnabled(bool enabled) {
  for (QAction* shortcut : shortcuts_) {
    shortcut->setEnabled(enabled);
  }
}

bool MainWindow::onBeginLabelEdit(int row) {
  if (!views_->files().isInProgress(row)) {
    setAcceleratorsEnabled(false);
    return true;
  }
  if (MailFile* file = fileAt(row)) {
    logText(LogLevel::Notice, textOf(Text::JobCannotRenameNow), file->fileName().c_str());
  }
  return false;
}

void MainWindow::onEndLabelEdit(int row, const QString& newText) {
  setAcceleratorsEnabled(true);
  ItemListModel& files = views_->files();
  if (!files.validRow(row) || newText == files.rowAt(row).values.label) {
    return;  // an unchanged name is no rename
  }
  MailFile* file = fileAt(row);
  if (file == nullptr) {
    return;
  }
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(flows_.prepareRename(*file, newText.toStdString()).job);
  if (!jobs.back()) {
    return;  // refused with a message box
  }
  files.setLabel(row, newText);
  flows_.queue(std::move(jobs));
}

}  // namespace qb::ui
