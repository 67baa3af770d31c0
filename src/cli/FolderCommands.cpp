// quillbox-cli folder show|set|encrypt|decrypt
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "cli/CliCommon.h"
#include "cli/PasswordInput.h"
#include "core/AsciiCase.h"
#include "folder/FolderDocument.h"

namespace qb::cli {
namespace {

// The Window keys the main window records, in the order show prints them,
// each with the check of its value form.
struct WindowKey {
  const char* name;
  bool (*valid)(std::string_view value);
};

bool isDecimal(std::string_view value) {
  return !value.empty() && value.size() <= 9 &&
         value.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isOneOf(std::string_view value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (equalsNoCase(value, name)) {
      return true;
    }
  }
  return false;
}

const WindowKey windowKeys[] = {
    {"Width", isDecimal},
    {"Height", isDecimal},
    {"View",
     [](std::string_view v) {
       return isOneOf(v, {"ICON", "SMALL_ICON", "LIST", "DETAIL", "MAILVIEW"});
     }},
    {"ShowLastUpdate",
     [](std::string_view v) {
       return isOneOf(v, {"true", "false", "yes", "no"});
     }},
    {"Language",
     [](std::string_view v) {
       return isOneOf(v, {"EN", "JA"});
     }},
};

const WindowKey* findWindowKey(std::string_view name) {
  for (const WindowKey& key : windowKeys) {
    if (equalsNoCase(key.name, name)) {
      return &key;
    }
  }
  return nullptr;
}

const std::string* findFieldKey(std::string_view name) {
  for (const std::string& key : FolderDocument::fieldKeys()) {
    if (equalsNoCase(key, name)) {
      return &key;
    }
  }
  return nullptr;
}

// The document's messages may span lines (the wrong-password box); the
// command line reports one.
std::string oneLine(std::string text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (line.empty() || line.back() != ' ') {
        line += ' ';
      }
    } else {
      line += text[i];
    }
  }
  return line;
}

struct Invocation {
  std::string path;
  Arguments rest;
  std::optional<std::string> passwordFile;
  bool reveal = false;
};

// Loads the document, reporting any failure; 0 when it loaded.
int loadDocument(FolderDocument& document, const Invocation& call) {
  CliPasswordPrompt prompt(call.passwordFile);
  document.path = call.path;
  try {
    if (!document.load(&prompt)) {
      if (prompt.unavailable()) {
        return fail(Text::CliFolderNoPassword);
      }
      return reportFailure(document.lastError().empty()
                               ? formatText(Text::CliFolderLoadFailed, call.path.c_str())
                               : oneLine(document.lastError()));
    }
  } catch (const std::runtime_error& error) {
    return reportFailure(error.what());
  }
  setCurrentFolderDocument(&document);
  return exitOk;
}

int reportDocumentFailure(const FolderDocument& document) {
  return reportFailure(oneLine(document.lastError()));
}

int show(const Invocation& call) {
  FolderDocument document;
  if (const int failed = loadDocument(document, call)) {
    return failed;
  }
  for (const std::string& key : FolderDocument::fieldKeys()) {
    std::string value = document.fieldValue(key).value_or("");
    if (FolderDocument::isPasswordKey(key) && !call.reveal) {
      value = value.empty() ? "" : "(set)";
    }
    std::printf("%s=%s\n", key.c_str(), value.c_str());
  }
  for (const WindowKey& key : windowKeys) {
    if (const auto value = document.storedValue(windowSection, key.name)) {
      std::printf("%s=%s\n", key.name, value->c_str());
    }
  }
  return std::fflush(stdout) == 0 ? exitOk : exitFailure;
}

int set(const Invocation& call) {
  struct Assignment {
    std::string key;
    std::string value;
    bool window;
  };
  std::vector<Assignment> assignments;
  // Every value is checked before a password is asked or a file touched.
  FolderDocument check;
  for (size_t i = 0; i < call.rest.size(); ++i) {
    const std::string& argument = call.rest[i];
    const size_t equals = argument.find('=');
    if (equals == 0 || equals == std::string::npos) {
      return usageError(formatText(Text::CliFolderBadAssignment, static_cast<int>(i + 1)));
    }
    const std::string name = argument.substr(0, equals);
    const std::string value = argument.substr(equals + 1);
    if (const std::string* field = findFieldKey(name)) {
      if (!check.setFieldValue(*field, value)) {
        return usageError(formatText(Text::CliFolderBadValue, field->c_str()));
      }
      assignments.push_back({*field, value, false});
    } else if (const WindowKey* window = findWindowKey(name)) {
      if (!window->valid(value)) {
        return usageError(formatText(Text::CliFolderBadValue, window->name));
      }
      assignments.push_back({window->name, value, true});
    } else {
      return usageError(formatText(Text::CliFolderUnknownKey, name.c_str()));
    }
  }

  FolderDocument document;
  struct stat info {};
  if (::lstat(call.path.c_str(), &info) == 0 || errno != ENOENT) {
    if (const int failed = loadDocument(document, call)) {
      return failed;
    }
  } else {
    document.path = call.path;
  }

  bool wantsLogFile = false;
  for (const Assignment& assignment : assignments) {
    if (!assignment.window) {
      document.setFieldValue(assignment.key, assignment.value);
      if (equalsNoCase(assignment.key, "File")) {
        wantsLogFile = isOneOf(assignment.value, {"true", "yes"});
      }
    }
  }
  if (wantsLogFile && document.FileName.empty()) {
    return usageError(textOf(Text::CliFolderFileNeedsName));
  }

  const auto writeWindowKeys = [&] {
    for (const Assignment& assignment : assignments) {
      if (assignment.window) {
        std::string value = assignment.value;
        if (equalsNoCase(assignment.key, "ShowLastUpdate")) {
          value = isOneOf(value, {"true", "yes"}) ? "true" : "false";
        }
        if (!document.writeString(windowSection, assignment.key, value)) {
          return false;
        }
      }
    }
    return true;
  };
  try {
    // The encrypted form collects the Window keys in its store and writes
    // once; the plain form puts them after the Log and Account sections.
    if (document.encrypted) {
      if (!writeWindowKeys() || !document.save()) {
        return reportDocumentFailure(document);
      }
    } else if (!document.save() || !writeWindowKeys()) {
      return reportDocumentFailure(document);
    }
  } catch (const std::runtime_error& error) {
    return reportFailure(error.what());
  }
  return exitOk;
}

int encrypt(const Invocation& call) {
  FolderDocument document;
  if (const int failed = loadDocument(document, call)) {
    return failed;
  }
  const auto password = newFolderPassword();
  if (!password) {
    return fail(Text::CliFolderNoNewPassword);
  }
  const std::string previous = document.folderPassword;
  document.folderPassword = *password;
  // An encrypted document is written anew under the new password.
  const bool done =
      document.encrypted ? document.writeEncryptedFile() : document.convertToEncrypted();
  if (!done) {
    document.folderPassword = previous;
    return reportDocumentFailure(document);
  }
  return exitOk;
}

int decrypt(const Invocation& call) {
  FolderDocument document;
  if (const int failed = loadDocument(document, call)) {
    return failed;
  }
  try {
    if (!document.convertToPlain()) {
      return reportDocumentFailure(document);
    }
  } catch (const std::runtime_error& error) {
    return reportFailure(error.what());
  }
  return exitOk;
}

}  // namespace

int runFolderCommand(const GlobalOptions& options, Arguments args) {
  if (args.empty()) {
    return usageError(textOf(Text::CliMissingCommand));
  }
  const std::string command = args.front();
  args.erase(args.begin());

  Invocation call;
  std::optional<std::string> passwordFile;
  if (!takeOption(args, "--password-file", passwordFile)) {
    return usageError(textOf(Text::CliMissingOptionValue));
  }
  if (command == "show") {
    call.reveal = takeFlag(args, "--reveal");
  }
  for (const std::string& argument : args) {
    if (argument.rfind("--", 0) == 0) {
      return usageError(formatText(Text::CliFolderUnknownOption, argument.c_str()));
    }
  }
  int (*run)(const Invocation&) = command == "show"      ? show
                                  : command == "set"     ? set
                                  : command == "encrypt" ? encrypt
                                  : command == "decrypt" ? decrypt
                                                         : nullptr;
  if (run == nullptr) {
    return usageError(formatText(Text::CliUnknownCommand, command.c_str()));
  }

  // The document is the first argument; without one, --folder or
  // QUILLBOX_FOLDER names it. set always names it: a first argument that
  // assigns a key means the path was left out.
  const auto assignsKey = [](const std::string& argument) {
    const std::string name = argument.substr(0, argument.find('='));
    return argument.find('=') != std::string::npos &&
           (findFieldKey(name) != nullptr || findWindowKey(name) != nullptr);
  };
  if (!args.empty() && (command != "set" || !assignsKey(args.front()))) {
    call.path = args.front();
    args.erase(args.begin());
  } else if (command != "set" && options.folderPath) {
    call.path = *options.folderPath;
  } else {
    return usageError(textOf(Text::CliFolderMissingFile));
  }
  call.rest = std::move(args);
  if (command != "set" && !call.rest.empty()) {
    return usageError(textOf(Text::CliFolderTooManyArguments));
  }

  if (passwordFile) {
    call.passwordFile = readFirstLine(*passwordFile);
    if (!call.passwordFile) {
      return fail(Text::CliFolderCannotReadPasswordFile, passwordFile->c_str());
    }
  }
  return run(call);
}

}  // namespace qb::cli
