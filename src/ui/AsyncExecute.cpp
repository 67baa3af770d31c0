#include "ui/AsyncExecute.h"

#include "core/Logger.h"
#include "core/UiHooks.h"
#include "jobs/JobOwner.h"
#include "shell/Applications.h"
#include "shell/DownloadFollowUps.h"
#include "shell/OpenWithDialog.h"
#include "ui/QtText.h"

namespace qb::ui {

AsyncExecute::AsyncExecute(MailBase& item) : item_(&item) {}

bool AsyncExecute::run(JobOwner& window) {
  logMessage(LogLevel::Debug, "Execute %s", item_->fullPath().c_str());
  int processFd = -1;
  std::string error;
  if (shell::launchDefaultApplication(item_->fullPath(), processFd, error)) {
    shell::watchLaunchedProcess(window, *item_, processFd);
    return true;
  }
  logText(LogLevel::Error, (std::string(textOf(Text::UiFailedToExecute)) + " : %s").c_str(),
          item_->fullPath().c_str(), error.c_str());
  // No application for the type: the user says which one, or a program.
  const std::optional<shell::OpenWithChoice> choice =
      shell::chooseApplication(dynamic_cast<QWidget*>(&window), item_->fileName(),
                               qformat(Text::OpenWithNoDefault, error.c_str()));
  if (!choice) {
    return false;
  }
  error.clear();
  if (!shell::launchChoice(*choice, item_->fullPath(), processFd, error)) {
    logText(LogLevel::Error, (std::string(textOf(Text::UiFailedToExecute)) + " : %s").c_str(),
            item_->fullPath().c_str(), error.c_str());
    showNotice(formatText(Text::UiOpenFailedNotice, item_->fileName().c_str(), error.c_str()));
    return false;
  }
  shell::watchLaunchedProcess(window, *item_, processFd);
  return true;
}

}  // namespace qb::ui
