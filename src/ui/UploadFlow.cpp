// Files into the folder: the upload command, drops and paste.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <filesystem>

#include "core/Logger.h"
#include "jobs/ThreadJob.h"
#include "shell/FileListMime.h"
#include "shell/QBMimeData.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

void MainWindow::uploadBatch(const std::vector<std::string>& sourcePaths) {
  for (const std::string& path : sourcePaths) {
    uploadSources_[std::filesystem::path(path).filename().string()] = path;
  }
  flows_.upload(sourcePaths);
}

void MainWindow::uploadWithDialog() {
  const QStringList chosen =
      Prompts::openFiles(this, qtext(Text::UiUploadTitle), qtext(Text::UiFilterAllFiles), true);
  std::vector<std::string> paths;
  for (const QString& path : chosen) {
    paths.push_back(path.toStdString());
  }
  if (!paths.empty()) {
    uploadBatch(paths);
  }
}

bool MainWindow::receiveFiles(const QStringList& localPaths) {
  // A drop before there is an account has nowhere to go.
  if (!hasAccount()) {
    logText(LogLevel::Notice, textOf(Text::UiNeedsAccount));
    return false;
  }
  if (localPaths.isEmpty()) {
    logText(LogLevel::Info, textOf(Text::UiNoFileList));
    return false;
  }
  std::vector<std::string> paths;
  for (const QString& path : localPaths) {
    paths.push_back(path.toStdString());
    logMessage(LogLevel::Debug, "File %s received", paths.back().c_str());
  }
  uploadBatch(paths);
  return true;
}

void MainWindow::pasteFiles() {
  if (viewMode() == ModeMail) {
    return;
  }
  const QMimeData* pasted = QApplication::clipboard()->mimeData();
  if (qobject_cast<const shell::QBMimeData*>(pasted) != nullptr) {
    // Our own Copy: these are the stored files' working copies already.
    logMessage(LogLevel::Debug, "Paste of the folder's own files ignored");
    return;
  }
  QStringList paths;
  if (pasted != nullptr) {
    for (const std::string& path :
         shell::localFilesOf(*pasted).value_or(std::vector<std::string>{})) {
      paths.append(QString::fromStdString(path));
    }
  }
  receiveFiles(paths);
}

}  // namespace qb::ui
