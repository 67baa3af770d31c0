// The status bar's parts and the one-line form of outside text.
#include "ui/StatusArea.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace qb::ui {

StatusArea::StatusArea(QStatusBar* bar) : QObject(bar) {
  progress_ = new QProgressBar(bar);
  progress_->setObjectName(QStringLiteral("progressBar"));
  progress_->setFixedWidth(100);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  text_ = new QLabel(bar);
  text_->setObjectName(QStringLiteral("statusText"));
  text_->setTextFormat(Qt::PlainText);
  // A long status line must not widen the window.
  text_->setMinimumWidth(1);
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  viewName_ = new QLabel(bar);
  viewName_->setObjectName(QStringLiteral("viewName"));
  viewName_->setMinimumWidth(60);
  bar->addWidget(progress_);
  bar->addWidget(text_, 1);
  transfer_ = new QLabel(bar);
  transfer_->setObjectName(QStringLiteral("transferStatus"));
  bar->addPermanentWidget(transfer_);
  bar->addPermanentWidget(viewName_);
  bar->setSizeGripEnabled(true);
}

void StatusArea::setText(const QString& text) {
  if (!held_) {
    text_->setText(text);
  }
}

void StatusArea::showMessage(const QString& text, bool hold) {
  text_->setText(singleLine(text));
  text_->setToolTip(text_->text());
  held_ = hold;
}

QString singleLine(const QString& text) {
  QString line;
  line.reserve(text.size());
  bool lineEnd = false;
  for (const QChar c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      lineEnd = true;  // a run of line ends becomes one blank
      continue;
    }
    if (c.category() == QChar::Other_Control) {
      continue;
    }
    if (lineEnd && !line.isEmpty() && !line.endsWith(u' ') && c != u' ') {
      line += u' ';
    }
    lineEnd = false;
    line += c;
  }
  return line.trimmed();
}

QString StatusArea::text() const { return text_->text(); }
void StatusArea::setTransferText(const QString& text) { transfer_->setText(text); }
QString StatusArea::transferText() const { return transfer_->text(); }
void StatusArea::setViewName(const QString& name) { viewName_->setText(name); }
QString StatusArea::viewName() const { return viewName_->text(); }
void StatusArea::setProgress(int percent) { progress_->setValue(percent); }
int StatusArea::progress() const { return progress_->value(); }

}  // namespace qb::ui
