// The bar above the views that tells of failures without blocking.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include "core/UiHooks.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace qb::ui {

// Shows failures the user must know of (a failed upload, login, connection
// or open) one at a time above the views, without blocking: closing one
// shows the next, and the bar says how many there are ("1 of 3"). A text
// already waiting is not queued twice. A notice may offer what mends it:
// trying again, or the account settings.
class NoticeBar : public QFrame {
  Q_OBJECT

 public:
  using Remedy = UiHooks::Remedy;
  explicit NoticeBar(QWidget* parent = nullptr);

  void add(const QString& text, Remedy remedy = Remedy::None);
  // The notice shown, or empty; and how many wait behind it.
  QString current() const;
  int waiting() const { return static_cast<int>(queue_.size()); }
  // "1 of 3" while others wait, else empty.
  QString countText() const;
  // Closes the shown notice (the close button).
  void dismiss();
  // The texts of the languages now chosen.
  void applyLanguage();

 signals:
  void retryChosen();
  void accountSettingsChosen();

 private:
  struct Notice {
    QString text;
    Remedy remedy;
  };
  void showNotice(const Notice& notice);
  void showNext();
  void updateCount();

  QLabel* icon_;
  QLabel* text_;
  QLabel* count_;
  QPushButton* retry_;
  QPushButton* settings_;
  QToolButton* close_;
  QList<Notice> queue_;
};

}  // namespace qb::ui
