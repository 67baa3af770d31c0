// The desktop's applications for a file type, and starting one on a file.
#pragma once

#include <string>
#include <vector>

namespace qb::shell {

// A desktop application that can open a file type.
struct Application {
  std::string id;    // the desktop file's id, e.g. "org.gnome.TextEditor.desktop"
  std::string name;  // as the desktop shows it
};

// The applications registered for the type of the file name, the default one
// first.
std::vector<Application> applicationsFor(const std::string& fileName);
// Every application the desktop shows in its menus, by name.
std::vector<Application> allApplications();

// Opens the file with the application of that id; processFd is the launched
// process as a pidfd (-1 when none can be had). False with `error` set when
// nothing was launched.
bool launchApplication(const std::string& applicationId, const std::string& path, int& processFd,
                       std::string& error);
// The same with the desktop's default application for the file's type.
bool launchDefaultApplication(const std::string& path, int& processFd, std::string& error);
// Starts a program the user chose (a path, or a name looked up in PATH) with
// the file as its one argument, as it is: no shell reads either. False with
// `error` set when it is no program that can run or did not start.
bool launchProgram(const std::string& program, const std::string& path, int& processFd,
                   std::string& error);
// The program's full path (a name without "/" looked up in PATH); empty
// when it is no executable file.
std::string programPath(const std::string& program);

}  // namespace qb::shell
