#include "shell/AsyncExecute.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/Logger.h"
#include "jobs/JobOwner.h"
#include "shell/DownloadFollowUps.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

struct GObjectDeleter {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectDeleter>;

void notePid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

int openPidFd(GPid pid) {
  if (pid <= 0) {
    return -1;
  }
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

bool launchDefaultApplication(const std::string& path, int& processFd, std::string& error) {
  processFd = -1;
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  gchar* uri = g_file_get_uri(file.get());
  gboolean uncertain = FALSE;
  gchar* contentType = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  GRef<GAppInfo> app(g_app_info_get_default_for_type(contentType, FALSE));
  g_free(contentType);
  GError* failure = nullptr;
  bool launched = false;
  if (app && G_IS_DESKTOP_APP_INFO(app.get())) {
    GList uris{uri, nullptr, nullptr};
    GPid pid = 0;
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app.get()), &uris,
                                                         nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                                         nullptr, notePid, &pid, &failure) != FALSE;
    if (launched) {
      processFd = openPidFd(pid);
    }
  } else if (app) {
    GList uris{uri, nullptr, nullptr};
    launched = g_app_info_launch_uris(app.get(), &uris, nullptr, &failure) != FALSE;
  } else {
    launched = g_app_info_launch_default_for_uri(uri, nullptr, &failure) != FALSE;
  }
  g_free(uri);
  if (!launched) {
    error = failure != nullptr ? failure->message : "no application";
  }
  if (failure != nullptr) {
    g_error_free(failure);
  }
  return launched;
}

AsyncExecute::AsyncExecute(MailBase& item) : item_(&item) {}

bool AsyncExecute::run(JobOwner& window) {
  logMessage(LogLevel::Debug, "Execute %s", item_->fullPath().c_str());
  int processFd = -1;
  std::string error;
  if (!launchDefaultApplication(item_->fullPath(), processFd, error)) {
    logText(LogLevel::Error, (std::string(textOf(Text::UiFailedToExecute)) + " : %s").c_str(),
            item_->fullPath().c_str(), error.c_str());
    return false;
  }
  shell::watchLaunchedProcess(window, *item_, processFd);
  return true;
}

}  // namespace qb::ui
