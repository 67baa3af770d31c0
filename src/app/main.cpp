// The desktop program: one window on one folder document.
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <string>

#include "app/AccountBeacon.h"
#include "core/Language.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Version.h"
#include "folder/FolderDocument.h"
#include "folder/FolderPasswordPrompt.h"
#include "jobs/WorkerThreads.h"
#include "net/AccountSecrets.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/OrderlyStop.h"
#include "ui/PasswordDialogs.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace {

using namespace qb;

// Message boxes for the log's CRITICAL lines until the window takes over.
class StartupHooks : public UiHooks {
 public:
  void showStatusText(const std::string&) override {}
  void showMessageBox(const std::string& text, const std::string& caption,
                      MessageIcon icon) override {
    ui::Prompts::message(nullptr, icon, QString::fromStdString(caption),
                         ui::boxText(QString::fromStdString(text)));
  }
};

// An encrypted document asks for its folder password with the window's dialogs.
class DialogPasswordPrompt : public FolderPasswordPrompt {
 public:
  bool askFolderPassword(const std::string&, std::string& password) override {
    return ui::askFolderPassword(QApplication::activeWindow(), password);
  }
  bool retryAfterWrongPassword(const std::string& message) override {
    return ui::Prompts::message(QApplication::activeWindow(), MessageIcon::Warning,
                                ui::qtext(Text::AppName), QString::fromStdString(message),
                                QMessageBox::Retry | QMessageBox::Cancel) == QMessageBox::Retry;
  }
};

std::string commandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      line += ' ';
    }
    line += argv[i];
  }
  return line;
}

void showFatal(const char* text) {
  const QString caption =
      ui::qformat(Text::UiFatalCaption, textOf(Text::AppName), textOf(Text::UiCriticalError));
  ui::Prompts::message(nullptr, MessageIcon::Warning, caption, QString::fromUtf8(text));
}

int run(const std::string& commandLine) {
  Logger logger;
  StartupHooks startupHooks;
  setUiHooks(&startupHooks);
  DialogPasswordPrompt prompt;
  setFolderPasswordPrompt(&prompt);
  FolderDocument document;
  setCurrentFolderDocument(&document);
  logText(LogLevel::Info, textOf(Text::UiProgramParameter), commandLine.c_str());
  if (!commandLine.empty()) {
    std::string path = commandLine;
    path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
    document.path = path;
    if (!document.load()) {
      logText(LogLevel::Critical, textOf(Text::UiFailedToOpenDocument), path.c_str());
      setCurrentFolderDocument(nullptr);
      setUiHooks(nullptr);
      return 0;
    }
    if (app::AccountBeacon::isAccountOpenElsewhere(document)) {
      setCurrentFolderDocument(nullptr);
      setUiHooks(nullptr);
      return 0;
    }
    logger.configureOutputs(document.logSettings());
  }
  logText(LogLevel::Notice, textOf(Text::UiProgramStart), textOf(Text::AppName));
  {
    ui::MainWindow window(document);
    app::AccountBeacon beacon(&window);
    window.accountOpenElsewhere = &app::AccountBeacon::isAccountOpenElsewhere;
    QObject::connect(&window, &ui::MainWindow::documentChanged, &beacon,
                     [&] { beacon.follow(document); });
    beacon.follow(document);
    // A refresh token that a renewal replaced is kept in the document, on
    // the window's thread.
    setRefreshTokenKeeper([&window, &document](const MailAccount&, const std::string& token) {
      QMetaObject::invokeMethod(
          &window,
          [&document, token] {
            document.account.OAuthRefreshToken = token;
            if (!document.path.empty()) document.save();
          },
          Qt::QueuedConnection);
    });
    window.start();
    // The window shows the folder live: another client's changes relist it.
    WorkerThreads workers(window, true, true);
    ui::OrderlyStop stop(window, workers);
    stop.exec();
    setRefreshTokenKeeper({});
  }
  logText(LogLevel::Notice, textOf(Text::UiProgramFinished), textOf(Text::AppName));
  setCurrentFolderDocument(nullptr);
  setUiHooks(nullptr);
  logger.closeOutputs();
  return 0;
}

// The options Qt takes itself, and whether each takes a value.
bool isQtOption(const std::string& word, bool& takesValue) {
  static const char* const withValue[] = {
      "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",  "-qwindowgeometry",
      "-qwindowicon", "-qwindowtitle",       "-session",       "-display", "-geometry",
      "-style",       "-stylesheet",         "-qmljsdebugger"};
  static const char* const plain[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
  takesValue = std::any_of(std::begin(withValue), std::end(withValue),
                           [&](const char* option) { return word == option; });
  return takesValue || std::any_of(std::begin(plain), std::end(plain),
                                   [&](const char* option) { return word == option; });
}

// --help and --version print and end the program before any window or
// display is needed; another option is a usage error. -1: go on.
int commandLineAnswer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    bool takesValue = false;
    if (word == "--help" || word == "-h") {
      std::printf("%s\n", textOf(Text::AppUsage));
      return 0;
    }
    if (word == "--version") {
      std::printf("quillbox %s\n", programVersion);
      return 0;
    }
    if (isQtOption(word, takesValue)) {
      i += takesValue ? 1 : 0;
    } else if (word.size() > 1 && word[0] == '-') {
      std::fprintf(stderr, "%s\n", formatText(Text::AppUnknownOption, word.c_str()).c_str());
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  qb::uiEnglish = !qb::localePrefersJapanese();
  if (const int answered = commandLineAnswer(argc, argv); answered >= 0) {
    return answered;
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  qb::ui::prepareIconTheme();
  // Desktops match the window to quillbox.desktop by this name.
  QApplication::setDesktopFileName(QStringLiteral("quillbox"));
  QApplication::setWindowIcon(qb::ui::applicationIcon());
  try {
    return run(commandLineOf(argc, argv));
  } catch (const std::exception& failure) {
    showFatal(failure.what());
  }
  return 0;
}
