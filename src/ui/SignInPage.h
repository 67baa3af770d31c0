// The account sheet's provider page (presets, TLS modes, logins), its Test and the sign-in dialog.
#pragma once

#include <QWidget>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;

namespace qb {
class FolderDocument;
struct MailAccount;
}  // namespace qb

namespace qb::ui {

// A page of the account sheet: a provider preset, each server's TLS mode
// and login, where the token comes from. Like the other pages it fills its
// controls when first shown and writes them on OK; a preset applied on it
// also sets the servers and ports, after the other pages wrote theirs.
class SignInPage : public QWidget {
 public:
  explicit SignInPage(FolderDocument& document);
  void openOnce();
  void writeIfOpened();

 private:
  void fill();
  void applyPreset();
  void signIn();

  FolderDocument& document_;
  bool opened_ = false;
  QComboBox* preset_;
  QLabel* presetNotes_;
  QComboBox* pop3Tls_;
  QComboBox* smtpTls_;
  QComboBox* pop3Auth_;
  QComboBox* smtpAuth_;
  QComboBox* imapAuth_;
  QComboBox* provider_;
  QLineEdit* clientId_;
  QLineEdit* tokenCommand_;
  QLineEdit* passwordCommand_;
  // What the page adds on OK: the applied preset's servers and ports, and a
  // refresh token from a sign-in.
  std::string appliedPreset_;
  std::string refreshToken_;
};

// The device sign-in in a dialog: the address to open and the code (with a
// button that copies the code), waiting until the user signed in at the
// provider. The refresh token, or empty when cancelled or refused (the
// reason shown).
std::string signInDialog(QWidget* owner, const MailAccount& account);

// Tries the logins of the account's servers (IMAP, or POP3 and SMTP) while a
// small dialog waits, then tells how they went.
void testLogins(QWidget* owner, const MailAccount& account);

}  // namespace qb::ui
