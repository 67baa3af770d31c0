#include "ui/SignInPage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <thread>

#include "folder/FolderDocument.h"
#include "folder/ProviderPresets.h"
#include "net/AccountSecrets.h"
#include "net/Errors.h"
#include "net/MailStore.h"
#include "net/OAuthGrant.h"
#include "net/SocketUtil.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A combo box whose entries carry the key values they stand for.
QComboBox* valueCombo(QWidget* parent, const char* name,
                      std::initializer_list<std::pair<QString, const char*>> entries) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  for (const auto& [text, value] : entries) combo->addItem(text, QString::fromLatin1(value));
  return combo;
}

void choose(QComboBox* combo, const std::string& value) {
  const int at = combo->findData(qs(value));
  combo->setCurrentIndex(at < 0 ? 0 : at);
}

std::string chosen(const QComboBox* combo) { return combo->currentData().toString().toStdString(); }

// Runs `work` on a thread of its own while `dialog` is shown; `done` runs on
// the window's thread with the outcome (the error text, empty on success),
// unless the dialog went first. Cancel sets `stop`.
template <typename Work, typename Done>
void runBeside(QDialog& dialog, std::atomic<bool>& stop, Work work, Done done) {
  QPointer<QDialog> guard(&dialog);
  std::thread worker([&dialog, &stop, work, done, guard] {
    std::string failure;
    try {
      work();
    } catch (const ErrorException& error) {
      failure = error.message;
    } catch (const TimeToQuit&) {
      failure = "-";
    }
    (void)stop;
    QMetaObject::invokeMethod(
        &dialog, [done, failure] { done(failure); }, Qt::QueuedConnection);
  });
  dialog.exec();
  stop = true;
  worker.join();
  QCoreApplication::sendPostedEvents(&dialog);
}

}  // namespace

SignInPage::SignInPage(FolderDocument& document) : document_(document) {
  setObjectName(QStringLiteral("signInPage"));
  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  int row = 0;
  const auto addRow = [&](Text text, QWidget* field) {
    auto* label = new QLabel(qtext(text), this);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row++, 1);
  };
  preset_ = new QComboBox(this);
  preset_->setObjectName(QStringLiteral("preset"));
  preset_->addItem(qtext(Text::UiPresetNone), QString());
  for (const ProviderPreset& preset : providerPresets()) {
    preset_->addItem(QString::fromUtf8(preset.name), QString::fromLatin1(preset.id));
  }
  auto* apply = new QPushButton(qtext(Text::UiButtonApplyPreset), this);
  apply->setObjectName(QStringLiteral("applyPreset"));
  addRow(Text::UiLabelPreset, preset_);
  grid->addWidget(apply, row++, 1, Qt::AlignLeft);
  presetNotes_ = new QLabel(this);
  presetNotes_->setObjectName(QStringLiteral("presetNotes"));
  presetNotes_->setWordWrap(true);
  grid->addWidget(presetNotes_, row++, 0, 1, 2);

  const QString asBefore = qtext(Text::UiTlsAsBefore);
  pop3Tls_ = valueCombo(this, "pop3Tls",
                        {{asBefore, ""},
                         {qtext(Text::UiTlsImplicit), "implicit"},
                         {qtext(Text::UiTlsStartTls), "starttls"},
                         {qtext(Text::UiTlsNone), "none"}});
  smtpTls_ = valueCombo(this, "smtpTls",
                        {{asBefore, ""},
                         {qtext(Text::UiTlsImplicit), "implicit"},
                         {qtext(Text::UiTlsStartTls), "starttls"},
                         {qtext(Text::UiTlsNone), "none"}});
  const QString password = qtext(Text::UiAuthPassword);
  pop3Auth_ = valueCombo(this, "pop3Auth",
                         {{password, ""},
                          {QStringLiteral("XOAUTH2"), "xoauth2"},
                          {QStringLiteral("OAUTHBEARER"), "oauthbearer"}});
  smtpAuth_ = valueCombo(this, "smtpAuth",
                         {{password, ""},
                          {QStringLiteral("XOAUTH2"), "xoauth2"},
                          {QStringLiteral("OAUTHBEARER"), "oauthbearer"}});
  imapAuth_ = valueCombo(this, "imapAuth",
                         {{password, ""},
                          {QStringLiteral("XOAUTH2"), "xoauth2"},
                          {QStringLiteral("OAUTHBEARER"), "oauthbearer"}});
  provider_ = valueCombo(this, "oauthProvider",
                         {{qtext(Text::UiPresetNone), ""},
                          {QStringLiteral("Google"), "google"},
                          {QStringLiteral("Microsoft"), "microsoft"}});
  clientId_ = new QLineEdit(this);
  clientId_->setObjectName(QStringLiteral("oauthClientId"));
  tokenCommand_ = new QLineEdit(this);
  tokenCommand_->setObjectName(QStringLiteral("tokenCommand"));
  passwordCommand_ = new QLineEdit(this);
  passwordCommand_->setObjectName(QStringLiteral("passwordCommand"));
  addRow(Text::UiLabelPop3Tls, pop3Tls_);
  addRow(Text::UiLabelSmtpTls, smtpTls_);
  addRow(Text::UiLabelPop3Auth, pop3Auth_);
  addRow(Text::UiLabelSmtpAuth, smtpAuth_);
  addRow(Text::UiLabelImapAuth, imapAuth_);
  addRow(Text::UiLabelOAuthProvider, provider_);
  addRow(Text::UiLabelOAuthClientId, clientId_);
  auto* signIn = new QPushButton(qtext(Text::UiButtonSignIn), this);
  signIn->setObjectName(QStringLiteral("signIn"));
  grid->addWidget(signIn, row++, 1, Qt::AlignLeft);
  addRow(Text::UiLabelTokenCommand, tokenCommand_);
  addRow(Text::UiLabelPasswordCommand, passwordCommand_);
  grid->setRowStretch(row, 1);
  connect(apply, &QPushButton::clicked, this, [this] { applyPreset(); });
  connect(signIn, &QPushButton::clicked, this, [this] { this->signIn(); });
}

void SignInPage::openOnce() {
  if (!opened_) {
    opened_ = true;
    fill();
  }
}

void SignInPage::fill() {
  const MailAccount& account = document_.account;
  choose(pop3Tls_, account.Pop3Tls);
  choose(smtpTls_, account.SmtpTls);
  choose(pop3Auth_, account.Pop3AuthMechanism);
  choose(smtpAuth_, account.SmtpAuthMechanism);
  choose(imapAuth_, account.IMAPAuthMechanism);
  choose(provider_, account.OAuthProvider);
  clientId_->setText(qs(account.OAuthClientId));
  tokenCommand_->setText(qs(account.TokenCommand));
  passwordCommand_->setText(qs(account.PasswordCommand));
}

void SignInPage::applyPreset() {
  const ProviderPreset* preset =
      findProviderPreset(preset_->currentData().toString().toStdString());
  if (preset == nullptr) return;
  presetNotes_->setText(qformat(Text::CliFolderPresetNotes, preset->name, preset->sizeLimitMB,
                                textOf(preset->needsFirst)));
  // The page's own controls take the preset at once; the servers and ports
  // on OK.
  FolderDocument scratch;
  for (const auto& [key, value] : preset->keys) scratch.setFieldValue(key, value);
  choose(pop3Tls_, scratch.account.Pop3Tls);
  choose(smtpTls_, scratch.account.SmtpTls);
  choose(pop3Auth_, scratch.account.Pop3AuthMechanism);
  choose(smtpAuth_, scratch.account.SmtpAuthMechanism);
  choose(imapAuth_, scratch.account.IMAPAuthMechanism);
  choose(provider_, scratch.account.OAuthProvider);
  appliedPreset_ = preset->id;
}

void SignInPage::writeIfOpened() {
  if (!opened_) return;
  if (const ProviderPreset* preset = findProviderPreset(appliedPreset_)) {
    for (const auto& [key, value] : preset->keys) document_.setFieldValue(key, value);
  }
  MailAccount& account = document_.account;
  account.Pop3Tls = chosen(pop3Tls_);
  account.SmtpTls = chosen(smtpTls_);
  account.Pop3AuthMechanism = chosen(pop3Auth_);
  account.SmtpAuthMechanism = chosen(smtpAuth_);
  account.IMAPAuthMechanism = chosen(imapAuth_);
  account.OAuthProvider = chosen(provider_);
  account.OAuthClientId = clientId_->text().trimmed().toStdString();
  account.TokenCommand = tokenCommand_->text().trimmed().toStdString();
  account.PasswordCommand = passwordCommand_->text().trimmed().toStdString();
  if (!refreshToken_.empty()) account.OAuthRefreshToken = refreshToken_;
}

void SignInPage::signIn() {
  MailAccount account = document_.account;
  account.OAuthProvider = chosen(provider_);
  account.OAuthClientId = clientId_->text().trimmed().toStdString();
  const std::string token = signInDialog(this, account);
  if (!token.empty()) refreshToken_ = token;
}

std::string signInDialog(QWidget* owner, const MailAccount& account) {
  QDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("signInDialog"));
  dialog.setWindowTitle(qtext(Text::UiSignInCaption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* where = new QLabel(qtext(Text::UiSignInAsking), &dialog);
  where->setObjectName(QStringLiteral("where"));
  where->setWordWrap(true);
  where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  where->setOpenExternalLinks(true);
  auto* code = new QLineEdit(&dialog);
  code->setObjectName(QStringLiteral("code"));
  code->setReadOnly(true);
  auto* copy = new QPushButton(qtext(Text::UiButtonCopyCode), &dialog);
  copy->setObjectName(QStringLiteral("copyCode"));
  copy->setEnabled(false);
  auto* status = new QLabel(&dialog);
  status->setObjectName(QStringLiteral("status"));
  status->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(where);
  layout->addWidget(code);
  layout->addWidget(copy);
  layout->addWidget(status);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(copy, &QPushButton::clicked, &dialog,
                   [code] { QGuiApplication::clipboard()->setText(code->text()); });

  std::atomic<bool> stop{false};
  std::string refreshToken;
  OAuthClient client;
  try {
    client = oauthClientOf(account);
  } catch (const ErrorException& error) {
    Prompts::message(owner, MessageIcon::Warning, qtext(Text::UiSignInCaption),
                     QString::fromStdString(error.message));
    return {};
  }
  std::string failure;
  runBeside(
      dialog, stop,
      [&] {
        const DeviceAuthorization authorization = requestDeviceCode(client, &stop);
        const std::string uri = authorization.verificationUri;
        const std::string userCode = authorization.userCode;
        QMetaObject::invokeMethod(
            &dialog,
            [where, code, copy, status, uri, userCode, expires = authorization.expiresIn] {
              where->setText(qformat(Text::OAuthSignInPrompt,
                                     ("<a href=\"" + uri + "\">" + uri + "</a>").c_str(),
                                     userCode.c_str()));
              code->setText(QString::fromStdString(userCode));
              copy->setEnabled(true);
              status->setText(qformat(Text::OAuthWaiting, expires));
            },
            Qt::QueuedConnection);
        refreshToken = pollDeviceToken(client, authorization, &stop).refreshToken;
      },
      [&dialog, &failure](const std::string& why) {
        failure = why;
        dialog.done(why.empty() ? QDialog::Accepted : QDialog::Rejected);
      });
  if (!failure.empty() && failure != "-") {
    Prompts::message(owner, MessageIcon::Warning, qtext(Text::UiSignInCaption),
                     QString::fromStdString(failure));
    return {};
  }
  return failure.empty() ? refreshToken : std::string();
}

void testLogins(QWidget* owner, const MailAccount& account) {
  QDialog dialog(owner);
  dialog.setObjectName(QStringLiteral("testDialog"));
  dialog.setWindowTitle(qtext(Text::UiTestCaption));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(qtext(Text::UiTestRunning), &dialog));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  std::atomic<bool> stop{false};
  std::string failure;
  std::string worked;  // a line for each login that worked, written by the worker
  bool finished = false;
  runBeside(
      dialog, stop,
      [&] {
        tryStoreLogins(account, {&stop, nullptr, SocketUtil::lookUpHostName()},
                       [&worked](const char* protocol, const std::string& address) {
                         worked += formatText(Text::CliLoginWorked, protocol, address.c_str());
                         worked += '\n';
                       });
      },
      [&](const std::string& why) {
        failure = why;
        finished = true;
        dialog.accept();
      });
  if (!finished || failure == "-") return;
  if (failure.empty()) {
    Prompts::message(owner, MessageIcon::Information, qtext(Text::UiTestCaption),
                     QString::fromStdString(worked).trimmed());
  } else {
    Prompts::message(owner, MessageIcon::Warning, qtext(Text::UiTestCaption),
                     qformat(Text::UiTestFailed, failure.c_str()));
  }
}

}  // namespace qb::ui
