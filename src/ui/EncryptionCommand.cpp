#include "ui/EncryptionCommand.h"

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "ui/PasswordDialogs.h"
#include "ui/QtText.h"

namespace qb::ui {

void configureEncryption(QWidget* owner, FolderDocument& document) {
  if (document.path.empty()) {
    logText(LogLevel::Error, textOf(Text::UiEncryptionNeedsSavedFile));
    return;
  }
  std::string password = document.folderPassword;
  const int result = askFolderEncryption(owner, document.encrypted, password);
  if (result < 0) {
    return;
  }
  document.folderPassword = password;
  if (result == 1) {
    if (document.encrypted) {
      document.writeEncryptedFile();
    } else {
      document.convertToEncrypted();
    }
  } else if (document.encrypted) {
    document.convertToPlain();
  }
}

}  // namespace qb::ui
