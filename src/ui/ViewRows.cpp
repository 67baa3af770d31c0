// The rows of the two views: filled from mail items, and reached by row on the window's thread.
#include <QListView>
#include <QTreeView>

#include "core/Logger.h"
#include "core/Texts.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"
#include "ui/RowFill.h"

namespace qb::ui {

int MainWindow::addFileRow(MailRef<MailFile> item, bool inProgress) {
  const MailFile* added = item.get();
  model_.addFileRow(std::move(item), inProgress);
  return views_->files().findItem(added);
}

int MainWindow::addMailRow(MailRef<Eml> item) {
  const Eml* added = item.get();
  model_.addMailRow(std::move(item));
  return views_->mails().findItem(added);
}

int MainWindow::showFileRow(MailRef<MailFile> item, bool inProgress) {
  ItemListModel& files = views_->files();
  const FileType type = fileTypeOf(QString::fromStdString(item->fileName()));
  item->imageIndex = files.addIcon(type.icon);
  item->typeName = type.typeName.toStdString();
  ItemListModel::Row row;
  row.values = fileRowValues(*item, showLastUpdate());
  if (inProgress) {
    row.values.sizeShown = false;
    row.values.dateText.clear();
  }
  row.inProgress = inProgress;
  row.imageIndex = item->imageIndex;
  row.item = ItemRef::adopt(item.detach());
  return files.appendRow(std::move(row));
}

int MainWindow::showMailRow(MailRef<Eml> item) {
  ItemListModel& mails = views_->mails();
  if (mails.iconCount() == 0) {
    mails.addIcon(mailIcon());
  }
  ItemListModel::Row row;
  row.values = mailRowValues(*item);
  row.imageIndex = 0;
  row.item = ItemRef::adopt(item.detach());
  return mails.appendRow(std::move(row));
}

void MainWindow::settleFileRow(int row) {
  ItemListModel& files = views_->files();
  MailFile* file = fileAt(row);
  if (file == nullptr) {
    return;
  }
  files.setInProgress(row, false);
  files.setValues(row, fileRowValues(*file, showLastUpdate()));
}

void MainWindow::refreshRowTexts() {
  ItemListModel& files = views_->files();
  for (int row = 0; row < files.rowCount(); ++row) {
    RowValues values = files.rowAt(row).values;
    const QString typeName = fileTypeOf(values.label).typeName;
    MailFile* file = fileAt(row);
    if (file == nullptr) {
      continue;
    }
    file->typeName = utf8(typeName);
    // A row in progress keeps its snapshot (a worker may be changing the
    // item) with no size and date shown; its settle fills it anew.
    if (files.isInProgress(row)) {
      values.typeName = typeColumnOf(*file, typeName);
    } else {
      values = fileRowValues(*file, showLastUpdate());
    }
    files.setValues(row, values);
  }
  ItemListModel& mails = views_->mails();
  for (int row = 0; row < mails.rowCount(); ++row) {
    if (const auto* mail = dynamic_cast<const Eml*>(mails.rowAt(row).item.get())) {
      mails.setValues(row, mailRowValues(*mail));
    }
  }
}

MailFile* MainWindow::fileAt(int row) const {
  ItemListModel& files = views_->files();
  return files.validRow(row) ? dynamic_cast<MailFile*>(files.rowAt(row).item.get()) : nullptr;
}

MailRef<MailBase> MainWindow::itemAt(int row, ViewKind view) {
  const ItemListModel& model = views_->model(view == ViewKind::File ? ItemListModel::Kind::Files
                                                                    : ItemListModel::Kind::Mails);
  if (!model.validRow(row)) {
    logText(LogLevel::Error, textOf(Text::UiNoItemAtIndex), row);
    return {};
  }
  MailRef<MailBase> item = model.rowAt(row).item;
  if (!item) {
    logText(LogLevel::Error, textOf(Text::UiEmptyParameterAtIndex), row);
  }
  return item;
}

QAbstractItemView* MainWindow::fileList() { return views_->fileList(); }
QAbstractItemView* MainWindow::fileTable() { return views_->fileTable(); }
QAbstractItemView* MainWindow::mailTable() { return views_->mailTable(); }
QAbstractItemView* MainWindow::shownView() { return views_->shownView(); }

ViewKind MainWindow::shownKind() {
  return views_->shownKind() == ItemListModel::Kind::Files ? ViewKind::File : ViewKind::Mail;
}

std::vector<int> MainWindow::selectedRows() { return views_->selectedRows(); }

bool MainWindow::moveIcons(const std::vector<int>& rows, QPoint offset) {
  return views_->moveIcons(rows, offset);
}

bool MainWindow::isInProgress(int row) const { return views_->files().isInProgress(row); }

void MainWindow::setInProgress(int row, bool inProgress) {
  MailFile* file = fileAt(row);
  if (file == nullptr) {
    return;
  }
  if (inProgress) {
    model_.markInProgressIfIdle(*file, nullptr);
  } else {
    model_.settle(*file);
  }
}

}  // namespace qb::ui
