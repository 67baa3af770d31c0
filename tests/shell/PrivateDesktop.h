// A private desktop for the tests: a recorder as the default application.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ScratchDir.h"

namespace qb::test {

// A desktop of the test program's own, so that no test starts one of the
// user's applications: the default application for plain text is a small
// script that notes each file it is asked to open, waits until the test lets
// it go (10 s at the most), appends " edited" to the file and ends. GIO reads
// these directories once, so main() sets this up before anything asks it.
class PrivateDesktop {
 public:
  PrivateDesktop() {
    namespace fs = std::filesystem;
    const fs::path data = dir_ / "data";
    const fs::path config = dir_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path script = dir_ / "recorder.sh";
    writeFileBytes(script,
                   "#!/bin/sh\n"
                   "printf '%s\\n' \"$1\" >>'" +
                       opened_.string() +
                       "'\n"
                       "for i in $(seq 200); do\n"
                       "  [ -e '" +
                       release_.string() +
                       "' ] && break\n"
                       "  sleep 0.05\n"
                       "done\n"
                       "printf ' edited' >>\"$1\"\n");
    fs::permissions(script, fs::perms::owner_all);
    writeFileBytes(data / "applications" / "qbtest-recorder.desktop",
                   "[Desktop Entry]\n"
                   "Type=Application\n"
                   "Name=Recorder\n"
                   "Exec=" +
                       script.string() +
                       " %f\n"
                       "MimeType=text/plain;\n"
                       "Terminal=false\n");
    writeFileBytes(config / "mimeapps.list",
                   "[Default Applications]\ntext/plain=qbtest-recorder.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The system's directories stay behind ours for the MIME database.
    const char* system = std::getenv("XDG_DATA_DIRS");
    const std::string rest =
        system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", ((dir_ / "system").string() + ":" + rest).c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    current() = this;
  }
  ~PrivateDesktop() { current() = nullptr; }
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  static PrivateDesktop*& current() {
    static PrivateDesktop* desktop = nullptr;
    return desktop;
  }

  // The paths the default application was started with, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> paths;
    std::ifstream in(opened_);
    for (std::string line; std::getline(in, line);) {
      paths.push_back(line);
    }
    return paths;
  }
  // The default application's program.
  std::filesystem::path recorder() const { return dir_ / "recorder.sh"; }
  // Lets the running and later launches end at once.
  void release() const { writeFileBytes(release_, ""); }

 private:
  ScratchDir dir_;
  std::filesystem::path opened_ = dir_ / "opened";
  std::filesystem::path release_ = dir_ / "release";
};

}  // namespace qb::test
