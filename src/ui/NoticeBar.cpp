// The bar above the views that tells of failures without blocking.
#include "ui/NoticeBar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "core/Logger.h"
#include "ui/QtText.h"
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
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("noticeCount"));
  retry_ = new QPushButton(this);
  retry_->setObjectName(QStringLiteral("noticeRetry"));
  settings_ = new QPushButton(this);
  settings_->setObjectName(QStringLiteral("noticeSettings"));
  for (QPushButton* b : {retry_, settings_}) {
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::TabFocus);
  }
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("noticeClose"));
  close_->setAutoRaise(true);
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(close_, &QToolButton::clicked, this, &NoticeBar::dismiss);
  // The remedy closes the notice it answers.
  connect(retry_, &QPushButton::clicked, this, [this] {
    dismiss();
    emit retryChosen();
  });
  connect(settings_, &QPushButton::clicked, this, [this] {
    dismiss();
    emit accountSettingsChosen();
  });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 3, 3, 3);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
  layout->addWidget(retry_, 0, Qt::AlignTop);
  layout->addWidget(settings_, 0, Qt::AlignTop);
  layout->addWidget(count_, 0, Qt::AlignTop);
  layout->addWidget(close_, 0, Qt::AlignTop);
  applyLanguage();
  hide();
}

void NoticeBar::applyLanguage() {
  retry_->setText(qtext(Text::UiNoticeRetry));
  settings_->setText(qtext(Text::UiNoticeAccountSettings));
  close_->setToolTip(qtext(Text::UiNoticeClose));
  updateCount();
}

void NoticeBar::add(const QString& text, Remedy remedy) {
  const QString line = singleLine(text);
  if (line.isEmpty() || line == current() ||
      std::any_of(queue_.begin(), queue_.end(), [&](const Notice& n) { return n.text == line; })) {
    return;
  }
  if (isHidden()) {
    showNotice({line, remedy});
    return;
  }
  if (queue_.size() >= maxWaiting) {
    queue_.removeFirst();
  }
  queue_.append({line, remedy});
  updateCount();
}

QString NoticeBar::current() const { return isHidden() ? QString() : text_->text(); }

QString NoticeBar::countText() const {
  return queue_.isEmpty() || isHidden() ? QString()
                                        : qformat(Text::UiNoticeCount, 1, 1 + waiting());
}

void NoticeBar::dismiss() {
  hide();
  showNext();
  updateCount();
}

void NoticeBar::showNotice(const Notice& notice) {
  text_->setText(notice.text);
  retry_->setVisible(notice.remedy != Remedy::None);
  settings_->setVisible(notice.remedy == Remedy::AccountSettings);
  show();
  updateCount();
  logMessage(LogLevel::Debug, "Notice shown: %s", notice.text.toUtf8().constData());
}

void NoticeBar::showNext() {
  if (!queue_.isEmpty()) {
    showNotice(queue_.takeFirst());
  }
}

void NoticeBar::updateCount() {
  count_->setText(countText());
  count_->setVisible(!queue_.isEmpty());
}

}  // namespace qb::ui
