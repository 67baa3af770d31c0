#include "shell/Applications.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace qb::shell {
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

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

GText uriOf(const std::string& path) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  return GText(g_file_get_uri(file.get()));
}

void notePid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

// Takes the error's message (when the launch failed) and frees it.
bool finish(bool launched, GError* failure, const char* otherwise, std::string& error) {
  if (!launched) {
    error = failure != nullptr ? failure->message : otherwise;
  }
  if (failure != nullptr) {
    g_error_free(failure);
  }
  return launched;
}

// A desktop file's application, launched so that its process can be watched.
bool launchDesktopApp(GDesktopAppInfo* app, const std::string& path, int& processFd,
                      std::string& error) {
  GText uri = uriOf(path);
  GList uris{uri.get(), nullptr, nullptr};
  GPid pid = 0;
  GError* failure = nullptr;
  const bool launched =
      g_desktop_app_info_launch_uris_as_manager(app, &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                                nullptr, notePid, &pid, &failure) != FALSE;
  if (launched && pid > 0) {
    processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  return finish(launched, failure, "launch failed", error);
}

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

std::vector<Application> allApplications() {
  GList* all = g_app_info_get_all();
  std::vector<Application> applications;
  for (GList* at = all; at != nullptr; at = at->next) {
    GAppInfo* app = G_APP_INFO(at->data);
    const char* id = g_app_info_get_id(app);
    if (id != nullptr && g_app_info_should_show(app) != FALSE) {
      applications.push_back({id, g_app_info_get_display_name(app)});
    }
  }
  g_list_free_full(all, g_object_unref);
  std::sort(applications.begin(), applications.end(),
            [](const Application& a, const Application& b) { return a.name < b.name; });
  return applications;
}

std::string programPath(const std::string& program) {
  if (program.empty()) {
    return {};
  }
  std::string found = program;
  if (program.find('/') == std::string::npos) {
    GText inPath(g_find_program_in_path(program.c_str()));
    if (!inPath) {
      return {};
    }
    found = inPath.get();
  }
  struct stat info {};
  if (stat(found.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(found.c_str(), X_OK) != 0) {
    return {};
  }
  return found;
}

bool launchProgram(const std::string& program, const std::string& path, int& processFd,
                   std::string& error) {
  processFd = -1;
  const std::string executable = programPath(program);
  if (executable.empty()) {
    error = "not an executable program: " + program;
    return false;
  }
  // The argument vector goes to exec as it is: a name with blanks, quotes
  // or ";" is one argument and runs nothing.
  std::string programArg = executable;
  std::string fileArg = path;
  char* argv[] = {programArg.data(), fileArg.data(), nullptr};
  GPid pid = 0;
  GError* failure = nullptr;
  const bool launched = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                      &pid, &failure) != FALSE;
  if (launched && pid > 0) {
    processFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  return finish(launched, failure, "launch failed", error);
}

bool launchApplication(const std::string& applicationId, const std::string& path, int& processFd,
                       std::string& error) {
  processFd = -1;
  GRef<GDesktopAppInfo> app(g_desktop_app_info_new(applicationId.c_str()));
  if (!app) {
    error = "no application " + applicationId;
    return false;
  }
  return launchDesktopApp(app.get(), path, processFd, error);
}

bool launchDefaultApplication(const std::string& path, int& processFd, std::string& error) {
  processFd = -1;
  gboolean uncertain = FALSE;
  GText contentType(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
  GRef<GAppInfo> app(g_app_info_get_default_for_type(contentType.get(), FALSE));
  if (app && G_IS_DESKTOP_APP_INFO(app.get())) {
    return launchDesktopApp(G_DESKTOP_APP_INFO(app.get()), path, processFd, error);
  }
  // Without a desktop file there is no process to watch.
  GText uri = uriOf(path);
  GError* failure = nullptr;
  bool launched = false;
  if (app) {
    GList uris{uri.get(), nullptr, nullptr};
    launched = g_app_info_launch_uris(app.get(), &uris, nullptr, &failure) != FALSE;
  } else {
    launched = g_app_info_launch_default_for_uri(uri.get(), nullptr, &failure) != FALSE;
  }
  return finish(launched, failure, "no application", error);
}

}  // namespace qb::shell
