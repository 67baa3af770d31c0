// Folder passwords for quillbox-cli: environment, a file, or the terminal with echo off.
#pragma once

#include <optional>
#include <string>

#include "folder/FolderPasswordPrompt.h"

namespace qb::cli {

// One line typed on the controlling terminal with echo off, or nothing when
// there is no terminal or the input ended. The prompt goes to the terminal.
std::optional<std::string> readHiddenLine(const std::string& prompt);

// The first line of a file without its line end; nothing when unreadable.
std::optional<std::string> readFirstLine(const std::string& path);

// The folder password of an encrypted document: QUILLBOX_FOLDER_PASSWORD,
// else the given password file, else asked on the terminal, where a wrong
// one may be typed again (as the Retry box allows).
class CliPasswordPrompt : public FolderPasswordPrompt {
 public:
  explicit CliPasswordPrompt(std::optional<std::string> fromFile);
  bool askFolderPassword(const std::string& path, std::string& password) override;
  bool retryAfterWrongPassword(const std::string& message) override;
  // True when a password was needed and no source could give one.
  bool unavailable() const { return unavailable_; }

 private:
  std::optional<std::string> fixed_;
  int attempts_ = 0;
  bool unavailable_ = false;
};

// A new folder password: QUILLBOX_NEW_FOLDER_PASSWORD, else typed twice on
// the terminal. Nothing when neither gives one.
std::optional<std::string> newFolderPassword();

}  // namespace qb::cli
