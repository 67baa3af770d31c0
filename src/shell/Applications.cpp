#include "shell/Applications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb::shell {
namespace {

void notePid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

}  // namespace

std::vector<Application> applicationsFor(const std::string& fileName) {
  gboolean uncertain = FALSE;
  gchar* contentType = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
  GAppInfo* preferred = g_app_info_get_default_for_type(contentType, FALSE);
  GList* all = g_app_info_get_all_for_type(contentType);
  g_free(contentType);
  std::vector<Application> applications;
  auto add = [&applications](GAppInfo* app) {
    const char* id = g_app_info_get_id(app);
    if (id == nullptr) {
      return;
    }
    for (const Application& known : applications) {
      if (known.id == id) {
        return;
      }
    }
    applications.push_back({id, g_app_info_get_display_name(app)});
  };
  if (preferred != nullptr) {
    add(preferred);
    g_object_unref(preferred);
  }
  for (GList* at = all; at != nullptr; at = at->next) {
    add(G_APP_INFO(at->data));
  }
  g_list_free_full(all, g_object_unref);
  return applications;
}

bool launchApplication(const std::string& applicationId, const std::string& path, int& processFd,
                       std::string& error) {
  processFd = -1;
  GDesktopAppInfo* app = g_desktop_app_info_new(applicationId.c_str());
  if (app == nullptr) {
    error = "no application " + applicationId;
    return false;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  GList uris{uri, nullptr, nullptr};
  GPid pid = 0;
  GError* failure = nullptr;
  const bool launched =
      g_desktop_app_info_launch_uris_as_manager(app, &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                                nullptr, notePid, &pid, &failure) != FALSE;
  g_free(uri);
  g_object_unref(app);
  if (!launched) {
    error = failure != nullptr ? failure->message : "launch failed";
  } else if (pid > 0) {
    processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  if (failure != nullptr) {
    g_error_free(failure);
  }
  return launched;
}

}  // namespace qb::shell
