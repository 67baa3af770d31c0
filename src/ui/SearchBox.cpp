#include "ui/SearchBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QTreeView>

#include "ui/ItemListModel.h"
#include "ui/QtText.h"

namespace qb::ui {

RowFilter::RowFilter(ItemListModel& model, std::initializer_list<QAbstractItemView*> views,
                     QObject* parent)
    : QObject(parent), model_(model), views_(views) {
  connect(&model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { applyTo(first, last); });
  connect(
      &model_, &QAbstractItemModel::dataChanged, this,
      [this](const QModelIndex& from, const QModelIndex& to) { applyTo(from.row(), to.row()); });
  connect(&model_, &QAbstractItemModel::layoutChanged, this, &RowFilter::applyAll);
  connect(&model_, &QAbstractItemModel::modelReset, this, &RowFilter::applyAll);
}

void RowFilter::setText(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == text_) {
    return;
  }
  text_ = trimmed;
  applyAll();
}

bool RowFilter::matches(int row) const {
  if (text_.isEmpty() || !model_.validRow(row)) {
    return true;
  }
  const RowValues& values = model_.rowAt(row).values;
  return values.label.contains(text_, Qt::CaseInsensitive) ||
         (model_.kind() == ItemListModel::Kind::Mails &&
          values.subject.contains(text_, Qt::CaseInsensitive));
}

int RowFilter::shownCount() const {
  int shown = 0;
  for (int row = 0; row < model_.rowCount(); ++row) {
    shown += matches(row) ? 1 : 0;
  }
  return shown;
}

void RowFilter::applyAll() {
  if (model_.rowCount() > 0) {
    applyTo(0, model_.rowCount() - 1);
  }
}

void RowFilter::applyTo(int first, int last) {
  for (int row = std::max(first, 0); row <= last && model_.validRow(row); ++row) {
    const bool hidden = !matches(row);
    for (QAbstractItemView* view : views_) {
      if (auto* list = qobject_cast<QListView*>(view)) {
        if (list->isRowHidden(row) != hidden) {
          list->setRowHidden(row, hidden);
        }
      } else if (auto* table = qobject_cast<QTreeView*>(view)) {
        if (table->isRowHidden(row, QModelIndex()) != hidden) {
          table->setRowHidden(row, QModelIndex(), hidden);
        }
      }
      QItemSelectionModel* selection = view->selectionModel();
      if (hidden && selection != nullptr && selection->isRowSelected(row, QModelIndex())) {
        selection->select(model_.index(row, 0),
                          QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
      }
    }
  }
}

SearchBox::SearchBox(QWidget* parent) : QLineEdit(parent) {
  setObjectName(QStringLiteral("searchBox"));
  setClearButtonEnabled(true);
  applyLanguage();
}

void SearchBox::applyLanguage() {
  setPlaceholderText(qtext(Text::UiSearchPlaceholder));
  setToolTip(qtext(Text::UiSearchToolTip));
}

void SearchBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    clear();
    emit left();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

}  // namespace qb::ui
