#include "ui/FolderViews.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <algorithm>

#include "core/Logger.h"
#include "jobs/NumberText.h"
#include "ui/QtText.h"
#include "ui/RowFill.h"
#include "ui/SearchBox.h"

namespace qb::ui {
namespace {

using Kind = ItemListModel::Kind;

// Opens the label editor only when the window allows it for that row, sizes
// the items of the icon forms to their names and keeps the editor in sight.
class LabelDelegate : public QStyledItemDelegate {
 public:
  LabelDelegate(FolderViews* views) : QStyledItemDelegate(views), views_(views) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    if (index.column() != 0 || (views_->canEditLabel && !views_->canEditLabel(index.row()))) {
      return nullptr;
    }
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setObjectName(QStringLiteral("labelEditor"));
      line->setFrame(true);
      line->setAutoFillBackground(true);
    }
    return editor;
  }

  // Large icons wrap their names below the icon in a column of limited
  // width; the item grows downwards as far as the name needs.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (largeIcons(option.widget)) {
      QStyleOptionViewItem wrapped = option;
      wrapped.rect = QRect(0, 0, largeIconTextWidth, 1);
      wrapped.features |= QStyleOptionViewItem::WrapText;
      return QStyledItemDelegate::sizeHint(wrapped, index);
    }
    return QStyledItemDelegate::sizeHint(option, index);
  }

  // The editor covers the name where it is drawn, at least wide enough to
  // type in, and never as a sliver.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override {
    auto* list = qobject_cast<const QListView*>(option.widget);
    if (list == nullptr) {
      QStyledItemDelegate::updateEditorGeometry(editor, option, index);
      return;
    }
    const QRect item = option.rect;
    const int height = std::max(editor->sizeHint().height(), option.fontMetrics.height() + 6);
    const int width = std::max(item.width(), minimumEditorWidth);
    QRect place;
    if (largeIcons(option.widget)) {
      place = QRect(item.center().x() - width / 2, item.top() + list->iconSize().height() + 2,
                    width, height);
    } else {
      const int textLeft = item.left() + list->iconSize().width() + 4;
      place = QRect(textLeft, item.center().y() - height / 2,
                    std::max(item.right() - textLeft, minimumEditorWidth), height);
    }
    // Inside the viewport, so that no part of it is hidden.
    const QRect viewport = list->viewport()->rect();
    place.moveLeft(std::clamp(place.left(), 0, std::max(0, viewport.width() - place.width())));
    editor->setGeometry(place);
  }

  // The name without its extension is selected, so that typing keeps the type.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      const QString name = line->text();
      const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
      line->setSelection(0, dot > 0 ? dot : name.size());
    }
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
  static constexpr int largeIconTextWidth = 120;
  static constexpr int minimumEditorWidth = 120;

  bool smallIcons(const QWidget* view) const {
    return views_->mode() == ModeSmallIcon && view == views_->fileList();
  }
  bool largeIcons(const QWidget* view) const {
    return (views_->mode() == ModeIcon || views_->mode() == ModeMail) && view == views_->fileList();
  }

  FolderViews* views_;
};

// The mail view's cells with grid lines at their right and bottom edges.
class GridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    QColor grid = option.palette.color(QPalette::Mid);
    grid.setAlpha(255);  // solid lines, as on a printed table
    painter->setPen(grid);
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
  }
};

// A view that says what to do while it has no rows.
template <typename View>
class HintedView : public View {
 public:
  using View::View;
  QString hint;

 protected:
  void paintEvent(QPaintEvent* event) override {
    View::paintEvent(event);
    if (hint.isEmpty() || this->model() == nullptr || this->model()->rowCount() > 0) {
      return;
    }
    QPainter painter(this->viewport());
    painter.setPen(this->palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(this->viewport()->rect().adjusted(12, 12, -12, -12),
                     Qt::AlignCenter | Qt::TextWordWrap, hint);
  }
};

// The file view's list form, whose icons can be put where the user drops them.
class IconListView : public HintedView<QListView> {
 public:
  using HintedView<QListView>::HintedView;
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

// The rows whose name is selected: the icon and list forms select only
// column 0, the reports whole rows.
std::vector<int> rowsOf(const QAbstractItemView* view) {
  std::vector<int> rows;
  if (view->selectionModel() == nullptr) {
    return rows;
  }
  for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
    if (index.column() == 0) {
      rows.push_back(index.row());
    }
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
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
  // Items as large as their names need: uniform sizes cut long names short.
  fileList_->setUniformItemSizes(false);
  fileList_->setSpacing(4);

  fileTable_ = new HintedView<QTreeView>(this);
  fileTable_->setObjectName(QStringLiteral("fileReport"));
  fileTable_->setModel(fileModel_);
  // One selection for both forms of the file view.
  fileTable_->setSelectionModel(fileList_->selectionModel());
  setUpTable(fileTable_, {150, 60, 150, 110, 150, 90});

  mailTable_ = new QTreeView(this);
  mailTable_->setObjectName(QStringLiteral("mailView"));
  mailTable_->setModel(mailModel_);
  setUpTable(mailTable_, {150, 200, 110, 60});
  mailTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mailTable_->setItemDelegate(new GridDelegate(mailTable_));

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

  for (Kind kind : {Kind::Files, Kind::Mails}) {
    connect(table(kind)->header(), &QHeaderView::sectionResized, this, [this, kind] {
      if (!settingWidths_) {
        widthsSetByUser_[kind == Kind::Files ? 0 : 1] = true;
        emit columnWidthsChanged(kind);
      }
    });
  }
  connect(fileTable_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { emit columnClicked(Kind::Files, column); });
  connect(mailTable_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { emit columnClicked(Kind::Mails, column); });
  for (QAbstractItemView* view :
       {static_cast<QAbstractItemView*>(fileList_), static_cast<QAbstractItemView*>(fileTable_)}) {
    // Enter, and the double-click (or the click) the desktop opens with.
    connect(view, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { emit rowActivated(Kind::Files, index.row()); });
  }
  connect(mailTable_, &QAbstractItemView::activated, this,
          [this](const QModelIndex& index) { emit rowActivated(Kind::Mails, index.row()); });
  connect(fileList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FolderViews::fileSelectionChanged);
  fileFilter_ = new RowFilter(*fileModel_, {fileList_, fileTable_}, this);
  mailFilter_ = new RowFilter(*mailModel_, {mailTable_}, this);
  applyHeaders();
  setMode(ModeIcon);
}

void FolderViews::setFilter(const QString& text) {
  fileFilter_->setText(text);
  mailFilter_->setText(text);
}

QString FolderViews::filterText() const { return fileFilter_->text(); }

int FolderViews::shownCount(Kind kind) const {
  return (kind == Kind::Files ? fileFilter_ : mailFilter_)->shownCount();
}

void FolderViews::setMode(ViewMode mode) {
  mode_ = mode;
  switch (mode) {
    case ModeIcon:
    case ModeMail:  // a hidden file view keeps the large-icon form
      fileList_->setViewMode(QListView::IconMode);
      fileList_->setFlow(QListView::LeftToRight);
      fileList_->setIconSize(QSize(32, 32));
      fileList_->setGridSize(QSize());
      fileList_->setWordWrap(true);
      break;
    case ModeSmallIcon:
      fileList_->setViewMode(QListView::IconMode);
      fileList_->setFlow(QListView::LeftToRight);
      fileList_->setIconSize(QSize(16, 16));
      fileList_->setGridSize(QSize());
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

QTreeView* FolderViews::table(Kind kind) const {
  return kind == Kind::Files ? fileTable_ : mailTable_;
}

void FolderViews::setEmptyHint(const QString& hint) {
  static_cast<HintedView<QListView>*>(fileList_)->hint = hint;
  static_cast<HintedView<QTreeView>*>(fileTable_)->hint = hint;
  fileList_->viewport()->update();
  fileTable_->viewport()->update();
}

QString FolderViews::emptyHint() const {
  return static_cast<HintedView<QListView>*>(fileList_)->hint;
}

void FolderViews::fitColumns() {
  // The widest texts the two columns can show in this locale: a date late
  // in the year and a size just under a gigabyte; wider rows widen them too.
  const QString dateSample = dateTextOf(SystemTime{2026, 12, 3, 28, 23, 59, 59, 0});
  const QString sizeSample = QString::fromStdString(formatGroupedNumber(999'999'999));
  const struct {
    Kind kind;
    int column;
    const QString& sample;
  } columns[] = {{Kind::Files, 1, sizeSample},
                 {Kind::Files, 3, dateSample},
                 {Kind::Mails, 2, dateSample},
                 {Kind::Mails, 3, sizeSample}};
  settingWidths_ = true;
  // The names as wide as they are, up to a third of a wide screen.
  for (Kind kind : {Kind::Files, Kind::Mails}) {
    if (!widthsSetByUser_[kind == Kind::Files ? 0 : 1]) {
      QTreeView* view = table(kind);
      view->resizeColumnToContents(0);
      view->header()->resizeSection(0, std::clamp(view->header()->sectionSize(0), 150, 420));
    }
  }
  for (const auto& c : columns) {
    if (widthsSetByUser_[c.kind == Kind::Files ? 0 : 1]) {
      continue;
    }
    QTreeView* view = table(c.kind);
    // The style's margins around a cell's text, as the header uses them.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 12;
    view->resizeColumnToContents(c.column);  // the rows and the header text
    const int width = std::max(view->fontMetrics().horizontalAdvance(c.sample) + margin,
                               view->header()->sectionSize(c.column));
    view->header()->resizeSection(c.column, width);
  }
  settingWidths_ = false;
}

QString FolderViews::columnWidths(Kind kind) const {
  QStringList widths;
  for (int column = 0; column < columnsOf(kind); ++column) {
    widths.append(QString::number(table(kind)->header()->sectionSize(column)));
  }
  return widths.join(QLatin1Char(','));
}

void FolderViews::setColumnWidths(Kind kind, const QString& widths) {
  const QStringList parts = widths.split(QLatin1Char(','));
  // Widths stored before the file view had its later columns leave those as
  // they are.
  if (parts.size() < 4 || parts.size() > columnsOf(kind)) {
    return;
  }
  settingWidths_ = true;
  for (int column = 0; column < static_cast<int>(parts.size()); ++column) {
    bool ok = false;
    const int width = parts[column].trimmed().toInt(&ok);
    if (ok && width > 0 && width < 10000) {
      table(kind)->header()->resizeSection(column, width);
    }
  }
  settingWidths_ = false;
  widthsSetByUser_[kind == Kind::Files ? 0 : 1] = true;
}

QString FolderViews::plainHeader(Kind kind, int column) const {
  static const Text fileHeaders[] = {Text::UiColName,   Text::UiColSize,
                                     Text::UiColType,   Text::UiColUploadTime,
                                     Text::UiColOrigin, Text::UiColEncrypted};
  static const Text mailHeaders[] = {Text::UiColFrom, Text::UiColSubject, Text::UiColDate,
                                     Text::UiColSize};
  if (column < 0 || column >= columnsOf(kind)) {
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

int FolderViews::keyOfColumn(Kind kind, int column) const {
  if (kind != Kind::Files || column < 3) {
    return column;
  }
  if (column == 3) {
    return showLastUpdate_ ? 4 : 3;
  }
  return column + 1;  // the origin and the encryption
}

int FolderViews::columnOfKey(Kind kind, int key) const {
  if (kind != Kind::Files || key < 4) {
    return key;
  }
  return key == 4 ? 3 : key - 1;  // the last-modified time; the origin and the encryption
}

void FolderViews::showSortIndicator(Kind kind) {
  const int key = sortKey(kind);
  // The date column carries the arrow only while it shows the sorted time.
  const bool shown = key >= 0 && keyOfColumn(kind, columnOfKey(kind, key)) == key;
  QHeaderView* header = table(kind)->header();
  header->setSortIndicatorShown(shown);
  header->setSortIndicator(shown ? columnOfKey(kind, key) : -1,
                           sortAscending(kind) ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void FolderViews::applyHeaders() {
  for (Kind kind : {Kind::Files, Kind::Mails}) {
    for (int column = 0; column < columnsOf(kind); ++column) {
      model(kind).setHeaderText(column, plainHeader(kind, column));
    }
    showSortIndicator(kind);
  }
}

void FolderViews::sortByColumn(Kind kind, int column) {
  if (column < 0) {
    logText(LogLevel::Warning, textOf(Text::UiSortInvalidColumn), column);
    return;
  }
  const int key = keyOfColumn(kind, column);
  const bool ascending = key == sortKey(kind) ? !sortAscending(kind) : true;
  setSort(kind, key, ascending);
  emit sortChanged(kind);
}

bool FolderViews::setSort(Kind kind, int key, bool ascending) {
  const int keys = kind == Kind::Files ? 7 : 4;
  if (key < -1 || key >= keys) {
    return false;
  }
  const bool files = kind == Kind::Files;
  (files ? fileSortKey_ : mailSortKey_) = key;
  (files ? fileSortAscending_ : mailSortAscending_) = ascending;
  showSortIndicator(kind);
  if (key >= 0) {
    model(kind).sortByKey(key, ascending);
  }
  return true;
}

void FolderViews::sortAgain(Kind kind) {
  if (sortKey(kind) >= 0) {
    model(kind).sortByKey(sortKey(kind), sortAscending(kind));
  }
}

}  // namespace qb::ui
