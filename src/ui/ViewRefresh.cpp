// A fresh listing replaces both views; rows still in progress survive it.
#include "core/Logger.h"
#include "jobs/ListingMerge.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

namespace qb::ui {

void MainWindow::mergeOnWindowThread(std::vector<MailRef<MailFile>>& files,
                                     std::vector<MailRef<Eml>>& mails) {
  views_->forgetSort();
  ItemListModel& fileRows = views_->files();
  std::vector<MailRef<MailFile>> kept;
  for (int row = 0; row < fileRows.rowCount(); ++row) {
    if (!fileRows.isInProgress(row)) {
      continue;
    }
    MailRef<MailFile> item(fileAt(row));
    if (!item) {
      logText(LogLevel::Error, textOf(Text::UiEmptyParameterAtIndex), row);
      continue;
    }
    logText(LogLevel::Info, textOf(Text::JobKeptInIntermediateState), item->fileName().c_str());
    kept.push_back(std::move(item));
  }
  fileRows.clear();
  fileRows.clearIcons();

  for (MailRef<MailFile>& listed : files) {
    if (dropRelatedTemporaryFile(listed, kept)) {
      continue;
    }
    addFileRow(std::move(listed), false);
  }
  for (MailRef<MailFile>& item : kept) {
    addFileRow(std::move(item), true);
  }
  fileRows.markOtherCopies();
  views_->mails().clear();
  for (MailRef<Eml>& mail : mails) {
    addMailRow(std::move(mail));
  }
  files.clear();
  mails.clear();
  views_->fitColumns();
  updateStatusText();
}

}  // namespace qb::ui
