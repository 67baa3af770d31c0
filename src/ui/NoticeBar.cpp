// The bar above the views that tells of failures without blocking.
#include "ui/NoticeBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "core/Logger.h"
#include "ui/StatusArea.h"

namespace qb::ui {
namespace {

// At most this many notices wait; older ones give way to newer ones.
constexpr int maxWaiting = 20;

}  // namespace

NoticeBar::NoticeBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("noticeBar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, QColor(0xfd, 0xec, 0xc8));
  colours.setColor(QPalette::WindowText, QColor(0x40, 0x20, 0x00));
  setPalette(colours);
  icon_ = new QLabel(this);
  const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
  icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("noticeText"));
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("noticeClose"));
  close_->setAutoRaise(true);
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(close_, &QToolButton::clicked, this, &NoticeBar::dismiss);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 3, 3, 3);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
  layout->addWidget(close_, 0, Qt::AlignTop);
  hide();
}

void NoticeBar::add(const QString& text) {
  const QString line = singleLine(text);
  if (line.isEmpty() || line == current() || queue_.contains(line)) {
    return;
  }
  if (isHidden()) {
    text_->setText(line);
    show();
    logMessage(LogLevel::Debug, "Notice shown: %s", line.toUtf8().constData());
    return;
  }
  if (queue_.size() >= maxWaiting) {
    queue_.removeFirst();
  }
  queue_.append(line);
  close_->setToolTip(QString::number(queue_.size()) + QStringLiteral(" +"));
}

QString NoticeBar::current() const { return isHidden() ? QString() : text_->text(); }

void NoticeBar::dismiss() {
  hide();
  showNext();
}

void NoticeBar::showNext() {
  if (queue_.isEmpty()) {
    return;
  }
  text_->setText(queue_.takeFirst());
  close_->setToolTip(queue_.isEmpty() ? QString() : QString::number(queue_.size()) + " +");
  show();
  logMessage(LogLevel::Debug, "Notice shown: %s", text_->text().toUtf8().constData());
}

}  // namespace qb::ui
