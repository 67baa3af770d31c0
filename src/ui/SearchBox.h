// The search box over the views: rows whose name does not hold the typed text are hidden.
#pragma once

#include <QLineEdit>
#include <QString>

class QAbstractItemView;

namespace qb::ui {

class ItemListModel;

// Hides the rows of a model's views whose name (a mail's sender or subject)
// does not hold the filter text, ignoring case, and keeps doing so as rows
// come, go, change or are sorted. A hidden row is taken out of the
// selection, so that no command acts on a file the user cannot see.
class RowFilter : public QObject {
  Q_OBJECT

 public:
  RowFilter(ItemListModel& model, std::initializer_list<QAbstractItemView*> views,
            QObject* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return text_; }
  bool matches(int row) const;
  // Rows shown under the filter.
  int shownCount() const;

 private:
  void applyTo(int first, int last);
  void applyAll();

  ItemListModel& model_;
  std::vector<QAbstractItemView*> views_;
  QString text_;
};

// The search field: typing filters the views at once, Esc empties it and
// gives the keyboard back to the view.
class SearchBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit SearchBox(QWidget* parent = nullptr);
  void applyLanguage();

 signals:
  // Esc: the box was emptied and the view should take the keyboard.
  void left();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace qb::ui
