// Writes PNG pictures of the main window in every view mode and of each
// dialog, in English and Japanese, into the directory given as argument.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QListView>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>

#include "core/Language.h"
#include "core/Texts.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/FolderFlows.h"
#include "jobs/MailboxJobs.h"
#include "jobs/UploadJobs.h"
#include "shell/OpenWithDialog.h"
#include "support/ScratchDir.h"
#include "ui/AccountSheet.h"
#include "ui/FileDialogs.h"
#include "ui/MainWindow.h"
#include "ui/NoticeBar.h"
#include "ui/OverwriteDialog.h"
#include "ui/PasswordDialogs.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/SearchBox.h"
#include "ui/TransferPanel.h"
#include "ui/UiTestSupport.h"

namespace {

using namespace qb;
using ui::ItemListModel;

// Counts successful saves, not files, so two pictures under one name would count twice and hide a
// missing one. shoot() compares the total with a fixed number at the end.
int written = 0;
QString outDir;

// grab() renders the widget itself rather than copying the screen, so other windows do not get
// into the picture. The directory must already exist, because saving does not create it. A failed
// write is reported and left uncounted; the run goes on and ends with a nonzero result.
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
  // The step has to be registered before open() runs, because a modal dialog keeps open() from
  // returning until it is closed.
  test::ModalScript script;
  script.then([name](QWidget* dialog) {
    // The short delay lets the dialog finish showing before it is grabbed. With the dialog as
    // context object, the timer is dropped if the dialog is destroyed first. The name is captured
    // by value in both lambdas.
    QTimer::singleShot(50, dialog, [dialog, name] {
      save(dialog, name);
      dialog->close();
    });
  });
  open();
}

// The account sheet at its smallest size, one picture per page.
void shootSheet(const QString& language, FolderDocument& document) {
  // shootDialog() saves one picture per dialog, so the sheet has its own script that walks the
  // tabs before closing.
  test::ModalScript script;
  script.then([language](QWidget* sheet) {
    QTimer::singleShot(50, sheet, [sheet, language] {
      sheet->resize(sheet->minimumSizeHint());
      auto* tabs = sheet->findChild<QTabWidget*>();
      const char* names[] = {"basic", "format", "pop3", "smtp"};
      // The bound of 4 keeps the index inside names. A sheet with fewer tabs gives fewer pictures,
      // and shoot() then returns 1. Page 2 in Japanese becomes "account-pop3-ja".
      for (int page = 0; page < tabs->count() && page < 4; ++page) {
        tabs->setCurrentIndex(page);
        // Lets the newly chosen page lay itself out and paint before it is grabbed.
        QApplication::processEvents();
        save(sheet, QString("account-%1-%2").arg(names[page], language));
      }
      sheet->close();
    });
  });
  ui::configureAccount(nullptr, document, [] { return false; });
}

// Transfers in each state, as the jobs report them.
void showTransfers(ui::MainWindow& window) {
  // Needs the rows that fill() added: files are looked up by label and used without a null check,
  // so the names here must match those in fill() exactly.
  ItemListModel& files = window.views().files();
  const auto fileNamed = [&](const char* name) {
    return window.fileAt(files.findLabel(QString::fromUtf8(name)));
  };
  MailFile* sending = fileNamed("uploading.zip");
  MailFile* confirming = fileNamed("report.txt");
  MailFile* queued = fileNamed("写真.png");
  MailFile* failed = fileNamed("ﾃｽﾄ.pdf");
  // fill() gave this file size 0. The new size equals the total passed to progress() below, so the
  // row and the panel agree.
  sending->size = 30'000'000;
  FileUploadJob upload(window, *sending);
  FileUploadJob sent(window, *confirming);
  FileDownloadJob download(window, *queued);
  FileUploadJob refused(window, *failed);
  // The element type is spelled out because the pointers have different job types, from which no
  // common type would be deduced. The download is queued but never started, which leaves it as the
  // waiting example.
  for (ThreadJob* job : std::initializer_list<ThreadJob*>{&refused, &sent, &download, &upload}) {
    window.jobQueued(*job);
  }
  window.jobStarted(refused);
  window.jobFinished(refused, jobFailed);
  window.jobStarted(sent);
  window.jobFinished(sent, jobDone);
  // This job is started last and never finished. progress() names no job, so it is called while
  // the upload is the only one running; 12,400,000 of 30,000,000 is about 41 percent.
  window.jobStarted(upload);
  window.progress(12'400'000, 30'000'000);
  QTest::qWait(300);
}

// Adds the same rows for both languages, mixing short, very long, full-width and half-width names
// to show how the views cope. The fixed sizes and dates keep the pictures alike from run to run.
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
    // Picks the subject by the sender's first letter: "Alice" gets the English one, the other
    // sender the Japanese one.
    mail->setSubject(from[0] == 'A' ? "Meeting notes" : "会議のお知らせ");
    mail->size = 4321;
    mail->date = SystemTime{2026, 12, 0, 17, 18, 30, 0, 0};
    mail->deleteLocalOnRelease = false;
    window.addMailRow(std::move(mail));
  }
  window.serverTotalBytes = 2405135;
  window.views().fitColumns();  // as after a listing
  window.updateStatusText();
}

int shoot() {
  test::ScratchDir dir;
  for (bool english : {true, false}) {
    const QString language = english ? "en" : "ja";
    // Set before the window is built, so that texts fetched from here on are in the language that
    // the picture names carry.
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
    // A failure the user must see, above the views, with what mends it and
    // how many more wait.
    window.onCommand(ui::CmdLargeIcon);
    window.showFailureNotice(
        formatText(Text::JobFileFailureNotice, "写真.png", "SMTP", "smtp.example.test:587",
                   "Log in Error : 535 5.7.8 Authentication failed"),
        UiHooks::Remedy::AccountSettings);
    window.showNotice("Cannot open ﾃｽﾄ.pdf: no application");
    QApplication::processEvents();
    save(&window, "notice-" + language);
    // One dismissal for each of the two notices raised above, so that the bar does not stay in the
    // later pictures.
    window.notices().dismiss();
    window.notices().dismiss();

    // The transfer panel under the views.
    window.resize(720, 520);
    window.onCommand(ui::CmdDetail);
    showTransfers(window);
    // The command is sent only while the panel is hidden, so a panel that the transfers have
    // already opened is left alone.
    if (!window.transferPanel().isVisible()) {
      window.onCommand(ui::CmdTransfers);
    }
    QTest::qWait(300);
    save(&window, "transfers-" + language);

    // The search box hiding the rows whose name does not hold its text.
    window.searchBox().setText(QStringLiteral("re"));
    // Of the files from fill(), only "report.txt" and the quarterly budget name contain "re".
    QApplication::processEvents();
    save(&window, "search-" + language);
    window.searchBox().clear();

    // The chooser for a file whose type no application opens, and the file
    // dialog in the interface's language.
    shootDialog("open-with-" + language, [&] {
      shell::chooseApplication(&window, "data.qbunknown",
                               ui::qformat(Text::OpenWithNoDefault, "no application"));
    });
    // The folder and the file give the file dialog something to list. The scratch directory serves
    // both languages; on the second pass mkpath() accepts the existing folder and the file is
    // simply rewritten.
    QDir(QString::fromStdString(dir.path().string())).mkpath(QStringLiteral("photos"));
    std::ofstream(dir / "report.txt") << "a report";
    shootDialog("file-dialog-" + language, [&] {
      QFileDialog files(&window, ui::qtext(Text::UiDownloadTitle),
                        QString::fromStdString(dir.path().string()));
      ui::useInterfaceLanguage(files);
      // A native dialog is drawn by the platform and could not be grabbed as a Qt widget.
      files.setOption(QFileDialog::DontUseNativeDialog, true);
      files.setViewMode(QFileDialog::Detail);
      files.resize(640, 400);
      files.exec();
    });

    // The boxes the window asks with.
    window.views().fileList()->selectionModel()->select(
        window.views().files().index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Deleting works on the selection, so the row selected just above is needed for the box to
    // appear.
    shootDialog("box-delete-" + language, [&] { window.deleteSelected(); });
    shootDialog("box-quit-" + language, [&] { window.requestExit(); });
    // The sample name holds ':' and '?', which Windows does not allow in file names.
    shootDialog("box-windows-names-" + language, [&] {
      ui::DialogQuestions(&window).uploadNamesWindowsCannotSave(
          windowsNameWarnings("aux:report?.txt"));
    });
    window.hide();

    // The start that offers the copies an earlier run kept.
    {
      // Declared before the document and the window, so the directory is removed only after both
      // are gone.
      test::ScratchDir kept;
      FolderDocument offering;
      offering.account.MailAddress = "demo@example.test";
      offering.account.fileDirectory = kept.path().string();
      offering.account.mailDirectory = kept.path().string();
      offering.account.unsentEditsFile = UnsentEdits::pathFor(kept.path().string());
      // The start reads the language from the document.
      offering.path = (kept.path() / "offer.qb").string();
      // The temporary stream closes at the end of the statement, so the file is complete before
      // start() reads it.
      std::ofstream(offering.path) << "[Window]\r\nLanguage=" << (english ? "EN" : "JA") << "\r\n";
      const std::string copy = (kept.path() / "notes.txt").string();
      std::ofstream(copy) << "changed";
      // The record goes to the same path the account names, and the copy it points to already
      // exists. Both must be in place before start() looks for something to offer.
      UnsentEdits(offering.account.unsentEditsFile).note({copy, "notes.txt", "uidl-1", {}, 1});
      ui::MainWindow starting(offering);
      uiEnglish = english;
      shootDialog("box-offer-" + language, [&] { starting.start(); });
      starting.hide();
    }
    // Sets the language again after start() has read it from the document, so the remaining
    // pictures match their names.
    uiEnglish = english;

    // The first run: no account yet, then an empty folder.
    {
      // One window passes through three states in order: no address, an address with its listing
      // still queued, then an empty listing merged in.
      FolderDocument fresh;
      ui::MainWindow first(fresh);
      first.applyLanguage();
      first.resize(560, 320);
      first.show();
      QApplication::processEvents();
      save(&first, "first-run-" + language);
      fresh.account.MailAddress = "demo@example.test";
      first.requestListing();  // no servers here: it stays queued
      first.updateTitle();
      first.updateStatusText();
      QApplication::processEvents();
      save(&first, "loading-" + language);
      first.mergeListing({}, {});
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
    sheetDocument.account.Fragmentation = true;
    sheetDocument.account.FragmentUnit = 10;
    shootSheet(language, sheetDocument);
    shootDialog("overwrite-" + language,
                [] { ui::askOverwrite(nullptr, "/home/demo/report.txt"); });
    shootDialog("password-" + language, [&] { ui::askFolderPassword(nullptr, password); });
    shootDialog("new-password-" + language, [&] { ui::askNewPassword(nullptr, password); });
    shootDialog("folder-encryption-" + language,
                [&] { ui::askFolderEncryption(nullptr, false, password); });
  }
  std::printf("%d pictures in %s\n", written, qPrintable(outDir));
  // Each language gives 5 view modes, 3 more of the main window, 2 choosers, 3 boxes, 1 offer, 3
  // first-run states, 4 account pages and 4 closing dialogs, which makes 25. Adding or removing a
  // picture means changing this number.
  return written == 2 * 25 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  // Created before any picture is taken, since save() relies on it. The default name is relative,
  // so it lands in the current working directory.
  QDir().mkpath(outDir);
  return qb::test::runUiTests(argc, argv, shoot);
}
