// The file view in its four modes and the mail view, with columns and sort marks.
#pragma once

#include <QPoint>
#include <QStackedWidget>
#include <functional>

#include "ui/CommandIds.h"
#include "ui/ItemListModel.h"

class QAbstractItemView;
class QListView;
class QTreeView;

namespace qb::ui {

class RowFilter;

// The file view (one model shown as icons, small icons, a list or a report)
// and the mail view (a report), one of them visible at a time. Knows the
// columns, their headers in the current language, the sort state and its
// header marks.
class FolderViews : public QStackedWidget {
  Q_OBJECT

 public:
  explicit FolderViews(QWidget* parent = nullptr);

  ItemListModel& files() { return *fileModel_; }
  ItemListModel& mails() { return *mailModel_; }
  ItemListModel& model(ItemListModel::Kind kind) {
    return kind == ItemListModel::Kind::Files ? *fileModel_ : *mailModel_;
  }
  int columnsOf(ItemListModel::Kind kind) const {
    return (kind == ItemListModel::Kind::Files ? *fileModel_ : *mailModel_).columnCount();
  }

  void setMode(ViewMode mode);
  ViewMode mode() const { return mode_; }
  ItemListModel::Kind shownKind() const {
    return mode_ == ModeMail ? ItemListModel::Kind::Mails : ItemListModel::Kind::Files;
  }
  QAbstractItemView* shownView() const;
  QListView* fileList() const { return fileList_; }
  QTreeView* fileTable() const { return fileTable_; }
  QTreeView* mailTable() const { return mailTable_; }

  // Selected rows of the shown view, or of the file view, in row order.
  std::vector<int> selectedRows() const;
  std::vector<int> selectedFileRows() const;
  // The file view's focused row, or -1.
  int focusedFileRow() const;
  // Opens the label editor of a file-view row.
  void editLabel(int row);
  // Moves the icons of the file-view rows by offset, in the two icon modes;
  // false in the other modes, which arrange their rows themselves.
  bool moveIcons(const std::vector<int>& rows, QPoint offset);

  // Sorting. The key of a column: its index, except the file view's column 3,
  // which gives 4 while the last-modified time is shown, and the columns
  // after it (origin 5, encryption 6).
  void setShowLastUpdate(bool shown) { showLastUpdate_ = shown; }
  bool showLastUpdate() const { return showLastUpdate_; }
  int sortKey(ItemListModel::Kind kind) const {
    return kind == ItemListModel::Kind::Files ? fileSortKey_ : mailSortKey_;
  }
  bool sortAscending(ItemListModel::Kind kind) const {
    return kind == ItemListModel::Kind::Files ? fileSortAscending_ : mailSortAscending_;
  }
  // A click on a column's header: by that column, or the other way round
  // when it is the sort column already.
  void sortByColumn(ItemListModel::Kind kind, int column);
  // Sorts by the key (-1: no sort), as a stored setting asks; false for a
  // key the view does not have.
  bool setSort(ItemListModel::Kind kind, int key, bool ascending);
  // The rows in the order of the sort state again (after a fresh listing).
  void sortAgain(ItemListModel::Kind kind);
  // All headers in the current language, with the header's arrow at the
  // sort column.
  void applyHeaders();

  // Shows only the rows whose name holds the text (both views); empty shows all.
  void setFilter(const QString& text);
  QString filterText() const;
  // Rows a view shows under the filter.
  int shownCount(ItemListModel::Kind kind) const;

  // What the file view says while it has no rows (empty: nothing).
  void setEmptyHint(const QString& hint);
  QString emptyHint() const;

  // The date and size columns of both reports as wide as their texts in the
  // user's locale, unless the user has set the widths.
  void fitColumns();
  // The four widths of a report as "w0,w1,w2,w3"; setting them counts as the
  // user's own widths.
  QString columnWidths(ItemListModel::Kind kind) const;
  void setColumnWidths(ItemListModel::Kind kind, const QString& widths);
  QTreeView* table(ItemListModel::Kind kind) const;

  // Asked before a label editor opens: true allows it.
  std::function<bool(int row)> canEditLabel;

 signals:
  void columnClicked(ItemListModel::Kind kind, int column);
  // The user sorted a view by a column.
  void sortChanged(ItemListModel::Kind kind);
  void rowActivated(ItemListModel::Kind kind, int row);
  void fileSelectionChanged();
  void labelEditClosed();
  // The user resized a column of a report.
  void columnWidthsChanged(ItemListModel::Kind kind);

 private:
  QString plainHeader(ItemListModel::Kind kind, int column) const;
  int keyOfColumn(ItemListModel::Kind kind, int column) const;
  int columnOfKey(ItemListModel::Kind kind, int key) const;
  void showSortIndicator(ItemListModel::Kind kind);

  ItemListModel* fileModel_;
  ItemListModel* mailModel_;
  RowFilter* fileFilter_;
  RowFilter* mailFilter_;
  QListView* fileList_;
  QTreeView* fileTable_;
  QTreeView* mailTable_;
  ViewMode mode_ = ModeIcon;
  bool showLastUpdate_ = false;
  int fileSortKey_ = -1;
  int mailSortKey_ = -1;
  bool fileSortAscending_ = true;
  bool mailSortAscending_ = true;
  bool settingWidths_ = false;
  bool widthsSetByUser_[2] = {false, false};
};

}  // namespace qb::ui
