// The context menu of a stored file or mail and its entries.
#pragma once

#include <string>
#include <vector>

#include "shell/Applications.h"

class QMenu;

namespace qb::shell {

// The context menu of a stored file or mail: Open, Open With (the desktop's
// applications for the type, and Other… for the chooser), Copy, Delete, Rename, Properties. Each
// entry has a command number (the offset the window job receives; 0 is no choice) and a verb saying
// what it does.
class ShellContextMenu {
 public:
  enum Command {
    Open = 1,
    Copy,
    Delete,
    Rename,
    Properties,
    OtherApplication,
    FirstApplication = 16
  };

  // The applications for the type of fileName.
  explicit ShellContextMenu(const std::string& fileName);
  ShellContextMenu(std::vector<Application> applications)
      : applications_(std::move(applications)) {}

  // Adds the entries in the current language; each action's data is its
  // command number and its objectName its verb. Rename is left out for a mail.
  void fill(QMenu& menu, bool renamable) const;

  // "open", "openwith", "openwithother" (the chooser), "copy", "delete",
  // "rename", "properties"; empty for a number that is no entry.
  std::string verbOf(int command) const;
  // The application of an Open With entry.
  const Application* applicationOf(int command) const;

 private:
  std::vector<Application> applications_;
};

}  // namespace qb::shell
