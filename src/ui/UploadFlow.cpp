// Files into the folder: the upload command, drops and paste.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "jobs/UploadJobs.h"
#include "shell/FileListMime.h"
#include "shell/QBMimeData.h"
#include "ui/MainWindow.h"
#include "ui/OverwriteDialog.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

std::unique_ptr<ThreadJob> MainWindow::uploadFile(const std::string& sourcePath, int& mode) {
  const std::string name = uploadNameOf(sourcePath);
  if (name.empty()) {
    return {};
  }
  ItemListModel& files = views_->files();
  const int row = files.findLabel(QString::fromStdString(name));
  if (row < 0) {
    logText(LogLevel::Info, textOf(Text::JobUploadFile), sourcePath.c_str());
    auto item = makeMail<MailFile>(document_.fileDirectory, name);
    if (!copyToWorkingDirectory(sourcePath, item->fullPath())) {
      item->deleteLocalOnRelease = false;  // a file of that name that was there stays
      return {};
    }
    MailFile& file = *item;
    addFileRow(std::move(item), true);
    updateStatusText();
    return std::make_unique<FileUploadJob>(*this, file);
  }
  if (files.isInProgress(row)) {
    logText(LogLevel::Warning, textOf(Text::JobCannotOverwriteNow), name.c_str());
    return {};
  }
  if (mode == static_cast<int>(OverwriteAnswer::SkipAll)) {
    logText(LogLevel::Info, textOf(Text::JobSkippedBySkipAll), sourcePath.c_str());
    return {};
  }
  if (mode == singleFileMode) {
    const auto answer =
        Prompts::message(this, MessageIcon::Question, qtext(Text::UiOverwriteCaption),
                         qformat(Text::UiSingleOverwriteQuestion, sourcePath.c_str()),
                         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    mode = static_cast<int>(answer == QMessageBox::Ok ? OverwriteAnswer::Overwrite
                                                      : OverwriteAnswer::Skip);
  } else if (mode != static_cast<int>(OverwriteAnswer::OverwriteAll)) {
    mode = static_cast<int>(askOverwrite(this, QString::fromStdString(sourcePath)));
  }
  if (mode == static_cast<int>(OverwriteAnswer::Cancel)) {
    logText(LogLevel::Notice, textOf(Text::JobAllUploadsCancelled));
    return {};
  }
  if (mode != static_cast<int>(OverwriteAnswer::Overwrite) &&
      mode != static_cast<int>(OverwriteAnswer::OverwriteAll)) {
    logText(LogLevel::Info, textOf(Text::JobUploadSkipped), sourcePath.c_str());
    return {};
  }
  MailFile* file = fileAt(row);
  if (file == nullptr) {
    logText(LogLevel::Error, textOf(Text::JobEmptyMailFile), row);
    return {};
  }
  file->setState(MailState::NotDownloaded);
  if (!copyToWorkingDirectory(sourcePath, file->fullPath())) {
    return {};
  }
  files.setInProgress(row, true);
  return std::make_unique<FileReplaceJob>(*this, *file);
}

void MainWindow::uploadBatch(const std::vector<std::string>& sourcePaths) {
  int mode =
      sourcePaths.size() == 1 ? singleFileMode : static_cast<int>(OverwriteAnswer::Overwrite);
  struct Prepared {
    std::unique_ptr<ThreadJob> job;
    MailRef<MailFile> item;
    bool isNew;
  };
  std::vector<Prepared> batch;
  for (const std::string& path : sourcePaths) {
    const int rowsBefore = views_->files().rowCount();
    std::unique_ptr<ThreadJob> job = uploadFile(path, mode);
    if (mode == static_cast<int>(OverwriteAnswer::Cancel)) {
      break;
    }
    if (job) {
      auto* withFile = dynamic_cast<JobWithMailFile*>(job.get());
      MailRef<MailFile> item(withFile != nullptr ? &withFile->item() : nullptr);
      batch.push_back({std::move(job), std::move(item), views_->files().rowCount() > rowsBefore});
    }
  }
  if (mode == static_cast<int>(OverwriteAnswer::Cancel)) {
    // Nothing is sent, so nothing would end the marks: the rows the batch
    // added go again and the ones it marked are settled.
    for (Prepared& prepared : batch) {
      const int row = views_->files().findItem(prepared.item.get());
      if (prepared.isNew) {
        views_->files().removeRowAt(row);
      } else {
        settleFileRow(row);
      }
    }
    updateStatusText();
    return;
  }
  if (batch.empty()) {
    return;
  }
  for (Prepared& prepared : batch) {
    queueJob(std::move(prepared.job));
  }
  jobEvent.set();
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
