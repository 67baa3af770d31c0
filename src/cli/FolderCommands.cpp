// quillbox-cli folder show|set|new|keys|encrypt|decrypt
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "cli/AccountSetup.h"
#include "cli/CommandLine.h"
#include "cli/JsonOutput.h"
#include "cli/PasswordInput.h"
#include "cli/TextTable.h"
#include "core/AsciiCase.h"
#include "core/ConfigDirectory.h"
#include "core/UniqueFd.h"
#include "folder/FolderDocument.h"
#include "folder/ProviderPresets.h"
#include "net/AccountSecrets.h"

namespace qb::cli {
namespace {

// The Window keys the main window records, in the order show prints them,
// each with the check of its value form.
struct WindowKey {
  const char* name;
  bool (*valid)(std::string_view value);
  const char* form;
  Text meaning;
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
    {"Width", isDecimal, "number", Text::KeyMeaningWidth},
    {"Height", isDecimal, "number", Text::KeyMeaningHeight},
    {"View",
     [](std::string_view v) {
       return isOneOf(v, {"ICON", "SMALL_ICON", "LIST", "DETAIL", "MAILVIEW"});
     },
     "ICON|SMALL_ICON|LIST|DETAIL|MAILVIEW", Text::KeyMeaningView},
    {"ShowLastUpdate",
     [](std::string_view v) {
       return isOneOf(v, {"true", "false", "yes", "no"});
     },
     "boolean", Text::KeyMeaningShowLastUpdate},
    {"Language",
     [](std::string_view v) {
       return isOneOf(v, {"EN", "JA"});
     },
     "EN|JA", Text::KeyMeaningLanguage},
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

// The document a command works on: its first operand, else --folder or
// QUILLBOX_FOLDER. 0 when found, else the usage error reported.
int documentPath(const Call& call, std::string& path) {
  if (!call.operands.empty()) {
    path = call.operands.front();
  } else if (call.options.folderPath) {
    path = *call.options.folderPath;
  } else {
    return call.usageError(textOf(Text::CliFolderMissingFile));
  }
  return exitOk;
}

// The document a command works on (as documentPath finds it), loaded. 0 when
// loaded, else the failure reported.
int loadOperandDocument(const Call& call, std::string& path, FolderDocument& document) {
  if (const int failed = documentPath(call, path)) {
    return failed;
  }
  return loadFolderDocument(call.options, path, document);
}

int reportDocumentFailure(const FolderDocument& document) {
  return reportFailure(oneLine(document.lastError()));
}

// folder show --json: {"path", "keys": {KEY: value}}, passwords hidden as in
// the lines.
int showJson(const FolderDocument& document, const std::string& path, bool reveal) {
  JsonWriter json;
  json.beginObject().key("path").text(path).key("keys").beginObject();
  for (const std::string& key : FolderDocument::fieldKeys()) {
    std::string value = document.fieldValue(key).value_or("");
    if (FolderDocument::isPasswordKey(key) && !reveal) {
      value = value.empty() ? "" : "(set)";
    }
    json.key(key).text(value);
  }
  for (const WindowKey& key : windowKeys) {
    if (const auto value = document.storedValue(windowSection, key.name)) {
      json.key(key.name).text(*value);
    }
  }
  json.endObject().endObject();
  return printJson(json);
}

int show(Call& call) {
  std::string path;
  FolderDocument document;
  if (const int failed = loadOperandDocument(call, path, document)) {
    return failed;
  }
  const bool reveal = call.flag("--reveal");
  if (call.flag("--json")) {
    return showJson(document, path, reveal);
  }
  for (const std::string& key : FolderDocument::fieldKeys()) {
    std::string value = document.fieldValue(key).value_or("");
    if (FolderDocument::isPasswordKey(key) && !reveal) {
      value = value.empty() ? "" : "(set)";
    }
    std::printf("%s=%s\n", key.c_str(), value.c_str());
  }
  for (const WindowKey& key : windowKeys) {
    if (const auto value = document.storedValue(windowSection, key.name)) {
      std::printf("%s=%s\n", key.name, value->c_str());
    }
  }
  return exitOk;
}

struct Assignment {
  std::string key;
  std::string value;
  bool window;
};

// Reads KEY=VALUE arguments (numbered from `first` in messages); every value
// is checked before a password is asked or a file touched.
int readAssignments(const Call& call, const Arguments& arguments, size_t first,
                    std::vector<Assignment>& assignments) {
  FolderDocument check;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    if (equals == 0 || equals == std::string::npos) {
      return call.usageError(formatText(Text::CliFolderBadAssignment, static_cast<int>(first + i)));
    }
    const std::string name = argument.substr(0, equals);
    const std::string value = argument.substr(equals + 1);
    if (const std::string* field = findFieldKey(name)) {
      if (!check.setFieldValue(*field, value)) {
        return call.usageError(formatText(Text::CliFolderBadValue, field->c_str()));
      }
      assignments.push_back({*field, value, false});
    } else if (const WindowKey* window = findWindowKey(name)) {
      if (!window->valid(value)) {
        return call.usageError(formatText(Text::CliFolderBadValue, window->name));
      }
      assignments.push_back({window->name, value, true});
    } else {
      return call.usageError(formatText(Text::CliFolderUnknownKey, name.c_str()));
    }
  }
  return exitOk;
}

// Applies the assignments to the document and writes it.
int applyAndSave(const Call& call, FolderDocument& document,
                 const std::vector<Assignment>& assignments) {
  bool wantsLogFile = false;
  const CryptMethod methodBefore = document.account.EncryptionMethod;
  for (const Assignment& assignment : assignments) {
    if (!assignment.window) {
      document.setFieldValue(assignment.key, assignment.value);
      if (equalsNoCase(assignment.key, "File")) {
        wantsLogFile = isOneOf(assignment.value, {"true", "yes"});
      }
    }
  }
  if (wantsLogFile && document.FileName.empty()) {
    return call.usageError(textOf(Text::CliFolderFileNeedsName));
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
  // Said once, when the method is chosen.
  if (methodBefore != CryptMethod::Aes256Gcm &&
      document.account.EncryptionMethod == CryptMethod::Aes256Gcm) {
    std::fprintf(stderr, "%s\n",
                 formatText(Text::CliFolderWarning, textOf(Text::AesUnreadableByWindows)).c_str());
  }
  return exitOk;
}

bool assignsKey(const std::string& argument) {
  const std::string name = argument.substr(0, argument.find('='));
  return argument.find('=') != std::string::npos &&
         (findFieldKey(name) != nullptr || findWindowKey(name) != nullptr);
}

int set(Call& call) {
  // set always names the document: a first argument that assigns a key
  // means the path was left out.
  if (assignsKey(call.operands.front())) {
    return call.usageError(textOf(Text::CliFolderMissingFile));
  }
  const std::string path = call.operands.front();
  std::vector<Assignment> assignments;
  if (const int failed = readAssignments(
          call, Arguments(call.operands.begin() + 1, call.operands.end()), 1, assignments)) {
    return failed;
  }
  FolderDocument document;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
    if (const int failed = loadFolderDocument(call.options, path, document)) {
      return failed;
    }
  } else {
    document.path = path;
  }
  return applyAndSave(call, document, assignments);
}

// The keys folder new asks for, in the order asked; the required ones must
// not stay empty. `when` (if set) says whether the account as answered so
// far needs the key: an IMAP folder asks no POP3 or SMTP server.
bool readsOverImap(const MailAccount& account) {
  return account.MailboxProtocol == MailProtocol::Imap;
}
bool readsOverPop3(const MailAccount& account) { return !readsOverImap(account); }
struct AskedKey {
  const char* name;
  bool required;
  bool (*when)(const MailAccount& account) = nullptr;
};
const AskedKey askedKeys[] = {
    {"MailboxProtocol", false},
    {"IMAPServer", true, readsOverImap},
    {"IMAPPort", false, readsOverImap},
    {"IMAPTLS", false, readsOverImap},
    {"IMAPAuthMechanism", false, readsOverImap},
    {"POP3Server", true, readsOverPop3},
    {"POP3Port", false, readsOverPop3},
    {"Pop3Tls", false, readsOverPop3},
    {"Pop3AuthMechanism", false, readsOverPop3},
    {"SMTPServer", true, readsOverPop3},
    {"SMTPPort", false, readsOverPop3},
    {"SmtpTls", false, readsOverPop3},
    {"SMTPauth", false,
     [](const MailAccount& a) { return readsOverPop3(a) && a.SmtpAuthMechanism.empty(); }},
    {"SmtpAuthMechanism", false, readsOverPop3},
    {"UserName", true},
    {"Password", false, [](const MailAccount& a) { return !logsInWithToken(a); }},
    {"OAuthClientId", false,
     [](const MailAccount& a) { return logsInWithToken(a) && a.TokenCommand.empty(); }},
    {"MailAddress", true},
};

bool onTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

std::optional<std::string> readAnswer(const std::string& prompt) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) {
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

// Asks for one key on the terminal, offering `current` (a preset's value,
// else what a document without the key loads); the password without echo.
// Nothing when the input ended.
std::optional<std::string> askKey(const FolderDocument::KeyDescription& key,
                                  const std::string& current) {
  const std::string prompt = current.empty()
                                 ? formatText(Text::CliFolderAskKey, key.name, textOf(key.meaning))
                                 : formatText(Text::CliFolderAskKeyWithDefault, key.name,
                                              textOf(key.meaning), current.c_str());
  if (FolderDocument::isPasswordKey(key.name)) {
    return readHiddenLine(prompt);
  }
  return readAnswer(prompt);
}

// The preset --preset names, or the one asked for on a terminal; nullptr
// for none. exitOk, or the failure reported.
int choosePreset(const Call& call, bool terminal, const ProviderPreset*& preset) {
  preset = nullptr;
  std::string id = call.value("--preset").value_or("");
  if (id.empty() && terminal && !call.value("--preset")) {
    std::string ids;
    for (const ProviderPreset& known : providerPresets()) {
      ids += (ids.empty() ? "" : ", ") + std::string(known.id) + " (" + known.name + ")";
    }
    const auto answer = readAnswer(formatText(Text::CliFolderAskPreset, ids.c_str()));
    if (!answer) {
      return fail(Text::CliFolderRequiredKey, "--preset");
    }
    id = *answer;
  }
  if (id.empty()) {
    return exitOk;
  }
  preset = findProviderPreset(id);
  if (preset == nullptr) {
    return call.usageError(formatText(Text::CliFolderUnknownPreset, id.c_str()));
  }
  std::fprintf(stderr, "%s\n",
               formatText(Text::CliFolderPresetNotes, preset->name, preset->sizeLimitMB,
                          textOf(preset->needsFirst))
                   .c_str());
  return exitOk;
}

// Whether an operand is a KEY=VALUE of a key the document knows (and so no
// document's path).
bool isAssignment(const std::string& operand) {
  const size_t equals = operand.find('=');
  if (equals == 0 || equals == std::string::npos) {
    return false;
  }
  const std::string_view name = std::string_view(operand).substr(0, equals);
  return findFieldKey(name) != nullptr || findWindowKey(name) != nullptr;
}

// Where folder new writes: the operand; without one, the document --folder
// or QUILLBOX_FOLDER names, else the default document, whose directory is
// made owner-only. exitOk, or the failure reported.
int newDocumentPath(const Call& call, bool named, std::string& path) {
  if (named) {
    path = call.operands.front();
    return exitOk;
  }
  if (call.options.folderPath) {
    path = *call.options.folderPath;
    return exitOk;
  }
  path = defaultDocumentPath();
  if (path.empty()) {
    return fail(Text::CliFolderNoDefaultPlace);
  }
  const std::string directory = path.substr(0, path.rfind('/'));
  if (!makeOwnDirectory(directory)) {
    return fail(Text::CliFolderCannotWrite, directory.c_str(), std::strerror(errno));
  }
  return exitOk;
}

int create(Call& call) {
  const bool named = !call.operands.empty() && !isAssignment(call.operands.front());
  std::string path;
  if (const int failed = newDocumentPath(call, named, path)) {
    return failed;
  }
  // An existing document is never written over; said before any question.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    return fail(Text::CliFolderExists, path.c_str());
  }
  const size_t first = named ? 1 : 0;
  std::vector<Assignment> assignments;
  if (const int failed =
          readAssignments(call,
                          Arguments(call.operands.begin() + static_cast<std::ptrdiff_t>(first),
                                    call.operands.end()),
                          first, assignments)) {
    return failed;
  }
  const auto given = [&](const char* name) {
    return std::any_of(assignments.begin(), assignments.end(),
                       [&](const Assignment& a) { return equalsNoCase(a.key, name); });
  };
  const auto descriptions = FolderDocument::keyDescriptions();
  const bool terminal = onTerminal();
  const ProviderPreset* preset = nullptr;
  if (const int failed = choosePreset(call, terminal, preset)) {
    return failed;
  }
  // The preset's keys come first: what the command line gives or the user
  // answers replaces them.
  FolderDocument document;
  if (preset != nullptr) {
    for (const auto& [key, value] : preset->keys) {
      document.setFieldValue(key, value);
    }
  }
  for (const Assignment& assignment : assignments) {
    if (!assignment.window) {
      document.setFieldValue(assignment.key, assignment.value);
    }
  }
  for (const AskedKey& asked : askedKeys) {
    if (given(asked.name) || !terminal || (asked.when && !asked.when(document.account))) {
      continue;
    }
    const auto key = std::find_if(
        descriptions.begin(), descriptions.end(),
        [&](const FolderDocument::KeyDescription& d) { return equalsNoCase(d.name, asked.name); });
    const std::string current = FolderDocument::isPasswordKey(asked.name)
                                    ? std::string()
                                    : document.fieldValue(asked.name).value_or("");
    for (;;) {
      const auto answer = askKey(*key, current);
      if (!answer) {
        return fail(Text::CliFolderRequiredKey, asked.name);
      }
      if (answer->empty()) {
        break;  // the value offered
      }
      if (document.setFieldValue(asked.name, *answer)) {
        assignments.push_back({asked.name, *answer, false});
        break;
      }
      reportFailure(formatText(Text::CliFolderBadValue, asked.name));
    }
  }
  for (const AskedKey& asked : askedKeys) {
    if (asked.required && (!asked.when || asked.when(document.account)) &&
        document.fieldValue(asked.name).value_or("").empty()) {
      return call.usageError(formatText(Text::CliFolderRequiredKey, asked.name));
    }
  }
  if (const Text warning = pop3ServerWarning(document.account.POP3Server);
      warning != Text::Count_ && readsOverPop3(document.account)) {
    std::fprintf(stderr, "%s\n", formatText(Text::CliFolderPresetWarning, textOf(warning)).c_str());
  }
  // The servers are tried before anything is written: a document that
  // cannot log in is no help.
  if (!call.flag("--no-login")) {
    // The login's refresh may bring a new refresh token: the document keeps it.
    keepRefreshTokensIn(document);
    if (needsDeviceSignIn(document.account)) {
      if (const int failed = deviceSignIn(document)) {
        return failed;
      }
    }
    if (const int failed = tryLogins(document.account)) {
      return failed;
    }
  }
  // The name is taken with a new, owner-only file; the document keeps that
  // mode when it is written.
  const UniqueFd claimed(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (claimed.get() < 0) {
    if (errno == EEXIST) {
      return fail(Text::CliFolderExists, path.c_str());
    }
    return fail(Text::CliFolderCannotWrite, path.c_str(), std::strerror(errno));
  }
  document.path = path;
  const int result = applyAndSave(call, document, assignments);
  if (result != exitOk) {
    ::unlink(path.c_str());
    return result;
  }
  const char* next = needsDeviceSignIn(document.account) ? "folder sign-in" : "file list";
  // The default document needs no --folder.
  const std::string nextCommand =
      !named && path == defaultDocumentPath() ? std::string(next) : "--folder " + path + " " + next;
  std::printf("%s\n",
              formatText(Text::CliFolderNewNext, path.c_str(), nextCommand.c_str()).c_str());
  return exitOk;
}

// folder sign-in: the device sign-in, kept in the document.
int signIn(Call& call) {
  std::string path;
  FolderDocument document;
  if (const int failed = loadOperandDocument(call, path, document)) {
    return failed;
  }
  if (const int failed = deviceSignIn(document)) {
    return failed;
  }
  return document.save() ? exitOk : reportDocumentFailure(document);
}

int keys(Call&) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  std::string names = textOf(Text::CliFolderKeysHeader);
  for (size_t start = 0;;) {
    const size_t tab = names.find('\t', start);
    header.push_back(names.substr(start, tab - start));
    if (tab == std::string::npos) {
      break;
    }
    start = tab + 1;
  }
  rows.push_back(header);
  for (const auto& key : FolderDocument::keyDescriptions()) {
    rows.push_back({key.section, key.name, key.form, key.loadDefault, textOf(key.meaning)});
  }
  for (const WindowKey& key : windowKeys) {
    rows.push_back({windowSection, key.name, key.form, "", textOf(key.meaning)});
  }
  printTable(rows, TableForm::Aligned, {});
  return exitOk;
}

int encrypt(Call& call) {
  std::string path;
  FolderDocument document;
  if (const int failed = loadOperandDocument(call, path, document)) {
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

int decrypt(Call& call) {
  std::string path;
  FolderDocument document;
  if (const int failed = loadOperandDocument(call, path, document)) {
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

const GroupRule folderGroup = {
    "folder",
    Text::CliFolderSummary,
    {
        {"show",
         Text::CliFolderShowSynopsis,
         Text::CliFolderShowHelp,
         {{"--reveal"}, {"--json"}},
         0,
         1,
         show},
        {"set", Text::CliFolderSetSynopsis, Text::CliFolderSetHelp, {}, 1, -1, set},
        {"new",
         Text::CliFolderNewSynopsis,
         Text::CliFolderNewHelp,
         {{"--preset", nullptr, true}, {"--no-login"}},
         0,
         -1,
         create},
        {"sign-in", Text::CliFolderSignInSynopsis, Text::CliFolderSignInHelp, {}, 0, 1, signIn},
        {"keys", Text::CliFolderKeysSynopsis, Text::CliFolderKeysHelp, {}, 0, 0, keys},
        {"encrypt", Text::CliFolderEncryptSynopsis, Text::CliFolderEncryptHelp, {}, 0, 1, encrypt},
        {"decrypt", Text::CliFolderDecryptSynopsis, Text::CliFolderDecryptHelp, {}, 0, 1, decrypt},
    }};

}  // namespace qb::cli
