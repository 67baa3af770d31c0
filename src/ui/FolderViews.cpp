#include "ui/FolderViews.h"

#include <QHeaderView>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

#include "core/Logger.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

using Kind = ItemListModel::Kind;

// Opens the label editor only when the window allows it for that row.
class LabelDelegate : public QStyledItemDelegate {
 public:
  LabelDelegate(FolderViews* views) : QStyledItemDelegate(views), views_(views) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (index.column() != 0 || (views_->canEditLabel && !views_->canEditLabel(index.row()))) {
      return nullptr;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
  }

  // Small icons are laid out as icons (so that they can be moved), but with
  // the label beside the icon, in cells that start at the left of the grid.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    if (smallIcons(option.widget)) {
      hint.setWidth(views_->fileList()->gridSize().width() - 4);
    }
    return hint;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (smallIcons(option->widget)) {
      option->decorationPosition = QStyleOptionViewItem::Left;
      option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    }
  }

 private:
  bool smallIcons(const QWidget* view) const {
    return views_->mode() == ModeSmallIcon && view == views_->fileList();
  }

  FolderViews* views_;
};

// The file view's list form, whose icons can be put where the user drops them.
class IconListView : public QListView {
 public:
  using QListView::QListView;
  void moveIcon(const QModelIndex& index, QPoint offset) {
    // Not past the top or left edge, where it could not be reached again.
    const QPoint moved = rectForIndex(index).topLeft() + offset;
    setPositionForIndex(QPoint(std::max(moved.x(), 0), std::max(moved.y(), 0)), index);
  }
};

void setUpTable(QTreeView* table, std::initializer_list<int> widths) {
  table->setRootIsDecorated(false);
  table->setItemsExpandable(false);
  table->setUniformRowHeights(true);
  table->setAllColumnsShowFocus(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setSortingEnabled(false);
  table->header()->setSectionsMovable(true);
  table->header()->setSectionsClickable(true);
  table->header()->setSortIndicatorShown(false);
  table->header()->setStretchLastSection(false);
  int column = 0;
  for (int width : widths) {
    table->header()->resizeSection(column++, width);
  }
}

std::vector<int> rowsOf(const QAbstractItemView* view) {
  std::vector<int> rows;
  if (view->selectionModel() == nullptr) {
    return rows;
  }
  for (const QModelIndex& index : view->selectionModel()->selectedRows(0)) {
    rows.push_back(index.row());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

FolderViews::FolderViews(QWidget* parent) : QStackedWidget(parent) {
  fileModel_ = new ItemListModel(Kind::Files, this);
  mailModel_ = new ItemListModel(Kind::Mails, this);

  fileList_ = new IconListView(this);
  fileList_->setObjectName(QStringLiteral("fileView"));
  fileList_->setModel(fileModel_);
  fileList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fileList_->setResizeMode(QListView::Adjust);
  fileList_->setUniformItemSizes(true);

  fileTable_ = new QTreeView(this);
  fileTable_->setObjectName(QStringLiteral("fileReport"));
  fileTable_->setModel(fileModel_);
  // One selection for both forms of the file view.
  fileTable_->setSelectionModel(fileList_->selectionModel());
  setUpTable(fileTable_, {150, 60, 150, 110});

  mailTable_ = new QTreeView(this);
  mailTable_->setObjectName(QStringLiteral("mailView"));
  mailTable_->setModel(mailModel_);
  setUpTable(mailTable_, {150, 200, 110, 60});
  mailTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* delegate = new LabelDelegate(this);
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(fileList_), static_cast<QAbstractItemView*>(fileTable_)}) {
    view->setItemDelegate(delegate);
    view->setEditTriggers(QAbstractItemView::SelectedClicked);
  }
  connect(delegate, &QAbstractItemDelegate::closeEditor, this, &FolderViews::labelEditClosed);

  addWidget(fileList_);
  addWidget(fileTable_);
  addWidget(mailTable_);

  connect(fileTable_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { emit columnClicked(Kind::Files, column); });
  connect(mailTable_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { emit columnClicked(Kind::Mails, column); });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(fileList_), static_cast<QAbstractItemView*>(fileTable_)}) {
    connect(view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { emit rowActivated(Kind::Files, index.row()); });
  }
  connect(mailTable_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { emit rowActivated(Kind::Mails, index.row()); });
  connect(fileList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FolderViews::fileSelectionChanged);
  applyHeaders();
  setMode(ModeIcon);
}

void FolderViews::setMode(ViewMode mode) {
  mode_ = mode;
  switch (mode) {
    case ModeIcon:
    case ModeMail:  // a hidden file view keeps the large-icon form
      fileList_->setViewMode(QListView::IconMode);
      fileList_->setFlow(QListView::LeftToRight);
      fileList_->setIconSize(QSize(32, 32));
      fileList_->setGridSize(QSize(96, 64));
      fileList_->setWordWrap(true);
      break;
    case ModeSmallIcon:
      fileList_->setViewMode(QListView::IconMode);
      fileList_->setFlow(QListView::LeftToRight);
      fileList_->setIconSize(QSize(16, 16));
      fileList_->setGridSize(QSize(160, 20));
      fileList_->setWordWrap(false);
      break;
    case ModeList:
      fileList_->setViewMode(QListView::ListMode);
      fileList_->setFlow(QListView::TopToBottom);
      fileList_->setIconSize(QSize(16, 16));
      fileList_->setGridSize(QSize());
      fileList_->setWordWrap(false);
      break;
    case ModeDetail:
      break;
  }
  fileList_->setWrapping(true);
  // Icons can be moved about; the drag itself is the desktop integration's
  // (a drop back onto the view moves them), so the view neither starts
  // drags nor takes drops of its own.
  fileList_->setMovement(mode == ModeIcon || mode == ModeSmallIcon ? QListView::Free
                                                                   : QListView::Static);
  fileList_->setDragEnabled(false);
  fileList_->viewport()->setAcceptDrops(false);
  setCurrentWidget(mode == ModeMail     ? static_cast<QWidget*>(mailTable_)
                   : mode == ModeDetail ? static_cast<QWidget*>(fileTable_)
                                        : static_cast<QWidget*>(fileList_));
}

bool FolderViews::moveIcons(const std::vector<int>& rows, QPoint offset) {
  if ((mode_ != ModeIcon && mode_ != ModeSmallIcon) || offset.isNull()) {
    return false;
  }
  for (int row : rows) {
    const QModelIndex index = fileModel_->index(row, 0);
    if (index.isValid()) {
      static_cast<IconListView*>(fileList_)->moveIcon(index, offset);
    }
  }
  return true;
}

QAbstractItemView* FolderViews::shownView() const {
  return static_cast<QAbstractItemView*>(currentWidget());
}

std::vector<int> FolderViews::selectedRows() const { return rowsOf(shownView()); }
std::vector<int> FolderViews::selectedFileRows() const { return rowsOf(fileList_); }

int FolderViews::focusedFileRow() const {
  const QModelIndex current = fileList_->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void FolderViews::editLabel(int row) {
  QAbstractItemView* view = mode_ == ModeDetail ? static_cast<QAbstractItemView*>(fileTable_)
                                                : static_cast<QAbstractItemView*>(fileList_);
  const QModelIndex index = fileModel_->index(row, 0);
  view->scrollTo(index);
  view->setCurrentIndex(index);
  view->edit(index);
}

QString FolderViews::plainHeader(Kind kind, int column) const {
  static const Text fileHeaders[] = {Text::UiColName, Text::UiColSize, Text::UiColType,
                                     Text::UiColUploadTime};
  static const Text mailHeaders[] = {Text::UiColFrom, Text::UiColSubject, Text::UiColDate,
                                     Text::UiColSize};
  if (column < 0 || column > 3) {
    return QString();
  }
  if (kind == Kind::Files) {
    if (column == 3 && showLastUpdate_) {
      return qtext(Text::UiColDateModified);
    }
    return qtext(fileHeaders[column]);
  }
  return qtext(mailHeaders[column]);
}

int FolderViews::columnOfKey(Kind kind, int key) const {
  return kind == Kind::Files && key == 4 ? 3 : key;
}

QString FolderViews::headerFor(Kind kind, int column) const {
  const int key = sortKey(kind);
  QString plain = plainHeader(kind, column);
  // The date column carries the mark only while it shows the sorted time.
  const bool marked =
      kind == Kind::Files && column == 3 ? key == (showLastUpdate_ ? 4 : 3) : key == column;
  if (!marked) {
    return plain;
  }
  const Text mark = sortAscending(kind) ? Text::UiSortAscending : Text::UiSortDescending;
  return qformat(Text::UiHeaderWithMark, plain.toUtf8().constData(), textOf(mark));
}

void FolderViews::applyHeaders() {
  for (Kind kind : {Kind::Files, Kind::Mails}) {
    for (int column = 0; column < 4; ++column) {
      model(kind).setHeaderText(column, headerFor(kind, column));
    }
  }
}

void FolderViews::sortByColumn(Kind kind, int column) {
  if (column < 0) {
    logText(LogLevel::Warning, textOf(Text::UiSortInvalidColumn), column);
    return;
  }
  const bool files = kind == Kind::Files;
  const int key = files && column == 3 && showLastUpdate_ ? 4 : column;
  int& currentKey = files ? fileSortKey_ : mailSortKey_;
  bool& ascending = files ? fileSortAscending_ : mailSortAscending_;
  if (key == currentKey) {
    ascending = !ascending;
  } else {
    ascending = true;
    if (currentKey != -1) {
      const int oldColumn = columnOfKey(kind, currentKey);
      currentKey = -1;
      model(kind).setHeaderText(oldColumn, plainHeader(kind, oldColumn));
    }
  }
  currentKey = key;
  const Text mark = ascending ? Text::UiSortAscending : Text::UiSortDescending;
  model(kind).setHeaderText(
      column, qformat(Text::UiHeaderWithMark, plainHeader(kind, column).toUtf8().constData(),
                      textOf(mark)));
  model(kind).sortByKey(key, ascending);
}

void FolderViews::forgetSort() {
  for (Kind kind : {Kind::Files, Kind::Mails}) {
    int& key = kind == Kind::Files ? fileSortKey_ : mailSortKey_;
    if (key != -1) {
      const int column = columnOfKey(kind, key);
      key = -1;
      model(kind).setHeaderText(column, plainHeader(kind, column));
    }
  }
}

}  // namespace qb::ui
