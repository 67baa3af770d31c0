#include "shell/AsyncCopyFile.h"

#include <cerrno>
#include <filesystem>

#include "core/Logger.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

AsyncCopyFile::AsyncCopyFile(MailBase& item, std::string destination, QWidget* owner)
    : item_(&item), destination_(std::move(destination)), owner_(owner) {}

bool AsyncCopyFile::run(JobOwner&) {
  if (destination_.empty()) {
    return true;
  }
  namespace fs = std::filesystem;
  fs::path target(destination_);
  if (destination_.back() == '/') {
    target /= item_->fileName();
    // A chosen file path was confirmed by the save dialog; a file met in a
    // chosen folder is asked about here.
    std::error_code ignored;
    if (fs::exists(target, ignored) &&
        Prompts::message(owner_, MessageIcon::Question, qtext(Text::UiCopyingFile),
                         qformat(Text::UiReplaceExistingFile, target.c_str()),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
      return true;
    }
  }
  std::error_code error;
  fs::copy_file(item_->fullPath(), target, fs::copy_options::overwrite_existing, error);
  if (error) {
    errno = error.value();
    logTextWithSystemError(LogLevel::Error, textOf(Text::JobFailedToCopyFile),
                           item_->fullPath().c_str(), target.c_str());
    return false;
  }
  return true;
}

}  // namespace qb::ui
