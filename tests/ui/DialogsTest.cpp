#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "net/NetTestSupport.h"
#include "support/MailServer.h"
#include "ui/AccountSheet.h"
#include "ui/DialogQuestions.h"
#include "ui/OverwriteDialog.h"
#include "ui/PasswordDialogs.h"
#include "ui/Prompts.h"

namespace qb {
namespace {

using test::child;
using test::clickButton;
using test::ModalScript;
using ui::Prompts;

QTabWidget* tabsOf(QWidget* sheet) { return sheet->findChild<QTabWidget*>(); }

// Opens the given pages of the sheet, runs `act` on the sheet, then presses
// the button (1 OK, 2 Cancel).
bool runSheet(
    FolderDocument& document, std::vector<int> pages, std::function<void(QWidget*)> act,
    const char* button, std::function<bool()> encrypted = [] { return false; }) {
  ModalScript script;
  script.then([pages, act, button](QWidget* sheet) {
    for (int p : pages) {
      tabsOf(sheet)->setCurrentIndex(p);
    }
    if (act) {
      act(sheet);
    }
    clickButton(sheet, button);
  });
  return ui::configureAccount(nullptr, document, encrypted);
}

QWidget* page(QWidget* sheet, int index) { return tabsOf(sheet)->widget(index); }

class DialogsTest : public testing::Test {
 protected:
  void SetUp() override { Prompts::beginScript(); }
  void TearDown() override {
    Prompts::endScript();
    uiEnglish = true;
  }
};

TEST_F(DialogsTest, OverwriteDialogAnswersByButtonAndKey) {
  const struct {
    const char* name;
    std::function<void(QWidget*)> act;
    OverwriteAnswer expected;
  } cases[] = {
      {"Overwrite", [](QWidget* d) { clickButton(d, "1010"); }, OverwriteAnswer::Overwrite},
      {"Overwrite All", [](QWidget* d) { clickButton(d, "3"); }, OverwriteAnswer::OverwriteAll},
      {"Skip", [](QWidget* d) { clickButton(d, "1008"); }, OverwriteAnswer::Skip},
      {"Skip all", [](QWidget* d) { clickButton(d, "4"); }, OverwriteAnswer::SkipAll},
      {"Cancel", [](QWidget* d) { clickButton(d, "2"); }, OverwriteAnswer::Cancel},
      {"Enter", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); }, OverwriteAnswer::Skip},
      {"Escape", [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, OverwriteAnswer::Cancel},
      {"close box", [](QWidget* d) { d->close(); }, OverwriteAnswer::Cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModalScript script;
    script.then(c.act);
    EXPECT_EQ(ui::askOverwrite(nullptr, "report.txt"), c.expected);
  }
}

TEST_F(DialogsTest, NamesWindowsCannotSaveAreOneYesNoQuestion) {
  ui::DialogQuestions questions(nullptr);
  const std::vector<std::string> problems = {"a:b.txt holds...", "con.txt is a device name..."};
  for (const auto button : {QMessageBox::No, QMessageBox::Yes}) {
    Prompts::answerMessage(button);
    EXPECT_EQ(questions.uploadNamesWindowsCannotSave(problems), button == QMessageBox::Yes);
    const auto shown = Prompts::takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption.toStdString(), "Names Windows cannot save");
    EXPECT_NE(shown[0].text.toStdString().find("\na:b.txt holds...\ncon.txt is a device"),
              std::string::npos);
  }
}

TEST_F(DialogsTest, OverwriteQuestionIsCutOnACharacterBoundary) {
  EXPECT_EQ(ui::overwriteQuestion("a.txt").toStdString(),
            "The file with the same name a.txt already exists on the server.\nOverwrite it ?");
  // 3-byte characters around the limit must not be split.
  const QString longName(600, QChar(0x3042));
  const QByteArray cut = ui::overwriteQuestion(longName).toUtf8();
  EXPECT_LE(cut.size(), 1023);
  EXPECT_GE(cut.size(), 1020);
  EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), cut);
  ModalScript script;
  script.then([](QWidget* d) {
    EXPECT_LE(child<QLabel>(d, "1009")->text().toUtf8().size(), 1023);
    clickButton(d, "2");
  });
  EXPECT_EQ(ui::askOverwrite(nullptr, longName), OverwriteAnswer::Cancel);
}

TEST_F(DialogsTest, NewPasswordMismatchWarnsEmptiesAndStaysOpen) {
  std::string password = "old";
  ModalScript script;
  script.then([](QWidget* d) {
    child<QLineEdit>(d, "1036")->setText("one");
    child<QLineEdit>(d, "1037")->setText("two");
    EXPECT_EQ(child<QLineEdit>(d, "1036")->echoMode(), QLineEdit::Password);
    child<QAbstractButton>(d, "1")->click();  // the warning is scripted: no nested dialog
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(child<QLineEdit>(d, "1036")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(d, "1037")->text().isEmpty());
    clickButton(d, "2");
  });
  EXPECT_FALSE(ui::askNewPassword(nullptr, password));
  EXPECT_EQ(password, "old");
  const auto shown = Prompts::takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption.toStdString(), "Password Set Error");
  EXPECT_EQ(shown[0].text.toStdString(), "2 passwords don't match");

  ModalScript again;
  again.then([](QWidget* d) { clickButton(d, "1"); });  // two empty entries match
  EXPECT_TRUE(ui::askNewPassword(nullptr, password));
  EXPECT_EQ(password, "");
}

TEST_F(DialogsTest, FolderPasswordAndEncryptionResults) {
  std::string password = "kept";
  ModalScript cancel;
  cancel.then([](QWidget* d) {
    child<QLineEdit>(d, "1004")->setText("typed");
    clickButton(d, "2");
  });
  EXPECT_FALSE(ui::askFolderPassword(nullptr, password));
  EXPECT_EQ(password, "kept");
  ModalScript ok;
  ok.then([](QWidget* d) {
    child<QLineEdit>(d, "1004")->setText("typed");
    clickButton(d, "1");
  });
  EXPECT_TRUE(ui::askFolderPassword(nullptr, password));
  EXPECT_EQ(password, "typed");

  // Change Password, then Cancel: the old password stays; OK takes the new one.
  for (const char* button : {"2", "1"}) {
    SCOPED_TRACE(button);
    std::string folder = "old";
    ModalScript flow;
    flow.then([](QWidget* d) {
          EXPECT_TRUE(child<QCheckBox>(d, "1015")->isChecked());
          clickButton(d, "1040");
        })
        .then([](QWidget* d) {
          child<QLineEdit>(d, "1036")->setText("new");
          child<QLineEdit>(d, "1037")->setText("new");
          clickButton(d, "1");
        })
        .then([button](QWidget* d) {
          EXPECT_EQ(child<QLineEdit>(d, "1004")->text().toStdString(), "new");
          clickButton(d, button);
        });
    const int result = ui::askFolderEncryption(nullptr, true, folder);
    EXPECT_EQ(flow.missed(), 0);
    EXPECT_EQ(result, std::string(button) == "1" ? 1 : -1);
    EXPECT_EQ(folder, std::string(button) == "1" ? "new" : "old");
  }
}

TEST_F(DialogsTest, AccountPortsAreWrittenOnlyByOpenedPages) {
  const struct {
    const char* name;
    std::vector<int> pages;
    bool emptyPorts;
    uint16_t pop3, smtp;
  } cases[] = {
      {"pages never opened", {}, false, 0, 0},
      {"pages opened", {2, 3}, false, 110, 25},
      {"ports emptied", {2, 3}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderDocument document;
    document.account.POP3Port = 0;
    document.account.SMTPPort = 0;
    const bool empty = c.emptyPorts;
    EXPECT_TRUE(runSheet(
        document, c.pages,
        [empty](QWidget* sheet) {
          if (empty) {
            child<QLineEdit>(page(sheet, 2), "1013")->clear();
            child<QLineEdit>(page(sheet, 3), "1015")->clear();
          }
        },
        "1"));
    EXPECT_EQ(document.account.POP3Port, c.pop3);
    EXPECT_EQ(document.account.SMTPPort, c.smtp);
  }
}

TEST_F(DialogsTest, ChoosingAesWarnsOnceAndReachesTheDocumentOnOk) {
  FolderDocument document;
  document.account.EncryptFile = true;
  for (const char* button : {"2", "1"}) {
    SCOPED_TRACE(button);
    runSheet(
        document, {1},
        [](QWidget* sheet) {
          auto* method = child<QComboBox>(page(sheet, 1), "1040");
          EXPECT_EQ(method->currentData().toString().toStdString(), "RC4-56");
          method->setFocus();
          QTest::keyClick(method, Qt::Key_Down);
          EXPECT_EQ(method->currentData().toString().toStdString(), "AES-256-GCM");
        },
        button);
    const auto shown = Prompts::takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.toStdString().find("the Windows program cannot read them"),
              std::string::npos);
  }
  EXPECT_EQ(document.account.EncryptionMethod, CryptMethod::Aes256Gcm);
  // Shown again, the chosen method warns no more.
  runSheet(document, {1}, nullptr, "1");
  EXPECT_TRUE(Prompts::takeShown().empty());
  EXPECT_EQ(document.account.EncryptionMethod, CryptMethod::Aes256Gcm);
}

TEST_F(DialogsTest, AccountEditsAreMaskedAndPortsTakeDigitsOnly) {
  FolderDocument document;
  document.account.POP3Server = "pop.example";
  document.account.Password = "secret";
  runSheet(
      document, {0, 2},
      [](QWidget* sheet) {
        EXPECT_EQ(child<QLineEdit>(page(sheet, 0), "1000")->text().toStdString(), "pop.example");
        EXPECT_EQ(child<QLineEdit>(page(sheet, 0), "1004")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QLineEdit>(page(sheet, 1), "1035")->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QLineEdit>(page(sheet, 3), "1026")->echoMode(), QLineEdit::Password);
        QLineEdit* port = child<QLineEdit>(page(sheet, 2), "1013");
        port->clear();
        QTest::keyClicks(port, "9a9-5");
        EXPECT_EQ(port->text().toStdString(), "995");
        port->clear();
        QTest::keyClicks(port, "655361");
        EXPECT_EQ(port->text().toStdString(), "65531");
        child<QAbstractButton>(page(sheet, 2), "1022")->click();
        EXPECT_EQ(port->text().toStdString(), "110");
      },
      "2");
}

TEST_F(DialogsTest, SmtpLoginFieldsFollowAuthAndDifferentId) {
  FolderDocument document;
  document.account.UserName = "pop-user";
  document.account.Password = "pop-pass";
  document.account.SmtpUserName = "smtp-user";
  document.account.SMTPauth = false;
  document.account.SmtpUser = false;
  EXPECT_TRUE(runSheet(
      document, {3},
      [](QWidget* sheet) {
        QWidget* smtp = page(sheet, 3);
        auto* auth = child<QCheckBox>(smtp, "1006");
        auto* different = child<QCheckBox>(smtp, "1024");
        auto loginEnabled = [smtp] {
          return child<QWidget>(smtp, "1025")->isEnabled() &&
                 child<QWidget>(smtp, "1026")->isEnabled() &&
                 child<QWidget>(smtp, "1030")->isEnabled() &&
                 child<QWidget>(smtp, "1031")->isEnabled();
        };
        EXPECT_FALSE(different->isEnabled());
        EXPECT_FALSE(loginEnabled());
        // The POP3 login is shown while no different ID is used.
        EXPECT_EQ(child<QLineEdit>(smtp, "1025")->text().toStdString(), "pop-user");
        auth->click();
        EXPECT_TRUE(different->isEnabled());
        EXPECT_FALSE(loginEnabled());
        different->click();
        EXPECT_TRUE(loginEnabled());
        different->click();
        EXPECT_FALSE(loginEnabled());
      },
      "1"));
  EXPECT_TRUE(document.account.SMTPauth);
  EXPECT_FALSE(document.account.SmtpUser);
  EXPECT_EQ(document.account.SmtpUserName, "pop-user");
  EXPECT_EQ(document.account.SmtpPassword, "pop-pass");
}

TEST_F(DialogsTest, PassPhraseChangeIsRefusedWhileEncryptedFilesAreShown) {
  for (bool encrypted : {true, false}) {
    for (const char* button : {"1", "2"}) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") + " " + button);
      FolderDocument document;
      document.account.PassPhrase = "old";
      document.account.Fragmentation = true;
      document.account.FragmentUnit = 7;
      ModalScript script;
      if (encrypted) {
        // No password dialog: the information box (scripted) stands in its way.
        script.then([button](QWidget* sheet) {
          tabsOf(sheet)->setCurrentIndex(1);
          child<QAbstractButton>(page(sheet, 1), "1037")->click();
          clickButton(sheet, button);
        });
      } else {
        script
            .then([](QWidget* sheet) {
              tabsOf(sheet)->setCurrentIndex(1);
              // The part unit is offered, and editable while splitting is on.
              auto* fragment = child<QCheckBox>(page(sheet, 1), "1028");
              auto* unit = child<QWidget>(page(sheet, 1), "1027");
              EXPECT_TRUE(fragment->isVisibleTo(sheet));
              EXPECT_TRUE(unit->isVisibleTo(sheet));
              EXPECT_TRUE(unit->isEnabled());
              fragment->click();
              EXPECT_FALSE(unit->isEnabled());
              fragment->click();
              EXPECT_TRUE(unit->isEnabled());
              clickButton(page(sheet, 1), "1037");
            })
            .then([](QWidget* d) {
              child<QLineEdit>(d, "1036")->setText("new");
              child<QLineEdit>(d, "1037")->setText("new");
              clickButton(d, "1");
            })
            .then([button](QWidget* sheet) { clickButton(sheet, button); });
      }
      ui::configureAccount(nullptr, document, [encrypted] { return encrypted; });
      const auto shown = Prompts::takeShown();
      EXPECT_EQ(shown.size(), encrypted ? 1u : 0u);
      if (encrypted) {
        EXPECT_EQ(shown[0].caption.toStdString(), "Encrypt/Decrypt Password");
      }
      const bool changed = !encrypted && std::string(button) == "1";
      EXPECT_EQ(document.account.PassPhrase, changed ? "new" : "old");
      EXPECT_TRUE(document.account.Fragmentation);
      EXPECT_EQ(document.account.FragmentUnit, 7u);
    }
  }
}

// Whether `layout` or one nested in it places `widget`.
bool placedBy(QLayout* layout, QWidget* widget) {
  for (int i = 0; layout != nullptr && i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (item->widget() == widget || placedBy(item->layout(), widget)) {
      return true;
    }
  }
  return false;
}

// Every control of every page is placed by the page's layout, shown whole
// and covers no other, at the smallest size the sheet allows.
TEST_F(DialogsTest, EveryControlOfTheSheetIsLaidOutAndVisible) {
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "Japanese");
    uiEnglish = english;
    FolderDocument document;
    document.account.Fragmentation = true;
    document.account.FragmentUnit = 10;
    runSheet(
        document, {},
        [](QWidget* sheet) {
          sheet->resize(sheet->minimumSizeHint());
          QTabWidget* tabs = tabsOf(sheet);
          for (int p = 0; p < tabs->count(); ++p) {
            tabs->setCurrentIndex(p);
            QApplication::processEvents();
            QWidget* shown = page(sheet, p);
            const auto controls = shown->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            ASSERT_FALSE(controls.isEmpty());
            for (QWidget* c : controls) {
              SCOPED_TRACE(c->objectName().toStdString() + " on page " + std::to_string(p));
              EXPECT_TRUE(placedBy(shown->layout(), c));
              EXPECT_TRUE(c->isVisible());
              EXPECT_TRUE(shown->rect().contains(c->geometry()));
              for (QWidget* other : controls) {
                EXPECT_TRUE(other == c || !other->geometry().intersects(c->geometry()))
                    << "covered by " << other->objectName().toStdString();
              }
            }
          }
          EXPECT_EQ(child<QLineEdit>(page(sheet, 1), "1027")->text().toStdString(), "10");
        },
        "2");
  }
}

TEST_F(DialogsTest, JapaneseSheetKeepsTheIds) {
  uiEnglish = false;
  FolderDocument document;
  runSheet(
      document, {3},
      [](QWidget* sheet) {
        EXPECT_EQ(sheet->windowTitle().toStdString(), "Quillbox - アカウント設定");
        EXPECT_EQ(child<QCheckBox>(page(sheet, 3), "1014")->text().toStdString(),
                  "&SSL/TLS を使う ( STARTTLS )");
        EXPECT_EQ(tabsOf(sheet)->tabText(1).toStdString(), "送付形式");
      },
      "2");
}

// Chooses the preset `id` on the sign-in page (the last) and applies it at
// once, so that the checks that follow see its values.
void applyPreset(QWidget* sheet, const char* id) {
  QTabWidget* tabs = tabsOf(sheet);
  tabs->setCurrentIndex(tabs->count() - 1);
  auto* preset = child<QComboBox>(sheet, "preset");
  preset->setCurrentIndex(preset->findData(QString::fromLatin1(id)));
  child<QAbstractButton>(sheet, "applyPreset")->click();
}

TEST_F(DialogsTest, TheSignInPageAppliesAPresetAndWritesTlsAndLoginsOnOk) {
  FolderDocument document;
  document.account.POP3Server = "pop.old.example";
  ASSERT_TRUE(runSheet(
      document, {},
      [](QWidget* sheet) {
        applyPreset(sheet, "fastmail");
        const QString notes = child<QLabel>(sheet, "presetNotes")->text();
        EXPECT_TRUE(notes.startsWith("Fastmail: ")) << notes.toStdString();
        auto* smtpAuth = child<QComboBox>(sheet, "smtpAuth");
        EXPECT_EQ(smtpAuth->currentData().toString(), QString());
        child<QLineEdit>(sheet, "passwordCommand")->setText("secret-tool lookup service qb");
      },
      "1"));
  EXPECT_EQ(document.account.POP3Server, "pop.fastmail.com");
  EXPECT_EQ(document.account.SMTPPort, 465);
  EXPECT_EQ(document.account.Pop3Tls, "implicit");
  EXPECT_EQ(document.account.SmtpTls, "implicit");
  EXPECT_TRUE(document.account.SMTPauth);
  EXPECT_EQ(document.account.PasswordCommand, "secret-tool lookup service qb");
}

TEST_F(DialogsTest, TheGmailPresetMakesAnImapAccountWithATokenLogin) {
  FolderDocument document;
  ASSERT_TRUE(runSheet(
      document, {},
      [](QWidget* sheet) {
        applyPreset(sheet, "gmail");
        EXPECT_EQ(child<QComboBox>(sheet, "imapAuth")->currentData().toString(), "xoauth2");
        EXPECT_EQ(child<QComboBox>(sheet, "oauthProvider")->currentData().toString(), "google");
      },
      "1"));
  EXPECT_EQ(document.account.MailboxProtocol, MailProtocol::Imap);
  EXPECT_EQ(document.account.IMAPServer, "imap.gmail.com");
  EXPECT_EQ(document.account.IMAPTLS, ImapTls::Implicit);
  EXPECT_EQ(document.account.IMAPAuthMechanism, "xoauth2");
}

// Sign in opens the dialog with the provider's address and code, Copy puts
// the code on the clipboard, and once the user signed in at the provider
// (the harness's, after a few polls) the dialog closes itself and OK keeps
// the refresh token.
TEST_F(DialogsTest, TheSignInDialogShowsTheCodeCopiesItAndKeepsTheRefreshTokenOnOk) {
  QB_REQUIRE_MAIL_SERVER(server);
  const test::MailUser user = server.createUser("sheet-sign-in");
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(20);
  FolderDocument document;
  document.account.OAuthDeviceUrl = server.oauthDeviceUrl();
  document.account.OAuthTokenUrl = server.oauthTokenUrl();
  document.account.OAuthScope = "mail";
  QWidget* shownSheet = nullptr;
  QString copied;
  ModalScript script;
  script
      .then([&](QWidget* sheet) {
        shownSheet = sheet;
        QTabWidget* tabs = tabsOf(sheet);
        tabs->setCurrentIndex(tabs->count() - 1);
        child<QLineEdit>(sheet, "oauthClientId")
            ->setText(QString::fromStdString("pending:" + user.address));
        clickButton(sheet, "signIn");
      })
      .then([&](QWidget* dialog) {
        auto* code = child<QLineEdit>(dialog, "code");
        EXPECT_TRUE(test::waitUntil([&] { return !code->text().isEmpty(); }));
        EXPECT_TRUE(child<QLabel>(dialog, "where")->text().contains("https://127.0.0.1/activate"));
        child<QAbstractButton>(dialog, "copyCode")->click();
        copied = QGuiApplication::clipboard()->text();
        EXPECT_EQ(copied, code->text());
        EXPECT_TRUE(test::waitUntil([&] { return !dialog->isVisible(); }));
        clickButton(shownSheet, "1");
      });
  EXPECT_TRUE(ui::configureAccount(nullptr, document, [] { return false; }));
  EXPECT_TRUE(copied.startsWith("QBTE-")) << copied.toStdString();
  EXPECT_EQ(document.account.OAuthClientId, "pending:" + user.address);
  EXPECT_FALSE(document.account.OAuthRefreshToken.empty());
  EXPECT_TRUE(Prompts::takeShown().empty());
}

// Test logs in to the servers of the account as the sheet shows it (IMAP,
// or POP3 and SMTP) against the real servers, and says which worked or why
// not; the document stays as it was.
TEST_F(DialogsTest, TheTestButtonTriesTheLoginsOfTheAccountAsShown) {
  QB_REQUIRE_MAIL_SERVER(server);
  const test::MailUser user = server.createUser("sheet-test");
  FolderDocument document;
  server.useAccount(document.account, user, server.pop3Port(), server.smtpPort());
  const MailAccount before = document.account;
  const struct {
    const char* name;
    std::function<void(QWidget*)> change;
    std::vector<std::string> said;
  } cases[] = {
      {"POP3 and SMTP", [](QWidget*) {}, {"POP3 login at ", "SMTP login at "}},
      {"IMAP, a wrong password",
       [&server](QWidget* sheet) {
         child<QLineEdit>(page(sheet, 0), "1004")->setText("wrong");
         tabsOf(sheet)->setCurrentIndex(4);
         QWidget* imap = page(sheet, 4);
         child<QComboBox>(imap, "2001")->setCurrentIndex(1);
         child<QLineEdit>(imap, "2002")->setText(QString::fromStdString(server.host()));
         child<QLineEdit>(imap, "2003")->setText(QString::number(server.imapsPort()));
         child<QComboBox>(imap, "2004")->setCurrentIndex(static_cast<int>(ImapTls::Implicit));
       },
       {"The login failed", "IMAP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(runSheet(
        document, {},
        [&c](QWidget* sheet) {
          c.change(sheet);
          child<QAbstractButton>(sheet, "test")->click();  // returns once the logins ended
          const auto shown = Prompts::takeShown();
          ASSERT_EQ(shown.size(), 1u);
          for (const std::string& text : c.said) {
            EXPECT_NE(shown[0].text.toStdString().find(text), std::string::npos)
                << shown[0].text.toStdString();
          }
        },
        "2"));
    EXPECT_EQ(document.account.Password, before.Password);
    EXPECT_EQ(document.account.POP3Server, before.POP3Server);
  }
}

}  // namespace
}  // namespace qb
