#include "ui/AsyncCopyFile.h"

#include <filesystem>

#include "jobs/LocalCopy.h"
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
  return copyLocalFileTo(*item_, target);
}

}  // namespace qb::ui
