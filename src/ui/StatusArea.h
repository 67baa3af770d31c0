// The status bar: progress bar, status text and view name.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace qb::ui {

// The status bar's three parts: a 100-pixel progress bar, the status text
// and the name of the view.
class StatusArea : public QObject {
  Q_OBJECT

 public:
  explicit StatusArea(QStatusBar* bar);

  void setText(const QString& text);
  QString text() const;
  void setViewName(const QString& name);
  QString viewName() const;
  void setProgress(int percent);
  int progress() const;
  QProgressBar* progressBar() const { return progress_; }

 private:
  QProgressBar* progress_;
  QLabel* text_;
  QLabel* viewName_;
};

}  // namespace qb::ui
