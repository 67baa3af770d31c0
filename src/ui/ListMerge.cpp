// A fresh listing replaces both views; rows still in progress survive it.
#include <strings.h>

#include "core/Logger.h"
#include "ui/MainWindow.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

bool sameName(const std::string& a, const std::string& b) {
  return !b.empty() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void MainWindow::mergeOnWindowThread(std::vector<MailRef<MailFile>>& files,
                                     std::vector<MailRef<Eml>>& mails) {
  views_->forgetSort();
  ItemListModel& fileRows = views_->files();
  std::vector<MailRef<MailFile>> kept;
  for (int row = 0; row < fileRows.rowCount(); ++row) {
    if (!fileRows.isInProgress(row)) {
      continue;
    }
    MailRef<MailFile> item(fileAt(row));
    if (!item) {
      logText(LogLevel::Error, textOf(Text::UiEmptyParameterAtIndex), row);
      continue;
    }
    logText(LogLevel::Info, textOf(Text::JobKeptInIntermediateState), item->fileName().c_str());
    kept.push_back(std::move(item));
  }
  fileRows.clear();
  fileRows.clearIcons();

  for (MailRef<MailFile>& listed : files) {
    bool related = false;
    for (const MailRef<MailFile>& k : kept) {
      related = related || sameName(listed->fileName(), k->fileName()) ||
                sameName(listed->fileName(), k->newFileName());
    }
    if (related) {
      // The server-side trace of an operation under way: its local path is the
      // kept item's, whose file must stay.
      logMessage(LogLevel::Debug, "Skip adding %s, since it's tmp related file",
                 listed->fileName().c_str());
      listed->deleteLocalOnRelease = false;
      listed = {};
      continue;
    }
    addFileRow(std::move(listed), false);
  }
  for (MailRef<MailFile>& item : kept) {
    addFileRow(std::move(item), true);
  }
  views_->mails().clear();
  for (MailRef<Eml>& mail : mails) {
    addMailRow(std::move(mail));
  }
  files.clear();
  mails.clear();
  updateStatusText();
}

}  // namespace qb::ui
