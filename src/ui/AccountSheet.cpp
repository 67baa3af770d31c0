#include "ui/AccountSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "folder/FolderDocument.h"
#include "ui/PasswordDialogs.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/SignInPage.h"

namespace qb::ui {
namespace {

constexpr int textLimit = 4095;

// A page fills its controls when first shown and writes them on OK.
class AccountPage : public QWidget {
 public:
  explicit AccountPage(FolderDocument& document) : document_(document) {
    grid_ = new QGridLayout(this);
    grid_->setColumnStretch(1, 1);
  }
  void openOnce() {
    if (!opened_) {
      opened_ = true;
      fill();
    }
  }
  void writeIfOpened() {
    if (opened_) {
      write();
    }
  }

 protected:
  virtual void fill() = 0;
  virtual void write() = 0;

  QLineEdit* edit(int id, bool masked = false) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::number(id));
    e->setMaxLength(textLimit);
    if (masked) {
      e->setEchoMode(QLineEdit::Password);
    }
    return e;
  }
  // Digits only; a port edit also stays within 16 bits.
  QLineEdit* numberEdit(int id, bool port) {
    QLineEdit* e = edit(id);
    static const QRegularExpression portDigits(QStringLiteral(
        "|[0-9]{1,4}|[0-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5]"));
    static const QRegularExpression digits(QStringLiteral("[0-9]{0,10}"));
    e->setValidator(new QRegularExpressionValidator(port ? portDigits : digits, e));
    return e;
  }
  QCheckBox* check(int id, Text text) {
    auto* c = new QCheckBox(qtext(text), this);
    c->setObjectName(QString::number(id));
    return c;
  }
  QLabel* label(Text text, QWidget* buddy, int id = 0) {
    auto* l = new QLabel(qtext(text), this);
    if (id != 0) {
      l->setObjectName(QString::number(id));
    }
    l->setBuddy(buddy);
    return l;
  }
  QPushButton* button(int id, Text text) {
    auto* b = new QPushButton(qtext(text), this);
    b->setObjectName(QString::number(id));
    b->setAutoDefault(false);
    return b;
  }
  void addRow(QWidget* left, QWidget* right = nullptr) {
    const int row = grid_->rowCount();
    if (right == nullptr) {
      grid_->addWidget(left, row, 0, 1, 3);
    } else {
      grid_->addWidget(left, row, 0);
      grid_->addWidget(right, row, 1, 1, 2);
    }
  }
  void finish() { grid_->setRowStretch(grid_->rowCount(), 1); }

  static unsigned numberOf(const QLineEdit* e) {
    bool ok = false;
    const unsigned value = e->text().toUInt(&ok);
    return ok ? value : 0;
  }
  static std::string editText(const QLineEdit* e) {
    return e->text().left(textLimit).toStdString();
  }
  static QString qs(const std::string& s) { return QString::fromStdString(s); }

  FolderDocument& document_;
  QGridLayout* grid_;

 private:
  bool opened_ = false;
};

class BasicPage : public AccountPage {
 public:
  explicit BasicPage(FolderDocument& document) : AccountPage(document) {
    setObjectName(uiEnglish ? QStringLiteral("119") : QStringLiteral("114"));
    const struct {
      int id;
      Text text;
    } rows[] = {{1000, Text::UiLabelPop3Server},
                {1001, Text::UiLabelSmtpServer},
                {1002, Text::UiLabelMailAddress},
                {1003, Text::UiLabelUserId},
                {1004, Text::UiLabelPassword}};
    for (const auto& r : rows) {
      QLineEdit* e = edit(r.id, r.id == 1004);
      edits_.push_back(e);
      addRow(label(r.text, e), e);
    }
    finish();
  }

 protected:
  std::vector<std::string*> fields() {
    return {&document_.account.POP3Server, &document_.account.SMTPServer,
            &document_.account.MailAddress, &document_.account.UserName,
            &document_.account.Password};
  }
  void fill() override {
    const auto f = fields();
    for (size_t i = 0; i < f.size(); ++i) {
      edits_[i]->setText(qs(*f[i]));
    }
  }
  void write() override {
    const auto f = fields();
    for (size_t i = 0; i < f.size(); ++i) {
      *f[i] = editText(edits_[i]);
    }
  }

 private:
  std::vector<QLineEdit*> edits_;
};

class FormatPage : public AccountPage {
 public:
  FormatPage(FolderDocument& document, std::function<bool()> anyEncrypted)
      : AccountPage(document), anyEncrypted_(std::move(anyEncrypted)) {
    setObjectName(uiEnglish ? QStringLiteral("120") : QStringLiteral("116"));
    attachment_ = check(1007, Text::UiCheckSendAsAttachment);
    compress_ = check(1016, Text::UiCheckCompress);
    encrypt_ = check(1015, Text::UiCheckEncrypt);
    addRow(attachment_);
    addRow(compress_);
    addRow(encrypt_);
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("1040"));
    method_->addItem(qtext(Text::UiMethodRc4), QString::fromLatin1(rc4MethodName));
    method_->addItem(qtext(Text::UiMethodAes), QString::fromLatin1(aesMethodName));
    addRow(label(Text::UiLabelEncryptionMethod, method_, 1041), method_);
    passPhrase_ = edit(1035, true);
    passPhrase_->setReadOnly(true);
    auto* passLabel = label(Text::UiLabelEncryptPassword, passPhrase_, 1034);
    change_ = button(1037, Text::UiButtonChange);
    const int row = grid_->rowCount();
    grid_->addWidget(passLabel, row, 0);
    grid_->addWidget(passPhrase_, row, 1);
    grid_->addWidget(change_, row, 2);
    // Files past the unit go as part mails (0 MB: as large as the server
    // takes); a file the server's limit refuses whole is split without it.
    fragment_ = check(1028, Text::UiCheckFragment);
    fragmentUnit_ = numberEdit(1027, false);
    megabytes_ = label(Text::UiLabelMegabytes, fragmentUnit_, 1032);
    fragmentUnit_->setToolTip(qs(textOf(Text::KeyMeaningFragmentUnit)));
    fragmentUnit_->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    // "Fragment big file per [ 10 ] MB" on one line.
    auto* unitRow = new QHBoxLayout;
    unitRow->addWidget(fragmentUnit_);
    unitRow->addWidget(megabytes_);
    unitRow->addStretch(1);
    const int unitLine = grid_->rowCount();
    grid_->addWidget(fragment_, unitLine, 0);
    grid_->addLayout(unitRow, unitLine, 1, 1, 2);
    finish();
    connect(fragment_, &QCheckBox::clicked, this, [this] { enableFragmentUnit(); });
    connect(change_, &QPushButton::clicked, this, [this] { changePassPhrase(); });
    // Only the user's choice warns, not filling the page.
    connect(method_, &QComboBox::activated, this, [this] { warnOfAes(); });
  }

 protected:
  void fill() override {
    attachment_->setChecked(document_.account.SendAsAttachment);
    compress_->setChecked(document_.account.CompressFile);
    encrypt_->setChecked(document_.account.EncryptFile);
    method_->setCurrentIndex(document_.account.EncryptionMethod == CryptMethod::Aes256Gcm ? 1 : 0);
    chosen_ = document_.account.EncryptionMethod;
    passPhrase_->setText(qs(document_.account.PassPhrase));
    fragment_->setChecked(document_.account.Fragmentation);
    fragmentUnit_->setText(QString::number(document_.account.FragmentUnit));
    enableFragmentUnit();
  }
  void write() override {
    document_.account.SendAsAttachment = attachment_->isChecked();
    document_.account.CompressFile = compress_->isChecked();
    document_.account.EncryptFile = encrypt_->isChecked();
    document_.account.EncryptionMethod = chosenMethod();
    document_.account.PassPhrase = editText(passPhrase_);
    document_.account.Fragmentation = fragment_->isChecked();
    document_.account.FragmentUnit = numberOf(fragmentUnit_);
  }

 private:
  void enableFragmentUnit() {
    fragmentUnit_->setEnabled(fragment_->isChecked());
    megabytes_->setEnabled(fragment_->isChecked());
  }
  CryptMethod chosenMethod() const {
    return cryptMethodFromName(method_->currentData().toString().toStdString())
        .value_or(CryptMethod::Rc4);
  }
  // Once per change to AES: the Windows program cannot read such files.
  void warnOfAes() {
    const CryptMethod now = chosenMethod();
    if (now == CryptMethod::Aes256Gcm && chosen_ != now) {
      Prompts::message(this, MessageIcon::Warning, qtext(Text::UiCaptionEncryptionMethod),
                       boxText(qtext(Text::AesUnreadableByWindows)));
    }
    chosen_ = now;
  }
  void changePassPhrase() {
    if (anyEncrypted_ && anyEncrypted_()) {
      Prompts::message(this, MessageIcon::Information, qtext(Text::UiLabelEncryptPassword),
                       boxText(qtext(Text::UiFilesAreEncrypted)));
      return;
    }
    std::string fresh;
    if (askNewPassword(this, fresh)) {
      passPhrase_->setText(qs(fresh));
    }
  }

  std::function<bool()> anyEncrypted_;
  QCheckBox* attachment_;
  QCheckBox* compress_;
  QCheckBox* encrypt_;
  QComboBox* method_;
  CryptMethod chosen_ = CryptMethod::Rc4;
  QLineEdit* passPhrase_;
  QPushButton* change_;
  QCheckBox* fragment_;
  QLineEdit* fragmentUnit_;
  QLabel* megabytes_;
};

class Pop3Page : public AccountPage {
 public:
  explicit Pop3Page(FolderDocument& document) : AccountPage(document) {
    setObjectName(uiEnglish ? QStringLiteral("121") : QStringLiteral("117"));
    port_ = numberEdit(1013, true);
    addRow(label(Text::UiLabelPortNumber, port_), port_);
    auto* defaultPort = button(1022, Text::UiButtonDefaultPort);
    addRow(defaultPort);
    ssl_ = check(1012, Text::UiCheckPop3Ssl);
    apop_ = check(1005, Text::UiCheckApop);
    addRow(ssl_);
    addRow(apop_);
    finish();
    connect(defaultPort, &QPushButton::clicked, this,
            [this] { port_->setText(QStringLiteral("110")); });
  }

 protected:
  void fill() override {
    port_->setText(
        QString::number(document_.account.POP3Port == 0 ? 110 : document_.account.POP3Port));
    ssl_->setChecked(document_.account.POP3SSL);
    apop_->setChecked(document_.account.APOP);
  }
  void write() override {
    document_.account.POP3Port = static_cast<uint16_t>(numberOf(port_));
    document_.account.POP3SSL = ssl_->isChecked();
    document_.account.APOP = apop_->isChecked();
  }

 private:
  QLineEdit* port_;
  QCheckBox* ssl_;
  QCheckBox* apop_;
};

class SmtpPage : public AccountPage {
 public:
  explicit SmtpPage(FolderDocument& document) : AccountPage(document) {
    setObjectName(uiEnglish ? QStringLiteral("122") : QStringLiteral("115"));
    port_ = numberEdit(1015, true);
    addRow(label(Text::UiLabelPortNumber, port_), port_);
    auto* defaultPort = button(1023, Text::UiButtonDefaultPort);
    addRow(defaultPort);
    ssl_ = check(1014, Text::UiCheckSmtpSsl);
    popBeforeSmtp_ = check(1011, Text::UiCheckPopBeforeSmtp);
    auth_ = check(1006, Text::UiCheckSmtpAuth);
    differentId_ = check(1024, Text::UiCheckDifferentId);
    for (QCheckBox* c : {ssl_, popBeforeSmtp_, auth_, differentId_}) {
      addRow(c);
    }
    user_ = edit(1025);
    userLabel_ = label(Text::UiLabelUserId, user_, 1030);
    addRow(userLabel_, user_);
    password_ = edit(1026, true);
    passwordLabel_ = label(Text::UiLabelPassword, password_, 1031);
    addRow(passwordLabel_, password_);
    finish();
    connect(defaultPort, &QPushButton::clicked, this,
            [this] { port_->setText(QStringLiteral("25")); });
    connect(auth_, &QCheckBox::clicked, this, [this] { onAuthClicked(); });
    connect(differentId_, &QCheckBox::clicked, this,
            [this] { enableLogin(differentId_->isChecked()); });
  }

 protected:
  void fill() override {
    port_->setText(
        QString::number(document_.account.SMTPPort == 0 ? 25 : document_.account.SMTPPort));
    ssl_->setChecked(document_.account.SMTPSSL);
    popBeforeSmtp_->setChecked(document_.account.POPbeforeSMTP);
    auth_->setChecked(document_.account.SMTPauth);
    differentId_->setChecked(document_.account.SmtpUser);
    user_->setText(qs(document_.account.SmtpUser ? document_.account.SmtpUserName
                                                 : document_.account.UserName));
    password_->setText(qs(document_.account.SmtpUser ? document_.account.SmtpPassword
                                                     : document_.account.Password));
    onAuthClicked();
  }
  void write() override {
    document_.account.SMTPPort = static_cast<uint16_t>(numberOf(port_));
    document_.account.SMTPSSL = ssl_->isChecked();
    document_.account.POPbeforeSMTP = popBeforeSmtp_->isChecked();
    document_.account.SMTPauth = auth_->isChecked();
    document_.account.SmtpUser = differentId_->isChecked();
    document_.account.SmtpUserName = editText(user_);
    document_.account.SmtpPassword = editText(password_);
  }

 private:
  void onAuthClicked() {
    differentId_->setEnabled(auth_->isChecked());
    enableLogin(auth_->isChecked() && differentId_->isChecked());
  }
  void enableLogin(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(userLabel_), static_cast<QWidget*>(user_),
                       static_cast<QWidget*>(passwordLabel_), static_cast<QWidget*>(password_)}) {
      w->setEnabled(enabled);
    }
  }

  QLineEdit* port_;
  QCheckBox* ssl_;
  QCheckBox* popBeforeSmtp_;
  QCheckBox* auth_;
  QCheckBox* differentId_;
  QLabel* userLabel_;
  QLineEdit* user_;
  QLabel* passwordLabel_;
  QLineEdit* password_;
};

// Where the files are kept when the account is read over IMAP instead of
// POP3 (the POP3 and SMTP pages then go unused, and keep their values).
class ImapPage : public AccountPage {
 public:
  explicit ImapPage(FolderDocument& document) : AccountPage(document) {
    setObjectName(QStringLiteral("imapPage"));
    protocol_ = new QComboBox(this);
    protocol_->setObjectName(QStringLiteral("2001"));
    protocol_->addItem(qtext(Text::UiProtocolPop3));
    protocol_->addItem(qtext(Text::UiProtocolImap));
    addRow(label(Text::UiLabelMailboxProtocol, protocol_), protocol_);
    server_ = edit(2002);
    addRow(label(Text::UiLabelImapServer, server_), server_);
    port_ = numberEdit(2003, true);
    addRow(label(Text::UiLabelPortNumber, port_), port_);
    tls_ = new QComboBox(this);
    tls_->setObjectName(QStringLiteral("2004"));
    for (const Text text :
         {Text::UiImapTlsNone, Text::UiImapTlsStartTls, Text::UiImapTlsImplicit}) {
      tls_->addItem(qtext(text));
    }
    addRow(label(Text::UiLabelImapTls, tls_), tls_);
    user_ = edit(2005);
    addRow(label(Text::UiLabelImapUser, user_), user_);
    folder_ = edit(2006);
    addRow(label(Text::UiLabelImapFolder, folder_), folder_);
    finish();
    // The usual port of the protection chosen.
    connect(tls_, &QComboBox::activated, this, [this](int index) {
      port_->setText(index == static_cast<int>(ImapTls::Implicit) ? QStringLiteral("993")
                                                                  : QStringLiteral("143"));
    });
  }

 protected:
  void fill() override {
    const MailAccount& account = document_.account;
    protocol_->setCurrentIndex(account.MailboxProtocol == MailProtocol::Imap ? 1 : 0);
    server_->setText(qs(account.IMAPServer));
    port_->setText(QString::number(account.IMAPPort));
    tls_->setCurrentIndex(static_cast<int>(account.IMAPTLS));
    user_->setText(qs(account.IMAPUserName));
    folder_->setText(qs(account.IMAPFolder));
  }
  void write() override {
    MailAccount& account = document_.account;
    account.MailboxProtocol =
        protocol_->currentIndex() == 1 ? MailProtocol::Imap : MailProtocol::Pop3;
    account.IMAPServer = editText(server_);
    const unsigned port = numberOf(port_);
    account.IMAPPort = static_cast<uint16_t>(port == 0 ? 993 : port);
    account.IMAPTLS = static_cast<ImapTls>(std::clamp(tls_->currentIndex(), 0, 2));
    account.IMAPUserName = editText(user_);
    account.IMAPFolder = editText(folder_).empty() ? std::string("Quillbox") : editText(folder_);
  }

 private:
  QComboBox* protocol_;
  QLineEdit* server_;
  QLineEdit* port_;
  QComboBox* tls_;
  QLineEdit* user_;
  QLineEdit* folder_;
};

}  // namespace

bool configureAccount(QWidget* owner, FolderDocument& document,
                      const std::function<bool()>& anyEncryptedFileShown) {
  QDialog sheet(owner);
  sheet.setObjectName(QStringLiteral("accountSheet"));
  sheet.setWindowTitle(qtext(Text::UiAccountSheetCaption));
  auto* layout = new QVBoxLayout(&sheet);
  // What the sheet is for, for whoever meets it first on a fresh start.
  auto* purpose = new QLabel(qtext(Text::UiAccountSheetPurpose), &sheet);
  purpose->setObjectName(QStringLiteral("purpose"));
  purpose->setWordWrap(true);
  layout->addWidget(purpose);
  auto* tabs = new QTabWidget(&sheet);
  std::vector<AccountPage*> pages = {
      new BasicPage(document), new FormatPage(document, anyEncryptedFileShown),
      new Pop3Page(document), new SmtpPage(document), new ImapPage(document)};
  const Text titles[] = {Text::UiPageBasic, Text::UiPageFormat, Text::UiPagePop3, Text::UiPageSmtp,
                         Text::UiPageImap};
  for (size_t i = 0; i < pages.size(); ++i) {
    tabs->addTab(pages[i], qtext(titles[i]));
  }
  // Presets, TLS modes and token logins; written after the other pages, so
  // that an applied preset's servers and ports win.
  auto* signIn = new SignInPage(document);
  tabs->addTab(signIn, qtext(Text::UiPageSignIn));
  pages.front()->openOnce();
  QObject::connect(tabs, &QTabWidget::currentChanged, &sheet, [&pages, tabs](int index) {
    if (index >= 0 && static_cast<size_t>(index) < pages.size()) {
      pages[static_cast<size_t>(index)]->openOnce();
    } else if (auto* page = dynamic_cast<SignInPage*>(tabs->widget(index))) {
      page->openOnce();
    }
  });
  layout->addWidget(tabs);
  auto* buttons = new QDialogButtonBox(&sheet);
  QPushButton* ok = buttons->addButton(qtext(Text::UiButtonOk), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  buttons->addButton(qtext(Text::UiButtonCancel), QDialogButtonBox::RejectRole)
      ->setObjectName(QStringLiteral("2"));
  // The logins of the account as the sheet now shows it; the document is
  // left as it was.
  QPushButton* test = buttons->addButton(qtext(Text::UiButtonTest), QDialogButtonBox::ActionRole);
  test->setObjectName(QStringLiteral("test"));
  QObject::connect(test, &QPushButton::clicked, &sheet, [&] {
    const MailAccount kept = document.account;
    for (AccountPage* page : pages) {
      page->writeIfOpened();
    }
    signIn->writeIfOpened();
    const MailAccount shown = document.account;
    document.account = kept;
    testLogins(&sheet, shown);
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
  layout->addWidget(buttons);
  if (sheet.exec() != QDialog::Accepted) {
    return false;
  }
  for (AccountPage* page : pages) {
    page->writeIfOpened();
  }
  signIn->writeIfOpened();
  return true;
}

}  // namespace qb::ui
