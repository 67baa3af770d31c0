#include "ui/PasswordDialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

constexpr int passwordLimit = 1023;

QLineEdit* maskedEdit(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(passwordLimit);
  return edit;
}

// OK (id 1, default) and Cancel (id 2), the buttons of every small dialog.
QDialogButtonBox* okCancel(QDialog* dialog) {
  auto* box = new QDialogButtonBox(dialog);
  QPushButton* ok = box->addButton(qtext(Text::UiButtonOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  QPushButton* cancel = box->addButton(qtext(Text::UiButtonCancel), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  cancel->setAutoDefault(false);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

class NewPasswordDialog : public QDialog {
 public:
  explicit NewPasswordDialog(QWidget* owner) : QDialog(owner) {
    setObjectName(uiEnglish ? QStringLiteral("123") : QStringLiteral("118"));
    setWindowTitle(qtext(Text::UiNewPasswordCaption));
    auto* form = new QFormLayout(this);
    first_ = maskedEdit(this, 1036);
    second_ = maskedEdit(this, 1037);
    auto* firstLabel = new QLabel(qtext(Text::UiLabelNewPassword), this);
    firstLabel->setBuddy(first_);
    auto* secondLabel = new QLabel(qtext(Text::UiLabelTypeAgain), this);
    secondLabel->setBuddy(second_);
    form->addRow(firstLabel, first_);
    form->addRow(secondLabel, second_);
    QDialogButtonBox* buttons = okCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { confirm(); });
    form->addRow(buttons);
  }

  QString password() const { return first_->text(); }

 private:
  void confirm() {
    if (first_->text() != second_->text()) {
      Prompts::message(this, MessageIcon::Warning, qtext(Text::UiPasswordSetError),
                       qtext(Text::UiPasswordsDontMatch));
      first_->clear();
      second_->clear();
      first_->setFocus();
      return;
    }
    accept();
  }

  QLineEdit* first_;
  QLineEdit* second_;
};

class FolderEncryptionDialog : public QDialog {
 public:
  FolderEncryptionDialog(QWidget* owner, bool encrypted, const std::string& password)
      : QDialog(owner) {
    setObjectName(uiEnglish ? QStringLiteral("126") : QStringLiteral("125"));
    setWindowTitle(qtext(Text::UiFolderEncryptionCaption));
    auto* layout = new QVBoxLayout(this);
    encrypt_ = new QCheckBox(qtext(Text::UiCheckEncryptFolder), this);
    encrypt_->setObjectName(QStringLiteral("1015"));
    encrypt_->setChecked(encrypted);
    layout->addWidget(encrypt_);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(qtext(Text::UiLabelFolderPassword), this));
    password_ = maskedEdit(this, 1004);
    password_->setReadOnly(true);
    password_->setText(QString::fromStdString(password));
    row->addWidget(password_);
    auto* change = new QPushButton(qtext(Text::UiButtonChangePassword), this);
    change->setObjectName(QStringLiteral("1040"));
    change->setAutoDefault(false);
    connect(change, &QPushButton::clicked, this, [this] {
      std::string fresh;
      if (askNewPassword(this, fresh)) {
        password_->setText(QString::fromStdString(fresh));
      }
    });
    row->addWidget(change);
    layout->addLayout(row);
    QDialogButtonBox* buttons = okCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { done(encrypt_->isChecked() ? 1 : 0); });
    layout->addWidget(buttons);
  }

  void reject() override { done(-1); }
  QString password() const { return password_->text(); }

 private:
  QCheckBox* encrypt_;
  QLineEdit* password_;
};

}  // namespace

bool askFolderPassword(QWidget* owner, std::string& password) {
  QDialog dialog(owner);
  dialog.setObjectName(uiEnglish ? QStringLiteral("128") : QStringLiteral("127"));
  dialog.setWindowTitle(qtext(Text::UiInputPasswordCaption));
  auto* form = new QFormLayout(&dialog);
  QLineEdit* edit = maskedEdit(&dialog, 1004);
  auto* label = new QLabel(qtext(Text::UiLabelPassword), &dialog);
  label->setBuddy(edit);
  form->addRow(label, edit);
  QDialogButtonBox* buttons = okCancel(&dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  password = edit->text().toStdString();
  return true;
}

bool askNewPassword(QWidget* owner, std::string& password) {
  NewPasswordDialog dialog(owner);
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  password = dialog.password().toStdString();
  return true;
}

int askFolderEncryption(QWidget* owner, bool encrypted, std::string& folderPassword) {
  FolderEncryptionDialog dialog(owner, encrypted, folderPassword);
  const int result = dialog.exec();
  if (result == 0 || result == 1) {
    folderPassword = dialog.password().toStdString();
  }
  return result == 0 || result == 1 ? result : -1;
}

}  // namespace qb::ui
