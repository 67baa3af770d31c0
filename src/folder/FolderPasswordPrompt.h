// How an encrypted folder document asks for its password.
#pragma once

#include <string>

namespace qb {

// How an encrypted folder document gets its password: the window shows its
// dialogs, the command line reads the environment, a file or the terminal.
class FolderPasswordPrompt {
 public:
  virtual ~FolderPasswordPrompt() = default;
  // The password input for the document at `path`; false when cancelled.
  virtual bool askFolderPassword(const std::string& path, std::string& password) = 0;
  // The wrong-password box (Retry / Cancel) showing `message`; true for Retry.
  virtual bool retryAfterWrongPassword(const std::string& message) = 0;
};

// The prompt FolderDocument::load() uses; none until a user interface sets it.
void setFolderPasswordPrompt(FolderPasswordPrompt* prompt);
FolderPasswordPrompt* folderPasswordPrompt();

}  // namespace qb
