// The status bar's three parts: progress bar, status text, view name.
#pragma once

#include <QObject>
#include <QString>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace qb::ui {

// The status bar's three parts: a 100-pixel progress bar, the status text
// and the name of the view. A held text (an error, or what the user's own
// action caused) stays until the user's next action: the count and
// selection texts do not replace it meanwhile.
class StatusArea : public QObject {
  Q_OBJECT

 public:
  explicit StatusArea(QStatusBar* bar);

  // The count or selection text; kept back while a held text shows.
  void setText(const QString& text);
  // A log line, shown on one line; `hold` keeps it until release().
  void showMessage(const QString& text, bool hold);
  // The user acted: the next count text may replace a held one.
  void release() { held_ = false; }
  bool held() const { return held_; }
  QString text() const;
  // What the transfer under way is doing, or empty.
  void setTransferText(const QString& text);
  QString transferText() const;
  void setViewName(const QString& name);
  QString viewName() const;
  void setProgress(int percent);
  int progress() const;
  QProgressBar* progressBar() const { return progress_; }

 private:
  QProgressBar* progress_;
  QLabel* text_;
  QLabel* viewName_;
  QLabel* transfer_;
  bool held_ = false;
};

// Text from outside (a server's reply, a file name) for one line of the
// window: line ends become blanks, other control characters go, and the
// ends are trimmed.
QString singleLine(const QString& text);

}  // namespace qb::ui
