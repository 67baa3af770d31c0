// A fresh listing replaces both views; rows still in progress survive it.
#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/ListingMerge.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

namespace qb::ui {

void MainWindow::mergeOnWindowThread(std::vector<MailRef<MailFile>>& files,
                                     std::vector<MailRef<Eml>>& mails) {
  views_->forgetSort();
  ItemListModel& fileRows = views_->files();
  std::vector<ListingMerge::Row> before;
  for (int row = 0; row < fileRows.rowCount(); ++row) {
    MailRef<MailFile> item(fileAt(row));
    if (!item) {
      if (fileRows.isInProgress(row)) {
        logText(LogLevel::Error, textOf(Text::UiEmptyParameterAtIndex), row);
      }
      continue;
    }
    before.push_back({std::move(item), fileRows.isInProgress(row)});
  }
  ListingMerge merge(before, UnsentEdits(document().account.unsentEditsFile).pending());
  before.clear();
  fileRows.clear();
  fileRows.clearIcons();

  for (MailRef<MailFile>& listed : files) {
    if (MailRef<MailFile> placed = merge.place(std::move(listed))) {
      addFileRow(std::move(placed), false);
    }
  }
  for (ListingMerge::Row& row : merge.keptRows()) {
    addFileRow(std::move(row.item), row.inProgress);
  }
  fileRows.markOtherCopies();
  views_->mails().clear();
  for (MailRef<Eml>& mail : mails) {
    addMailRow(std::move(mail));
  }
  files.clear();
  mails.clear();
  views_->fitColumns();
  setListing(Listing::Listed);
  updateStatusText();
  if (uploadUnsentAfterListing_) {
    uploadUnsentAfterListing_ = false;
    // After the merge: the listing's pass must not wait for the new jobs.
    postToWindow([this] { sendUnsentEdits(); });
  }
}

}  // namespace qb::ui
