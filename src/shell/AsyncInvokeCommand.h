// After a download: the context menu entry the user chose, and the window actions it may call.
#pragma once

#include <memory>
#include <string>

#include "jobs/AsyncWindowJob.h"
#include "mail/MailItem.h"

namespace qb::shell {

class ShellContextMenu;

// What the context menu's entries do on the window's side.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Opens the file with the application (empty id: the type's default);
  // processFd as launchApplication gives it.
  virtual bool openWith(const std::string& applicationId, const std::string& path, int& processFd,
                        std::string& error) = 0;
  // The Open With chooser for the file, then the start of what was chosen;
  // false when the user cancelled (nothing started, no error) or the start
  // failed (error set).
  virtual bool openWithChosen(const std::string& fileName, const std::string& path, int& processFd,
                              std::string& error) = 0;
  // The window's own Remove and Rename commands, on its selection.
  virtual void deleteSelection() = 0;
  virtual void renameSelection() = 0;
  virtual bool copy(MailBase& item) = 0;
  virtual bool showProperties(MailBase& item) = 0;
};

// The entry chosen from an item's context menu, run once the item's local
// copy is there. run is called twice, by the menu right after the choice and
// by the window when the download is in; whichever comes second does the work.
class AsyncInvokeCommand : public AsyncWindowJob {
 public:
  AsyncInvokeCommand(MailBase& item, std::shared_ptr<const ShellContextMenu> menu,
                     ShellActions& actions);

  // -1: no choice yet; 0: the menu was cancelled; else the entry's number.
  void setCommand(int command) { command_ = command; }
  int command() const { return command_; }
  bool run(JobOwner& window) override;

 private:
  ~AsyncInvokeCommand() override = default;

  MailRef<MailBase> item_;
  std::shared_ptr<const ShellContextMenu> menu_;
  ShellActions& actions_;
  int command_ = -1;
};

}  // namespace qb::shell
