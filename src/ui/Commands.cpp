// The menu commands and the commands on the folder document itself.
#include <QString>

#include "core/Logger.h"
#include "core/Version.h"
#include "folder/FolderDocument.h"
#include "ui/AccountSheet.h"
#include "ui/EncryptionCommand.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/TransferPanel.h"

namespace qb::ui {
namespace {

// "Dec 18 2026" from the compiler's "Dec 18 2026" or "Dec  8 2026".
std::string buildDate() {
  std::string date = __DATE__;
  const auto doubled = date.find("  ");
  if (doubled != std::string::npos) {
    date.erase(doubled, 1);
  }
  return date;
}

QString documentFilter() {
  return QStringLiteral("Quillbox (*.qb);;%1").arg(qtext(Text::UiFilterAllFiles));
}

}  // namespace

void MainWindow::onCommand(int id) {
  switch (id) {
    case CmdNew:
      newDocument();
      break;
    case CmdOpen:
      openDocument();
      break;
    case CmdSaveAs:
      saveDocument(true);
      updateTitle();
      break;
    case CmdConfigure:
      configureCurrentAccount();
      break;
    case CmdEncrypt:
      configureEncryptionCommand();
      break;
    case CmdExit:
      requestExit();
      break;
    case CmdLargeIcon:
    case CmdSmallIcon:
    case CmdList:
    case CmdDetail:
      selectView(static_cast<ViewMode>(id - CmdLargeIcon));
      break;
    case CmdMailView:
      selectView(ModeMail);
      break;
    case CmdShowUpdateTime:
      setShowLastUpdate(!showLastUpdate());
      break;
    case CmdTransfers:
      transferPanelShown_ = true;
      transferPanel_->setVisible(!transferPanel_->isVisible());
      break;
    case CmdEnglish:
    case CmdJapanese:
      setLanguage(id == CmdEnglish);
      break;
    case CmdAbout:
      showAbout();
      break;
    case CmdRefresh:
    case CmdUpload:
    case CmdDownload:
    case CmdRename:
    case CmdCopy:
    case CmdPaste:
    case CmdRemove:
      fileCommand(id);
      break;
    default:
      break;  // unknown ids are ignored
  }
}

void MainWindow::showAbout() {
  const std::string date = buildDate();
  Prompts::message(
      this, MessageIcon::Information, qtext(Text::AppName),
      boxText(qformat(Text::UiAboutText, textOf(Text::AppName), programVersion, date.c_str())));
}

bool MainWindow::saveDocument(bool ask) {
  std::string path = document().path;
  if (path.empty() || ask) {
    // A new folder has no file yet: say why one is asked for.
    const QString reason = path.empty() ? qtext(Text::UiSaveDocumentReason) : QString();
    const QString chosen =
        Prompts::saveFile(this, qtext(Text::UiSaveDocumentTitle), documentFilter(), QString(),
                          QStringLiteral("qb"), reason);
    if (chosen.isEmpty()) {
      return false;
    }
    path = chosen.toStdString();
  }
  bool saved = false;
  changeDocument([&](FolderDocument& document) {
    document.path = path;
    saved = document.save();
  });
  return saved;
}

// The dialogs edit a copy; the document takes it over in one step once they
// are done.
void MainWindow::configureCurrentAccount() {
  FolderDocument edited = document();
  if (!configureAccount(this, edited, [this] { return anyEncryptedFileShown(); })) {
    return;
  }
  setDocument(edited);
  saveDocument(false);
  updateTitle();
  emit documentChanged();
  requestListing();
}

void MainWindow::newDocument() {
  FolderDocument fresh;
  if (!configureAccount(this, fresh, [this] { return anyEncryptedFileShown(); })) {
    return;
  }
  setDocument(fresh);
  saveDocument(false);
  updateTitle();
  emit documentChanged();
  requestListing();
}

void MainWindow::openDocument() {
  for (;;) {
    const QStringList chosen =
        Prompts::openFiles(this, qtext(Text::UiOpenDocumentTitle), documentFilter(), false);
    if (chosen.isEmpty()) {
      return;
    }
    const std::string path = chosen.front().toStdString();
    logText(LogLevel::Info, textOf(Text::UiGoingToOpenDocument), path.c_str());
    FolderDocument fresh;
    fresh.path = path;
    if (!fresh.load()) {
      logText(LogLevel::Error, textOf(Text::UiFailedToOpenDocument), path.c_str());
      return;
    }
    if (!accountOpenElsewhere || !accountOpenElsewhere(fresh)) {
      setDocument(fresh);
      if (Logger* logger = Logger::instance()) {
        logger->configureOutputs(document().logSettings());
      }
      updateTitle();
      loadWindowSettings();
      emit documentChanged();
      requestListing();
      return;
    }
    // The other window has just come to the front: the box goes above it.
    const auto answer =
        Prompts::message(this, MessageIcon::Information, qtext(Text::AppName),
                         qformat(Text::UiAccountAlreadyOpened, fresh.account.MailAddress.c_str()),
                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, true);
    if (answer != QMessageBox::Ok) {
      return;
    }
  }
}

void MainWindow::configureEncryptionCommand() {
  FolderDocument edited = document();
  configureEncryption(this, edited);
  setDocument(edited);
}

}  // namespace qb::ui
