#include "shell/AsyncInvokeCommand.h"

#include "core/Logger.h"
#include "core/Texts.h"
#include "jobs/JobOwner.h"
#include "shell/DownloadFollowUps.h"
#include "shell/ShellContextMenu.h"

namespace qb::shell {

AsyncInvokeCommand::AsyncInvokeCommand(MailBase& item, std::shared_ptr<const ShellContextMenu> menu,
                                       ShellActions& actions)
    : item_(&item), menu_(std::move(menu)), actions_(actions) {}

bool AsyncInvokeCommand::run(JobOwner& window) {
  if (command_ <= 0 || !ready()) {
    return true;  // the other call does the work
  }
  const std::string verb = menu_->verbOf(command_);
  if (verb.empty()) {
    logMessage(LogLevel::Debug, "Failed to get execute verb name");
    return true;
  }
  logMessage(LogLevel::Debug, "Execute command \"%s\"", verb.c_str());
  // Delete and Rename are the program's own, on the server: the local copy
  // is only a working copy.
  if (verb == "delete") {
    actions_.deleteSelection();
    return true;
  }
  if (verb == "rename") {
    actions_.renameSelection();
    return true;
  }
  if (verb == "copy" || verb == "properties") {
    logMessage(LogLevel::Debug2, "Execute command from context menu");
    const bool done = verb == "copy" ? actions_.copy(*item_) : actions_.showProperties(*item_);
    if (!done) {
      logText(LogLevel::Error, textOf(Text::CommandFailed));
    }
    return done;
  }
  logMessage(LogLevel::Debug2, "Execute command %s from shell", verb.c_str());
  const Application* application = menu_->applicationOf(command_);
  int processFd = -1;
  std::string error;
  const bool started =
      verb == "openwithother"
          ? actions_.openWithChosen(item_->fileName(), item_->fullPath(), processFd, error)
          : actions_.openWith(application != nullptr ? application->id : std::string(),
                              item_->fullPath(), processFd, error);
  if (!started && error.empty()) {
    return true;  // the chooser was cancelled
  }
  if (!started) {
    logText(LogLevel::Error, (std::string(textOf(Text::CommandFailed)) + " : %s").c_str(),
            error.c_str());
    return false;
  }
  watchLaunchedProcess(window, *item_, processFd);
  return true;
}

}  // namespace qb::shell
