#include "ui/Prompts.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <deque>

#include "ui/FileDialogs.h"

namespace qb::ui {
namespace {

struct Answer {
  bool files;
  QMessageBox::StandardButton button;
  QStringList paths;
};

struct Script {
  bool active = false;
  std::deque<Answer> answers;
  std::vector<Prompts::Shown> shown;
  int unanswered = 0;
};

Script& script() {
  static Script instance;
  return instance;
}

// The scripted answer for a prompt of this kind, or nothing.
const Answer* takeAnswer(bool files, Answer& slot) {
  Script& s = script();
  if (s.answers.empty() || s.answers.front().files != files) {
    ++s.unanswered;
    return nullptr;
  }
  slot = s.answers.front();
  s.answers.pop_front();
  return &slot;
}

QMessageBox::StandardButton cancelAnswer(QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) {
  for (auto button : {QMessageBox::Cancel, QMessageBox::No}) {
    if (buttons.testFlag(button)) {
      return button;
    }
  }
  return defaultButton != QMessageBox::NoButton ? defaultButton : QMessageBox::Ok;
}

QMessageBox::Icon iconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

using Labels = std::vector<std::pair<QMessageBox::StandardButton, QString>>;

// A box whose own button texts outlast a language change: Qt gives the
// standard buttons their standard texts again on every LanguageChange, and
// one is still on its way when a box opens right after the language was set.
class LabelledBox : public QMessageBox {
 public:
  LabelledBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
              QMessageBox::StandardButtons buttons, QWidget* owner, Labels labels)
      : QMessageBox(icon, caption, text, buttons, owner), labels_(std::move(labels)) {
    applyLabels();
  }
  QStringList buttonTexts() const {
    QStringList texts;
    for (QAbstractButton* b : buttons()) {
      texts.append(b->text());
    }
    return texts;
  }

 protected:
  // After the event has reached the children: the button box is the one
  // that sets the standard texts.
  bool event(QEvent* event) override {
    const bool handled = QMessageBox::event(event);
    if (event->type() == QEvent::LanguageChange) {
      applyLabels();
    }
    return handled;
  }

 private:
  void applyLabels() {
    for (const auto& [button, label] : labels_) {
      if (QAbstractButton* shown = this->button(button)) {
        shown->setText(label);
      }
    }
  }

  Labels labels_;
};

}  // namespace

QMessageBox::StandardButton Prompts::message(
    QWidget* owner, MessageIcon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    bool aboveOthers, const std::vector<std::pair<QMessageBox::StandardButton, QString>>& labels) {
  LabelledBox box(iconOf(icon), caption, text, buttons, owner, labels);
  if (defaultButton != QMessageBox::NoButton) {
    box.setDefaultButton(defaultButton);
  }
  if (aboveOthers) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  Script& s = script();
  if (s.active) {
    // The texts the user would read, once the language change Qt sends every
    // widget has arrived.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&box, &change);
    s.shown.push_back({Kind::Message, caption, text, QString(), box.buttonTexts()});
    Answer slot;
    const Answer* answer = takeAnswer(false, slot);
    return answer != nullptr ? answer->button : cancelAnswer(buttons, defaultButton);
  }
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QStringList Prompts::openFiles(QWidget* owner, const QString& title, const QString& filter,
                               bool several) {
  Script& s = script();
  if (s.active) {
    s.shown.push_back({Kind::OpenFiles, title, QString(), QString(), {}});
    Answer slot;
    const Answer* answer = takeAnswer(true, slot);
    return answer != nullptr ? answer->paths : QStringList();
  }
  QFileDialog dialog(owner, title, QString(), filter);
  useInterfaceLanguage(dialog);
  dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, false);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString Prompts::saveFile(QWidget* owner, const QString& title, const QString& filter,
                          const QString& preset, const QString& defaultSuffix,
                          const QString& reason) {
  Script& s = script();
  if (s.active) {
    s.shown.push_back({Kind::SaveFile, title, preset, reason, {}});
    Answer slot;
    const Answer* answer = takeAnswer(true, slot);
    return answer != nullptr && !answer->paths.isEmpty() ? answer->paths.front() : QString();
  }
  QFileDialog dialog(owner, title, QString(), filter);
  useInterfaceLanguage(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  if (!preset.isEmpty()) {
    dialog.selectFile(preset);
  }
  if (!reason.isEmpty()) {
    // Qt's own dialog, which has room for a line of explanation under its
    // controls; the desktop's dialog has none.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      auto* label = new QLabel(reason, &dialog);
      label->setObjectName(QStringLiteral("saveReason"));
      label->setWordWrap(true);
      grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return QString();
  }
  return dialog.selectedFiles().front();
}

QString Prompts::directory(QWidget* owner, const QString& title) {
  Script& s = script();
  if (s.active) {
    s.shown.push_back({Kind::Directory, title, QString(), QString(), {}});
    Answer slot;
    const Answer* answer = takeAnswer(true, slot);
    return answer != nullptr && !answer->paths.isEmpty() ? answer->paths.front() : QString();
  }
  QFileDialog dialog(owner, title);
  useInterfaceLanguage(dialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return QString();
  }
  return dialog.selectedFiles().front();
}

void Prompts::beginScript() {
  Script& s = script();
  s = Script();
  s.active = true;
}

void Prompts::endScript() { script() = Script(); }

void Prompts::answerMessage(QMessageBox::StandardButton button) {
  script().answers.push_back({false, button, {}});
}

void Prompts::answerFiles(const QStringList& paths) {
  script().answers.push_back({true, QMessageBox::NoButton, paths});
}

std::vector<Prompts::Shown> Prompts::takeShown() {
  std::vector<Shown> shown;
  shown.swap(script().shown);
  return shown;
}

int Prompts::unanswered() { return script().unanswered; }

}  // namespace qb::ui
