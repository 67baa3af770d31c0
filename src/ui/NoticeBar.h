// The bar above the views that tells of failures without blocking.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QToolButton;

namespace qb::ui {

// Shows failures the user must know of (a failed upload, login, connection
// or open) one at a time above the views, without blocking: closing one
// shows the next. A text already waiting is not queued twice.
class NoticeBar : public QFrame {
  Q_OBJECT

 public:
  explicit NoticeBar(QWidget* parent = nullptr);

  void add(const QString& text);
  // The notice shown, or empty; and how many wait behind it.
  QString current() const;
  int waiting() const { return static_cast<int>(queue_.size()); }
  // Closes the shown notice (the close button).
  void dismiss();

 private:
  void showNext();

  QLabel* icon_;
  QLabel* text_;
  QToolButton* close_;
  QStringList queue_;
};

}  // namespace qb::ui
