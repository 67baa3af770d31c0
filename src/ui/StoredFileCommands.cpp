// The first listing and the commands on the stored files.
#include <QAbstractItemView>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/MailboxJobs.h"
#include "shell/DesktopIntegration.h"
#include "ui/AccountSheet.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

void MainWindow::start() {
  // A document without an account asks for one first; without it there is
  // nothing to list.
  bool list = true;
  if (document().account.MailAddress.empty()) {
    FolderDocument edited = document();
    list = configureAccount(nullptr, edited, [this] { return anyEncryptedFileShown(); });
    if (list) {
      setDocument(edited);
      saveDocument(false);
    }
  }
  if (list) {
    requestListing();
  }
  loadWindowSettings();
  updateTitle();
  updateStatusText();
  show();
  views_->shownView()->setFocus();
  if (list) {
    offerUnsentEdits();
  }
}

void MainWindow::offerUnsentEdits() {
  const std::vector<UnsentEdit> edits = UnsentEdits(document().account.unsentEditsFile).pending();
  if (edits.empty()) {
    return;
  }
  std::string names;
  for (const UnsentEdit& edit : edits) {
    names += "\n    " + edit.name + "  (" + edit.path + ")";
  }
  const auto answer =
      Prompts::message(this, MessageIcon::Question, qtext(Text::UiUnsentCaption),
                       boxText(qformat(Text::UiUnsentQuestion, names.c_str())),
                       QMessageBox::Save | QMessageBox::Discard, QMessageBox::Save, false,
                       {{QMessageBox::Save, qtext(Text::UiUnsentUpload)},
                        {QMessageBox::Discard, qtext(Text::UiUnsentKeep)}});
  // Sent once the listing shows which versions are stored.
  uploadUnsentAfterListing_ = answer == QMessageBox::Save;
}

void MainWindow::sendUnsentEdits() {
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  for (const UnsentEdit& edit : UnsentEdits(document().account.unsentEditsFile).pending()) {
    PreparedJob step = flows_.prepareUnsentUpload(edit);
    if (!step.job) {
      const std::string refusal = step.operation.outcome().message;
      logMessage(LogLevel::Warning, "%s", refusal.c_str());
      showNotice(refusal);
    }
    jobs.push_back(std::move(step.job));
  }
  flows_.queue(std::move(jobs));
}

void MainWindow::requestListing() {
  setListing(Listing::Loading);
  queueJob(std::make_unique<GetFileListJob>(*this));
  jobEvent.set();
}

void MainWindow::fileCommand(int id) {
  // Without an account there is no folder to work on (the menu items are
  // greyed; this covers the shortcut keys).
  if (!hasAccount()) {
    return;
  }
  switch (id) {
    case CmdRefresh:
      requestListing();
      break;
    case CmdUpload:
      uploadWithDialog();
      break;
    case CmdDownload:
      downloadSelected();
      break;
    case CmdRename:
      renameFocused();
      break;
    case CmdCopy:
      desktop_->copySelected();
      break;
    case CmdPaste:
      pasteFiles();
      break;
    case CmdRemove:
      deleteSelected();
      break;
    default:
      break;
  }
}

}  // namespace qb::ui
