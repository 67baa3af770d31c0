#include "ui/ItemListModel.h"

#include <QCollator>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <unordered_map>

#include "jobs/ListingMerge.h"
#include "jobs/NumberText.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

QIcon dimmed(const QIcon& icon) {
  QIcon result;
  for (int size : {16, 32}) {
    result.addPixmap(icon.pixmap(size, QIcon::Disabled));
  }
  return result;
}

int sizeColumn(ItemListModel::Kind kind) { return kind == ItemListModel::Kind::Files ? 1 : 3; }

template <typename T>
int compareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

const MailFile* fileOf(const ItemListModel::Row& row) {
  return dynamic_cast<const MailFile*>(row.item.get());
}

// A name as the look-ups compare it (equalsNoCase: ASCII case ignored).
std::string nameKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return key;
}

}  // namespace

ItemListModel::ItemListModel(Kind kind, QObject* parent)
    : QAbstractTableModel(parent), kind_(kind) {}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) {
    return 0;
  }
  return kind_ == Kind::Files ? 6 : 4;
}

QVariant ItemListModel::display(const Row& row, int column) const {
  const RowValues& v = row.values;
  if (column == 0) {
    return v.label;
  }
  if (column == sizeColumn(kind_)) {
    return v.sizeShown && v.size != MailBase::unknownSize
               ? QString::fromStdString(formatGroupedNumber(v.size))
               : QString();
  }
  if (kind_ == Kind::Files) {
    if (column == 4) {
      return v.originText;
    }
    if (column == 5) {
      return v.encryptedText;
    }
    return column == 2 ? v.typeName : v.dateText;
  }
  return column == 1 ? v.subject : v.dateText;
}

QString ItemListModel::markedLabel(const Row& row) const {
  const std::string label = utf8(row.values.label);
  const bool foreign = row.values.origin == static_cast<int>(FileOrigin::Foreign);
  if (foreign && row.otherCopy) {
    return qformat(Text::UiForeignOtherCopyLabel, label.c_str());
  }
  if (foreign) {
    return qformat(Text::UiForeignLabel, label.c_str());
  }
  if (row.otherCopy) {
    return qformat(Text::UiOtherCopyLabel, label.c_str());
  }
  return row.values.label;
}

QString ItemListModel::toolTipOf(const Row& row) const {
  const RowValues& v = row.values;
  const std::string size = formatGroupedNumber(v.size);
  if (kind_ == Kind::Files) {
    QString tip =
        v.sizeShown ? qformat(Text::UiFileToolTip, utf8(v.label).c_str(), size.c_str()) : v.label;
    if (v.origin == static_cast<int>(FileOrigin::Foreign)) {
      tip += QStringLiteral("\n") + qtext(Text::UiForeignToolTip);
    }
    if (row.otherCopy) {
      tip += QStringLiteral("\n") + qformat(Text::UiOtherCopyToolTip, utf8(v.label).c_str());
    }
    if (extraToolTip) {
      const QString extra = extraToolTip(row.item.get());
      if (!extra.isEmpty()) {
        tip += QStringLiteral("\n") + extra;
      }
    }
    return tip;
  }
  return qformat(Text::UiMailToolTip, utf8(v.label).c_str(), utf8(v.subject).c_str(), size.c_str());
}

QIcon ItemListModel::iconOf(const Row& row) const {
  const size_t index = static_cast<size_t>(row.imageIndex);
  if (row.imageIndex < 0 || index >= icons_.size()) {
    return QIcon();
  }
  return row.inProgress ? dimmedIcons_[index] : icons_[index];
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !validRow(index.row())) {
    return QVariant();
  }
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == 0 && kind_ == Kind::Files) {
        return markedLabel(row);
      }
      return display(row, index.column());
    case Qt::EditRole:
      return display(row, index.column());
    case Qt::FontRole:
      if (row.otherCopy) {
        QFont font;
        font.setItalic(true);
        return font;
      }
      return QVariant();
    case Qt::DecorationRole:
      return index.column() == 0 ? QVariant(iconOf(row)) : QVariant();
    case Qt::ToolTipRole:
      return toolTipOf(row);
    case Qt::TextAlignmentRole:
      if (index.column() == sizeColumn(kind_)) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return QVariant();
    case Qt::ForegroundRole:
      if (row.inProgress) {
        return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      }
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
    return QVariant();
  }
  if (role == Qt::DisplayRole) {
    return headers_[section];
  }
  if (role == Qt::TextAlignmentRole) {
    return section == sizeColumn(kind_) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                        : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return QVariant();
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (index.isValid() && kind_ == Kind::Files && index.column() == 0) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

bool ItemListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || kind_ != Kind::Files) {
    return false;
  }
  emit labelEdited(index.row(), value.toString());
  return false;
}

void ItemListModel::setHeaderText(int column, const QString& text) {
  if (column >= 0 && column < columnCount() && headers_[column] != text) {
    headers_[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
  }
}

int ItemListModel::addIcon(const QIcon& icon) {
  icons_.push_back(icon);
  dimmedIcons_.push_back(dimmed(icon));
  return static_cast<int>(icons_.size()) - 1;
}

void ItemListModel::replaceIcon(int index, const QIcon& icon) {
  if (index < 0 || static_cast<size_t>(index) >= icons_.size()) {
    return;
  }
  icons_[static_cast<size_t>(index)] = icon;
  dimmedIcons_[static_cast<size_t>(index)] = dimmed(icon);
  if (!rows_.empty()) {
    emit dataChanged(this->index(0, 0), this->index(rowCount() - 1, 0), {Qt::DecorationRole});
  }
}

void ItemListModel::clearIcons() {
  icons_.clear();
  dimmedIcons_.clear();
}

int ItemListModel::appendRow(Row row) {
  const int at = rowCount();
  beginInsertRows(QModelIndex(), at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
  return at;
}

void ItemListModel::removeRowAt(int row) {
  if (!validRow(row)) {
    return;
  }
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
  markOtherCopies();
}

void ItemListModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void ItemListModel::setValues(int row, const RowValues& values) {
  if (validRow(row)) {
    rows_[static_cast<size_t>(row)].values = values;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  }
}

void ItemListModel::setLabel(int row, const QString& label) {
  if (validRow(row)) {
    rows_[static_cast<size_t>(row)].values.label = label;
    emit dataChanged(index(row, 0), index(row, 0));
    markOtherCopies();
  }
}

void ItemListModel::setInProgress(int row, bool inProgress) {
  if (validRow(row) && rows_[static_cast<size_t>(row)].inProgress != inProgress) {
    rows_[static_cast<size_t>(row)].inProgress = inProgress;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
  }
}

int ItemListModel::findItem(const void* item) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].item.get() == item) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

MailFile* ItemListModel::fileNamed(const std::string& name) const {
  return qb::fileNamed(rows_, name,
                       [](const Row& row) { return dynamic_cast<MailFile*>(row.item.get()); });
}

void ItemListModel::markOtherCopies() {
  if (kind_ != Kind::Files) {
    return;
  }
  // In row order, as fileNamed chooses.
  std::unordered_map<std::string, const MailFile*> chosen;
  for (const Row& row : rows_) {
    if (const MailFile* file = fileOf(row)) {
      const auto [entry, first] = chosen.try_emplace(nameKey(file->fileName()), file);
      if (!first && takesNameFrom(*file, *entry->second)) {
        entry->second = file;
      }
    }
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    const MailFile* file = fileOf(rows_[i]);
    const bool other = file != nullptr && chosen[nameKey(file->fileName())] != file;
    if (rows_[i].otherCopy != other) {
      rows_[i].otherCopy = other;
      const int at = static_cast<int>(i);
      emit dataChanged(index(at, 0), index(at, columnCount() - 1));
    }
  }
}

int ItemListModel::findLabel(const QString& label) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].values.label.compare(label, Qt::CaseInsensitive) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ItemListModel::sortByKey(int key, bool ascending) {
  const bool files = kind_ == Kind::Files;
  // The collation of the interface's locale (set with the language), so
  // names sort as the user reads them whatever the process's C locale is.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseSensitive);
  auto compare = [files, key, &collator](const Row& a, const Row& b) -> int {
    const RowValues& x = a.values;
    const RowValues& y = b.values;
    const int byLabel = collator.compare(x.label, y.label);
    if (files) {
      int first = 0;
      switch (key) {
        case 0:
          return byLabel;
        case 1:
          first = compareValues(x.size, y.size);
          break;
        case 2:
          first = collator.compare(x.typeName, y.typeName);
          break;
        case 3:
          first = compareValues(x.date, y.date);
          break;
        case 5:
          first = compareValues(x.origin, y.origin);
          break;
        case 6:
          first = collator.compare(x.encryptedText, y.encryptedText);
          break;
        default:
          first = compareValues(x.lastUpdate, y.lastUpdate);
          break;
      }
      return first != 0 ? first : byLabel;
    }
    const int byDate = compareValues(x.date, y.date);
    int first = 0;
    switch (key) {
      case 0:
        first = byLabel;
        break;
      case 1:
        first = collator.compare(x.subject, y.subject);
        break;
      case 2:
        return byDate;
      default:
        first = compareValues(x.size, y.size);
        break;
    }
    return first != 0 ? first : byDate;
  };
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  // Sort an index permutation so the persistent indexes can follow their rows.
  std::vector<size_t> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int result = compare(rows_[a], rows_[b]);
    return ascending ? result < 0 : result > 0;
  });
  std::vector<int> newPosition(rows_.size());
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) {
    newPosition[order[i]] = static_cast<int>(i);
    sorted.push_back(std::move(rows_[order[i]]));
  }
  rows_ = std::move(sorted);
  QModelIndexList after;
  for (const QModelIndex& index : before) {
    after.append(validRow(index.row())
                     ? this->index(newPosition[static_cast<size_t>(index.row())], index.column())
                     : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged();
  markOtherCopies();
}

}  // namespace qb::ui
