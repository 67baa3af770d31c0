#include "ui/OverwriteDialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtText.h"

namespace qb::ui {
namespace {

constexpr int questionLimit = 1024;  // bytes, with the terminating NUL of the original buffer

class OverwriteDialog : public QDialog {
 public:
  OverwriteDialog(QWidget* owner, const QString& name) : QDialog(owner) {
    setObjectName(uiEnglish ? QStringLiteral("124") : QStringLiteral("107"));
    setWindowTitle(qtext(Text::UiOverwriteCaption));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(overwriteQuestion(name), this);
    question->setObjectName(QStringLiteral("1009"));
    question->setWordWrap(true);
    question->setTextFormat(Qt::PlainText);
    question->setMinimumWidth(440);
    layout->addWidget(question);
    auto* row = new QHBoxLayout;
    const struct {
      Text text;
      int id;
      OverwriteAnswer answer;
    } buttons[] = {
        {Text::UiButtonOverwrite, 1010, OverwriteAnswer::Overwrite},
        {Text::UiButtonOverwriteAll, 3, OverwriteAnswer::OverwriteAll},
        {Text::UiButtonSkip, 1008, OverwriteAnswer::Skip},
        {Text::UiButtonSkipAll, 4, OverwriteAnswer::SkipAll},
        {Text::UiButtonCancelMnemonic, 2, OverwriteAnswer::Cancel},
    };
    for (const auto& b : buttons) {
      auto* button = new QPushButton(qtext(b.text), this);
      button->setObjectName(QString::number(b.id));
      const bool isDefault = b.answer == OverwriteAnswer::Skip;
      button->setAutoDefault(isDefault);
      button->setDefault(isDefault);
      const int value = static_cast<int>(b.answer);
      connect(button, &QPushButton::clicked, this, [this, value] { done(value); });
      row->addWidget(button);
    }
    layout->addLayout(row);
  }

  // Escape and the close box: Cancel, never the 0 that means Overwrite.
  void reject() override { done(static_cast<int>(OverwriteAnswer::Cancel)); }
};

}  // namespace

QString overwriteQuestion(const QString& name) {
  QByteArray text = qformat(Text::UiOverwriteQuestion, name.toUtf8().constData()).toUtf8();
  if (text.size() >= questionLimit) {
    qsizetype cut = questionLimit - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;  // not inside a UTF-8 sequence
    }
    text.truncate(cut);
  }
  return QString::fromUtf8(text);
}

OverwriteAnswer askOverwrite(QWidget* owner, const QString& name) {
  OverwriteDialog dialog(owner, name);
  const int result = dialog.exec();
  if (result < 0 || result > static_cast<int>(OverwriteAnswer::Cancel)) {
    return OverwriteAnswer::Cancel;
  }
  return static_cast<OverwriteAnswer>(result);
}

}  // namespace qb::ui
