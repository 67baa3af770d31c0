#include "shell/AsyncClipboardCopy.h"

#include <QApplication>
#include <QClipboard>

#include "core/Logger.h"
#include "core/Texts.h"
#include "shell/DownloadFollowUps.h"
#include "shell/QBDataObject.h"
#include "shell/QBMimeData.h"

namespace qb::shell {

bool copyToClipboard(const std::vector<MailRef<MailBase>>& items) {
  auto* data = new com::QBDataObject(items);
  auto* mime = new QBMimeData(*data);
  data->Release();  // the clipboard's data holds its own reference
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->setMimeData(mime);  // the clipboard owns it now
  if (clipboard->mimeData() != mime) {
    logText(LogLevel::Error, textOf(Text::ClipboardCopyFailed));
    return false;
  }
  logMessage(LogLevel::Debug, "Copied to clipboard");
  return true;
}

AsyncClipboardCopy::AsyncClipboardCopy() {
  logMessage(LogLevel::Debug2, "AsyncClipboardCopy created");
}

AsyncClipboardCopy::~AsyncClipboardCopy() {
  logMessage(LogLevel::Debug2, "AsyncClipboardCopy destroyed");
}

bool AsyncClipboardCopy::startCopy(DesktopWindow& window, ViewKind view,
                                   const std::vector<int>& rows) {
  const bool complete = itemsOfRows(window, view, rows, items_);
  if (complete) {
    for (const MailRef<MailBase>& item : items_) {
      addRef();
      queueDownload(window, *item, MailRef<AsyncWindowJob>::adopt(this));
    }
  }
  window.jobs().jobEvent.set();
  return complete;
}

bool AsyncClipboardCopy::run(JobOwner&) {
  if (++completed_ != static_cast<int>(items_.size())) {
    return false;
  }
  return copyToClipboard(items_);
}

}  // namespace qb::shell
