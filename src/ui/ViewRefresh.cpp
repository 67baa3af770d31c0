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
  model_.merge(std::move(files), std::move(mails),
               UnsentEdits(document().account.unsentEditsFile).pending());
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

void MainWindow::showAllRows() {
  ItemListModel& fileRows = views_->files();
  fileRows.clear();
  fileRows.clearIcons();
  for (FileRow& row : model_.fileRows()) {
    showFileRow(std::move(row.item), row.inProgress);
  }
  fileRows.markOtherCopies();
  views_->mails().clear();
  for (MailRef<Eml>& mail : model_.mailRows()) {
    showMailRow(std::move(mail));
  }
  // A fresh listing keeps the order the user chose.
  views_->sortAgain(ItemListModel::Kind::Files);
  views_->sortAgain(ItemListModel::Kind::Mails);
}

void MainWindow::showChange(const FolderChange& change) {
  ItemListModel& files = views_->files();
  const int row = change.item != nullptr ? files.findItem(change.item) : -1;
  switch (change.kind) {
    case FolderChange::Kind::Listed:
      showAllRows();
      break;
    case FolderChange::Kind::FileAdded: {
      auto* file = static_cast<MailFile*>(change.item);
      showFileRow(MailRef<MailFile>(file), model_.markOf(*file) == RowMark::InProgress);
      files.markOtherCopies();
      break;
    }
    case FolderChange::Kind::MailAdded:
      showMailRow(MailRef<Eml>(static_cast<Eml*>(change.item)));
      break;
    case FolderChange::Kind::FileRemoved:
      if (row >= 0) {
        files.removeRowAt(row);
      }
      break;
    case FolderChange::Kind::MailRemoved:
      if (const int mail = views_->mails().findItem(change.item); mail >= 0) {
        views_->mails().removeRowAt(mail);
      }
      break;
    case FolderChange::Kind::FileMarked:
      files.setInProgress(row, true);
      break;
    case FolderChange::Kind::FileSettled:
      settleFileRow(row);
      break;
    case FolderChange::Kind::Relabelled:
      if (row >= 0) {
        files.setLabel(row, QString::fromStdString(change.item->fileName()));
      }
      break;
  }
}

}  // namespace qb::ui
