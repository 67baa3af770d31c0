// The item model behind the views: one row per mail item, with its in-progress mark.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "ui/ItemRef.h"

namespace qb::ui {

// A calendar time as a sortable number: year, month, day, hour, minute,
// second and millisecond in this order of weight; 0 means no date.
using TimeKey = qint64;

// What a row shows and sorts by: a snapshot of its item's fields taken when
// the row is filled, so the view never reads an item a worker is changing.
// The loop over dateChoices in the implicit copy is the compiler's own.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
struct RowValues {
  QString label;  // file name, or the sender of a mail
  quint64 size = 0;
  bool sizeShown = true;  // empty Size cell while an upload is unconfirmed
  QString typeName;
  QString subject;
  TimeKey date = 0;        // upload time of a file, Date of a mail
  TimeKey lastUpdate = 0;  // last-modified time of a file
  QString dateText;        // the date column as shown (empty: not known)
  QString dateChoices[2];  // a file's upload time and last-modified time as texts
  bool encrypted = false;  // a stored file whose body is encrypted
  QString encryptedText;   // the Encrypted column: the method, or "No"
  int origin = 2;          // a stored file's FileOrigin, as a number (foreign 0)
  QString originText;      // the origin column as shown
};

// One model per view. The file view's model has the columns Name, Size,
// Type, a date column, Origin and Encrypted; the mail view's From, Subject, Date and Size.
// Rows keep their item's reference and the in-progress mark (drawn dimmed).
class ItemListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // More for a row's tooltip (what its transfer is doing), or empty.
  std::function<QString(const void* item)> extraToolTip;

  enum class Kind { Files, Mails };
  struct Row {
    ItemRef item;
    RowValues values;
    bool inProgress = false;
    int imageIndex = 0;
    // Another row's file carries the same name and the name stands for that
    // one (name look-ups, open by name); drawn with a mark.
    bool otherCopy = false;
  };

  explicit ItemListModel(Kind kind, QObject* parent = nullptr);

  Kind kind() const { return kind_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  void setHeaderText(int column, const QString& text);

  // The icons of the rows, by image index: the window's image list.
  int addIcon(const QIcon& icon);
  void replaceIcon(int index, const QIcon& icon);
  void clearIcons();
  int iconCount() const { return static_cast<int>(icons_.size()); }

  int appendRow(Row row);
  void removeRowAt(int row);
  void clear();
  const Row& rowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
  bool validRow(int row) const { return row >= 0 && static_cast<size_t>(row) < rows_.size(); }
  void setValues(int row, const RowValues& values);
  void setLabel(int row, const QString& label);
  void setInProgress(int row, bool inProgress);
  bool isInProgress(int row) const { return validRow(row) && rowAt(row).inProgress; }
  // Row whose item is `item`, or -1.
  int findItem(const void* item) const;
  // Row labelled `label` ignoring case, or -1.
  int findLabel(const QString& label) const;
  // The stored file a name stands for when several rows carry it (the rule
  // of jobs/ListingMerge.h); null when no row does.
  MailFile* fileNamed(const std::string& name) const;
  // Marks the rows whose name stands for another row's file. Removing,
  // relabelling and sorting rows mark again by themselves; after appending
  // rows the caller does.
  void markOtherCopies();

  // Sorts by a key of the view's kind (files: 0 name, 1 size, 2 type,
  // 3 upload time, 4 last-modified time, 5 origin, 6 encrypted; mails: 0 from, 1 subject,
  // 2 date, 3 size).
  void sortByKey(int key, bool ascending);

  // Turns the label of an edited row into `labelEdited` instead of changing it:
  // the window decides whether the new name is taken.
 signals:
  void labelEdited(int row, const QString& text);

 private:
  QVariant display(const Row& row, int column) const;
  // The Name column with the marks of a foreign file and of another copy.
  QString markedLabel(const Row& row) const;
  QIcon iconOf(const Row& row) const;
  QString toolTipOf(const Row& row) const;

  Kind kind_;
  std::vector<Row> rows_;
  QString headers_[6];
  std::vector<QIcon> icons_;
  std::vector<QIcon> dimmedIcons_;
};

}  // namespace qb::ui
