#include "shell/OpenWithDialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Texts.h"

namespace qb::shell {
namespace {

QString qtext(Text id) { return QString::fromUtf8(textOf(id)); }

}  // namespace

std::function<int(OpenWithDialog& dialog)> OpenWithDialog::runHook;

OpenWithDialog::OpenWithDialog(QWidget* parent, const std::string& fileName, const QString& reason)
    : QDialog(parent), applications_(applicationsFor(fileName)) {
  setObjectName(QStringLiteral("openWith"));
  setWindowTitle(qtext(Text::OpenWithCaption));
  if (applications_.empty()) {
    applications_ = allApplications();
  }
  auto* layout = new QVBoxLayout(this);
  if (!reason.isEmpty()) {
    auto* why = new QLabel(reason, this);
    why->setObjectName(QStringLiteral("reason"));
    why->setWordWrap(true);
    layout->addWidget(why);
  }
  auto* prompt = new QLabel(
      QString::fromUtf8(formatText(Text::OpenWithPrompt, fileName.c_str()).c_str()), this);
  prompt->setWordWrap(true);
  layout->addWidget(prompt);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("applications"));
  for (const Application& app : applications_) {
    auto* row = new QListWidgetItem(QString::fromStdString(app.name), list_);
    row->setData(Qt::UserRole, QString::fromStdString(app.id));
  }
  layout->addWidget(list_, 1);

  auto* otherLabel = new QLabel(qtext(Text::OpenWithOtherLabel), this);
  layout->addWidget(otherLabel);
  auto* otherRow = new QHBoxLayout;
  program_ = new QLineEdit(this);
  program_->setObjectName(QStringLiteral("program"));
  otherLabel->setBuddy(program_);
  auto* browse = new QPushButton(qtext(Text::OpenWithBrowse), this);
  browse->setObjectName(QStringLiteral("other"));
  otherRow->addWidget(program_, 1);
  otherRow->addWidget(browse);
  layout->addLayout(otherRow);
  refusal_ = new QLabel(this);
  refusal_->setObjectName(QStringLiteral("refusal"));
  refusal_->setWordWrap(true);
  refusal_->hide();
  layout->addWidget(refusal_);

  auto* buttons = new QDialogButtonBox(this);
  open_ = buttons->addButton(qtext(Text::OpenWithOpen), QDialogButtonBox::AcceptRole);
  open_->setObjectName(QStringLiteral("open"));
  open_->setDefault(true);
  QPushButton* cancel =
      buttons->addButton(qtext(Text::OpenWithCancel), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &OpenWithDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &OpenWithDialog::reject);
  connect(browse, &QPushButton::clicked, this, &OpenWithDialog::browse);
  connect(list_, &QListWidget::itemActivated, this, &OpenWithDialog::accept);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) {
      program_->clear();
    }
    updateOpenButton();
  });
  connect(program_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (!text.isEmpty()) {
      list_->setCurrentRow(-1);
      list_->clearSelection();
    }
    refusal_->hide();
    updateOpenButton();
  });
  if (!applications_.empty()) {
    list_->setCurrentRow(0);
  }
  updateOpenButton();
  resize(420, 380);
}

void OpenWithDialog::updateOpenButton() {
  open_->setEnabled(list_->currentRow() >= 0 || !program_->text().trimmed().isEmpty());
}

void OpenWithDialog::browse() {
  QFileDialog dialog(this, qtext(Text::OpenWithBrowseCaption), QStringLiteral("/usr/bin"));
  dialog.setObjectName(QStringLiteral("programDialog"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Our own dialog, so that its words follow the interface's language.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    program_->setText(dialog.selectedFiles().constFirst());
    list_->setCurrentRow(-1);
    list_->clearSelection();
    refusal_->hide();
    updateOpenButton();
  }
}

void OpenWithDialog::accept() {
  const QString program = program_->text().trimmed();
  if (!program.isEmpty()) {
    const std::string path = programPath(program.toStdString());
    if (path.empty()) {
      refusal_->setText(QString::fromUtf8(
          formatText(Text::OpenWithNotAProgram, program.toUtf8().constData()).c_str()));
      refusal_->show();
      return;
    }
    choice_ = {{}, path};
  } else if (QListWidgetItem* row = list_->currentItem()) {
    choice_ = {row->data(Qt::UserRole).toString().toStdString(), {}};
  } else {
    return;
  }
  QDialog::accept();
}

std::optional<OpenWithChoice> chooseApplication(QWidget* parent, const std::string& fileName,
                                                const QString& reason) {
  OpenWithDialog dialog(parent, fileName, reason);
  const int result = OpenWithDialog::runHook ? OpenWithDialog::runHook(dialog) : dialog.exec();
  if (result != QDialog::Accepted) {
    return std::nullopt;
  }
  return dialog.choice();
}

bool launchChoice(const OpenWithChoice& choice, const std::string& path, int& processFd,
                  std::string& error) {
  if (!choice.program.empty()) {
    return launchProgram(choice.program, path, processFd, error);
  }
  return launchApplication(choice.applicationId, path, processFd, error);
}

}  // namespace qb::shell
