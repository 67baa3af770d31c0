// Writes PNG pictures of the main window in every view mode and of each
// dialog, in English and Japanese, into the directory given as argument.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "core/Language.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "support/ScratchDir.h"
#include "ui/AccountSheet.h"
#include "ui/MainWindow.h"
#include "ui/OverwriteDialog.h"
#include "ui/PasswordDialogs.h"
#include "ui/Prompts.h"
#include "ui/UiTestSupport.h"

namespace {

using namespace qb;

int written = 0;
QString outDir;

void save(QWidget* widget, const QString& name) {
  const QString path = outDir + "/" + name + ".png";
  if (widget->grab().save(path)) {
    ++written;
  } else {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  }
}

// Runs `open`, takes a picture of the dialog it shows and closes it.
void shootDialog(const QString& name, const std::function<void()>& open) {
  test::ModalScript script;
  script.then([name](QWidget* dialog) {
    QTimer::singleShot(50, dialog, [dialog, name] {
      save(dialog, name);
      dialog->close();
    });
  });
  open();
}

void fill(ui::MainWindow& window, const std::string& directory) {
  const struct {
    const char* name;
    uint64_t size;
    bool inProgress;
  } files[] = {{"report.txt", 1234, false},
               {"写真.png", 2345678, false},
               {"ﾃｽﾄ.pdf", 345, false},
               {"quarterly-budget-review-2026-final-version.xlsx", 40000000, false},
               {"報告書の最終版_2026年12月_レビュー済み.docx", 56789, false},
               {"uploading.zip", 0, true}};
  for (const auto& f : files) {
    auto item = makeMail<MailFile>(directory, f.name);
    item->size = f.size;
    item->date = SystemTime{2026, 12, 0, 18, 9, 5, 7, 0};
    item->deleteLocalOnRelease = false;
    window.addFileRow(std::move(item), f.inProgress);
  }
  for (const char* from : {"Alice <alice@example.test>", "山田 太郎 <taro@example.test>"}) {
    auto mail = makeMail<Eml>(directory);
    mail->setFrom(from);
    mail->setSubject(from[0] == 'A' ? "Meeting notes" : "会議のお知らせ");
    mail->size = 4321;
    mail->date = SystemTime{2026, 12, 0, 17, 18, 30, 0, 0};
    mail->deleteLocalOnRelease = false;
    window.addMailRow(std::move(mail));
  }
  window.serverTotalBytes = 2405135;
  window.updateStatusText();
}

int shoot() {
  test::ScratchDir dir;
  for (bool english : {true, false}) {
    const QString language = english ? "en" : "ja";
    uiEnglish = english;
    FolderDocument document;
    document.account.MailAddress = "demo@example.test";
    document.path = "/home/demo/demo.qb";
    ui::MainWindow window(document);
    window.applyLanguage();
    fill(window, dir.path().string());
    window.resize(560, 320);
    window.show();
    const struct {
      int command;
      const char* name;
    } modes[] = {{ui::CmdLargeIcon, "icon"},
                 {ui::CmdSmallIcon, "small-icon"},
                 {ui::CmdList, "list"},
                 {ui::CmdDetail, "detail"},
                 {ui::CmdMailView, "mail"}};
    for (const auto& mode : modes) {
      window.onCommand(mode.command);
      window.updateStatusText();
      QApplication::processEvents();
      save(&window, QString("main-%1-%2").arg(mode.name, language));
    }
    // A failure the user must see, above the views.
    window.onCommand(ui::CmdLargeIcon);
    window.showNotice(formatText(Text::JobFileFailureNotice, "写真.png", "SMTP",
                                 "smtp.example.test:587",
                                 "Log in Error : 535 5.7.8 Authentication failed"));
    QApplication::processEvents();
    save(&window, "notice-" + language);
    window.hide();

    // The first run: no account yet, then an empty folder.
    {
      FolderDocument fresh;
      ui::MainWindow first(fresh);
      first.applyLanguage();
      first.resize(560, 320);
      first.show();
      QApplication::processEvents();
      save(&first, "first-run-" + language);
      fresh.account.MailAddress = "demo@example.test";
      first.updateCommandStates();
      first.updateTitle();
      first.updateStatusText();
      QApplication::processEvents();
      save(&first, "empty-folder-" + language);
      first.hide();
    }

    FolderDocument sheetDocument;
    sheetDocument.account.POP3Server = "pop.example.test";
    sheetDocument.account.SMTPServer = "smtp.example.test";
    sheetDocument.account.MailAddress = "demo@example.test";
    sheetDocument.account.UserName = "demo";
    sheetDocument.account.Password = "secret";
    std::string password;
    shootDialog("account-" + language,
                [&] { ui::configureAccount(nullptr, sheetDocument, [] { return false; }); });
    shootDialog("overwrite-" + language,
                [] { ui::askOverwrite(nullptr, "/home/demo/report.txt"); });
    shootDialog("password-" + language, [&] { ui::askFolderPassword(nullptr, password); });
    shootDialog("new-password-" + language, [&] { ui::askNewPassword(nullptr, password); });
    shootDialog("folder-encryption-" + language,
                [&] { ui::askFolderEncryption(nullptr, false, password); });
  }
  std::printf("%d pictures in %s\n", written, qPrintable(outDir));
  return written == 26 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(outDir);
  return qb::test::runUiTests(argc, argv, shoot);
}
