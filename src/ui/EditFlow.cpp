// Deleting stored files and mails, and renaming a file in place.
#include <QAction>

#include "core/Logger.h"
#include "jobs/AsyncRenameFile.h"
#include "jobs/Pop3Jobs.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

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
  if (Prompts::message(this, MessageIcon::Question, qtext(Text::UiDeleteCaption),
                       qformat(Text::UiDeleteQuestion, noun), QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  bool queued = false;
  for (int row : rows) {
    MailRef<MailBase> item = itemAt(row, files ? ViewKind::File : ViewKind::Mail);
    if (!item) {
      continue;
    }
    if (files && views_->files().isInProgress(row)) {
      logText(LogLevel::Notice, textOf(Text::JobCannotDeleteNow), item->fileName().c_str());
      continue;
    }
    logText(LogLevel::Info, textOf(Text::JobGoingToDelete), item->fileName().c_str());
    queueJob(std::make_unique<DeleteFileJob>(*this, *item));
    queued = true;
  }
  if (queued) {
    jobEvent.set();
  }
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
  acceleratorsEnabled_ = enabled;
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
  const std::string newName = newText.toStdString();
  auto refuse = [this](const QString& text) {
    Prompts::message(this, MessageIcon::Error, qtext(Text::JobFilenameRenameError), text);
  };
  if (const std::string refusal = renameRefusal(newName); !refusal.empty()) {
    refuse(QString::fromStdString(refusal));
    return;
  }
  MailFile* file = fileAt(row);
  if (file == nullptr) {
    return;
  }
  if (files.findLabel(newText) >= 0) {
    refuse(qformat(Text::JobNameAlreadyExists, newName.c_str(), file->fileName().c_str()));
    return;
  }
  files.setInProgress(row, true);
  files.setLabel(row, newText);
  auto followUp = makeMail<AsyncRenameFile>(*file, newName);
  queueJob(std::make_unique<FileDownloadJob>(*this, *file, std::move(followUp)));
  jobEvent.set();
}

}  // namespace qb::ui
