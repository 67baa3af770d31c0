// The first listing and the commands on the stored files.
#include <QAbstractItemView>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "jobs/Pop3Jobs.h"
#include "shell/DesktopIntegration.h"
#include "ui/AccountSheet.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

namespace qb::ui {

void MainWindow::start() {
  // A document without an account asks for one first; without it there is
  // nothing to list.
  bool list = true;
  if (document().MailAddress.empty()) {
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
}

void MainWindow::requestListing() {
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
