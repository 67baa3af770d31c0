#include "folder/FolderDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <variant>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/RandomText.h"
#include "core/Texts.h"
#include "folder/DocumentFile.h"
#include "folder/DocumentText.h"
#include "folder/FolderKeyCopy.h"
#include "folder/FolderPasswordPrompt.h"
#include "folder/PasswordScrambler.h"
#include "folder/ProfileFile.h"
#include "folder/WipedBytes.h"

namespace qb {
namespace {

std::atomic<FolderDocument*> currentDocument{nullptr};
std::atomic<FolderPasswordPrompt*> currentPrompt{nullptr};

// Values are read back up to this many characters.
constexpr size_t valueBufferSize = 1024;

std::string cut(std::string_view text, size_t bufferSize) {
  return std::string(text.substr(0, bufferSize == 0 ? 0 : bufferSize - 1));
}

// Leading decimal digits with an optional sign; text without digits is 0.
int integerFrom(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  const bool negative = at < text.size() && text[at] == '-';
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    ++at;
  }
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min(value * 10 + (text[at] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  value = negative ? -value : value;
  return static_cast<int>(
      std::clamp(value, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

std::optional<bool> booleanFrom(std::string_view text) {
  if (equalsNoCase(text, "true") || equalsNoCase(text, "yes")) {
    return true;
  }
  if (equalsNoCase(text, "false") || equalsNoCase(text, "no")) {
    return false;
  }
  return std::nullopt;
}

// Decimal digits only, within [low, high].
std::optional<unsigned long long> strictNumber(std::string_view text, unsigned long long low,
                                               unsigned long long high) {
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

bool storable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

const char* booleanText(bool value) { return value ? "true" : "false"; }

// The Account keys. A row names a key, the MailAccount field it fills and
// what it means; the field's type gives the value's form (text, boolean,
// port 1-65535, unsigned number), PasswordField marks text scrambled in the
// file, and choice<> a field of an enum stored by name. What a document
// without the key loads is the field's initial value in MailAccount. Load
// reads and save writes the section in this order, and keyDescriptions,
// fieldValue and setFieldValue (folder show/set) know a key by its row
// alone: a new key is a field in MailAccount plus a row here, at the end so
// that the keys of existing files keep their order.
struct PasswordField {
  std::string MailAccount::*member;
};
// A field of an enum type, known by the names of its values.
struct ChoiceField {
  const char* form;  // the names, as tools show them: "A|B"
  std::string (*name)(const MailAccount& account);
  // False (field unchanged) for a name that is none of the values'.
  bool (*set)(MailAccount& account, std::string_view name);
};
// nameOf(value) gives a value's name; fromName(name) an optional value.
template <auto member, auto nameOf, auto fromName>
constexpr ChoiceField choice(const char* form) {
  return {form, [](const MailAccount& account) { return std::string(nameOf(account.*member)); },
          [](MailAccount& account, std::string_view name) {
            const auto value = fromName(name);
            if (value) {
              account.*member = *value;
            }
            return value.has_value();
          }};
}

using Field = std::variant<std::string MailAccount::*, PasswordField, bool MailAccount::*,
                           uint16_t MailAccount::*, uint32_t MailAccount::*, ChoiceField>;

struct AccountKey {
  const char* name;
  Field field;
  Text meaning;
};

const AccountKey accountKeys[] = {
    {"POP3Server", &MailAccount::POP3Server, Text::KeyMeaningPOP3Server},
    {"SMTPServer", &MailAccount::SMTPServer, Text::KeyMeaningSMTPServer},
    {"POP3Port", &MailAccount::POP3Port, Text::KeyMeaningPOP3Port},
    {"SMTPPort", &MailAccount::SMTPPort, Text::KeyMeaningSMTPPort},
    {"UserName", &MailAccount::UserName, Text::KeyMeaningUserName},
    {"Password", PasswordField{&MailAccount::Password}, Text::KeyMeaningPassword},
    {"MailAddress", &MailAccount::MailAddress, Text::KeyMeaningMailAddress},
    {"SmtpUserName", &MailAccount::SmtpUserName, Text::KeyMeaningSmtpUserName},
    {"SmtpPassword", PasswordField{&MailAccount::SmtpPassword}, Text::KeyMeaningSmtpPassword},
    {"PassPhrase", PasswordField{&MailAccount::PassPhrase}, Text::KeyMeaningPassPhrase},
    {"APOP", &MailAccount::APOP, Text::KeyMeaningAPOP},
    {"POPbeforeSMTP", &MailAccount::POPbeforeSMTP, Text::KeyMeaningPOPbeforeSMTP},
    {"SMTPauth", &MailAccount::SMTPauth, Text::KeyMeaningSMTPauth},
    {"POP3SSL", &MailAccount::POP3SSL, Text::KeyMeaningPOP3SSL},
    {"SMTPSSL", &MailAccount::SMTPSSL, Text::KeyMeaningSMTPSSL},
    {"SmtpUser", &MailAccount::SmtpUser, Text::KeyMeaningSmtpUser},
    {"SendAsAttachment", &MailAccount::SendAsAttachment, Text::KeyMeaningSendAsAttachment},
    {"CompressFile", &MailAccount::CompressFile, Text::KeyMeaningCompressFile},
    {"EncryptFile", &MailAccount::EncryptFile, Text::KeyMeaningEncryptFile},
    {"EncryptionMethod",
     choice<&MailAccount::EncryptionMethod, cryptMethodName, cryptMethodFromName>(
         "RC4-56|AES-256-GCM"),
     Text::KeyMeaningEncryptionMethod},
    {"Fragmentation", &MailAccount::Fragmentation, Text::KeyMeaningFragmentation},
    {"FragmentUnit", &MailAccount::FragmentUnit, Text::KeyMeaningFragmentUnit},
    {"APOPFallback", &MailAccount::APOPFallback, Text::KeyMeaningAPOPFallback},
    {"MaxDownloadMB", &MailAccount::MaxDownloadMB, Text::KeyMeaningMaxDownloadMB},
    {"FolderKey", PasswordField{&MailAccount::FolderKey}, Text::KeyMeaningFolderKey},
    {"RequireSigned", &MailAccount::RequireSigned, Text::KeyMeaningRequireSigned},
    {"MailboxProtocol",
     choice<&MailAccount::MailboxProtocol, mailProtocolName, mailProtocolFromName>("POP3|IMAP"),
     Text::KeyMeaningMailboxProtocol},
    {"IMAPServer", &MailAccount::IMAPServer, Text::KeyMeaningIMAPServer},
    {"IMAPPort", &MailAccount::IMAPPort, Text::KeyMeaningIMAPPort},
    {"IMAPTLS", choice<&MailAccount::IMAPTLS, imapTlsName, imapTlsFromName>("none|STARTTLS|TLS"),
     Text::KeyMeaningIMAPTLS},
    {"IMAPUserName", &MailAccount::IMAPUserName, Text::KeyMeaningIMAPUserName},
    {"IMAPFolder", &MailAccount::IMAPFolder, Text::KeyMeaningIMAPFolder},
    {"Pop3Tls", &MailAccount::Pop3Tls, Text::KeyMeaningPop3Tls},
    {"SmtpTls", &MailAccount::SmtpTls, Text::KeyMeaningSmtpTls},
    {"Pop3AuthMechanism", &MailAccount::Pop3AuthMechanism, Text::KeyMeaningPop3AuthMechanism},
    {"SmtpAuthMechanism", &MailAccount::SmtpAuthMechanism, Text::KeyMeaningSmtpAuthMechanism},
    {"IMAPAuthMechanism", &MailAccount::IMAPAuthMechanism, Text::KeyMeaningIMAPAuthMechanism},
    {"TokenCommand", &MailAccount::TokenCommand, Text::KeyMeaningTokenCommand},
    {"PasswordCommand", &MailAccount::PasswordCommand, Text::KeyMeaningPasswordCommand},
    {"SmtpPasswordCommand", &MailAccount::SmtpPasswordCommand, Text::KeyMeaningSmtpPasswordCommand},
    {"OAuthProvider", &MailAccount::OAuthProvider, Text::KeyMeaningOAuthProvider},
    {"OAuthClientId", &MailAccount::OAuthClientId, Text::KeyMeaningOAuthClientId},
    {"OAuthClientSecret", PasswordField{&MailAccount::OAuthClientSecret},
     Text::KeyMeaningOAuthClientSecret},
    {"OAuthDeviceUrl", &MailAccount::OAuthDeviceUrl, Text::KeyMeaningOAuthDeviceUrl},
    {"OAuthTokenUrl", &MailAccount::OAuthTokenUrl, Text::KeyMeaningOAuthTokenUrl},
    {"OAuthScope", &MailAccount::OAuthScope, Text::KeyMeaningOAuthScope},
    {"OAuthRefreshToken", PasswordField{&MailAccount::OAuthRefreshToken},
     Text::KeyMeaningOAuthRefreshToken},
};

// What a document without a key loads.
const MailAccount& defaultAccount() {
  static const MailAccount defaults;
  return defaults;
}

// One case per alternative of Field, for std::visit.
template <typename... Cases>
struct Visitor : Cases... {
  using Cases::operator()...;
};
template <typename... Cases>
Visitor(Cases...) -> Visitor<Cases...>;

// The Log section's keys: their value forms and the values load falls back to.
struct LogKey {
  const char* name;
  const char* form;
  const char* loadDefault;
  Text meaning;
};
const LogKey logKeys[] = {
    {"LogLevel", "level", "INFO", Text::KeyMeaningLogLevel},
    {"File", "boolean", "false", Text::KeyMeaningFile},
    {"Console", "boolean", "false", Text::KeyMeaningConsole},
    {"FileAppend", "boolean", "false", Text::KeyMeaningFileAppend},
    {"FileName", "path", "", Text::KeyMeaningFileName},
};

const char* formName(const Field& field) {
  return std::visit(Visitor{
                        [](std::string MailAccount::*) { return "text"; },
                        [](PasswordField) { return "password"; },
                        [](bool MailAccount::*) { return "boolean"; },
                        [](uint16_t MailAccount::*) { return "port"; },
                        [](uint32_t MailAccount::*) { return "number"; },
                        [](const ChoiceField& choice) { return choice.form; },
                    },
                    field);
}

// A key's value in `account` in the file's value form, passwords in clear.
std::string valueText(const AccountKey& key, const MailAccount& account) {
  return std::visit(
      Visitor{
          [&](std::string MailAccount::*text) { return account.*text; },
          [&](PasswordField password) { return account.*password.member; },
          [&](bool MailAccount::*flag) { return std::string(booleanText(account.*flag)); },
          [&](uint16_t MailAccount::*port) { return std::to_string(account.*port); },
          [&](uint32_t MailAccount::*number) { return std::to_string(account.*number); },
          [&](const ChoiceField& choice) { return choice.name(account); },
      },
      key.field);
}

const AccountKey* findAccountKey(std::string_view name) {
  for (const AccountKey& key : accountKeys) {
    if (equalsNoCase(key.name, name)) {
      return &key;
    }
  }
  return nullptr;
}

// Stored values read the way the document's current form reads them.
class ValueReader {
 public:
  using Lookup =
      std::function<std::optional<std::string>(std::string_view section, std::string_view key)>;
  ValueReader(bool strictBooleans, Lookup lookup)
      : strict_(strictBooleans), lookup_(std::move(lookup)) {}

  std::string text(std::string_view section, std::string_view key, std::string_view fallback,
                   size_t bufferSize = valueBufferSize) const {
    const auto value = lookup_(section, key);
    return cut(value ? *value : fallback, bufferSize);
  }
  int integer(std::string_view section, std::string_view key, int fallback) const {
    const auto value = lookup_(section, key);
    // An empty value counts as missing, as with the Windows functions.
    return value && !value->empty() ? integerFrom(cut(*value, valueBufferSize)) : fallback;
  }
  bool boolean(std::string_view section, std::string_view key, bool fallback) const {
    const auto value = lookup_(section, key);
    if (!value) {
      return fallback;
    }
    if (strict_) {
      // The encrypted form knows only its own "true".
      return *value == "true";
    }
    return booleanFrom(cut(*value, valueBufferSize)).value_or(fallback);
  }

 private:
  bool strict_;
  Lookup lookup_;
};

std::optional<std::string> storeValue(const FolderDocument::KeyStore& store, std::string_view key) {
  const auto found = store.find(std::string(key));
  return found == store.end() ? std::nullopt : std::optional<std::string>(found->second);
}

ValueReader readerOf(const FolderDocument& document) {
  return ValueReader(document.encrypted,
                     [&document](std::string_view section, std::string_view key) {
                       return document.storedValue(section, key);
                     });
}

// The existing plain file, or an empty one when there is none yet.
bool readProfile(const std::string& path, ProfileFile& profile) {
  std::string image;
  const ReadResult result = readDocumentFile(path, image);
  if (result != ReadResult::Read && result != ReadResult::Empty &&
      !(result == ReadResult::CannotOpen && errno == ENOENT)) {
    return false;
  }
  profile = ProfileFile::parse(image);
  return true;
}

}  // namespace

FolderDocument::FolderDocument() = default;

FolderDocument::~FolderDocument() {
  FolderDocument* self = this;
  if (currentDocument.compare_exchange_strong(self, nullptr)) {
    if (Logger* logger = Logger::instance()) {
      logger->clearThreshold();
    }
  }
}

FolderDocument* currentFolderDocument() { return currentDocument.load(); }

void setCurrentFolderDocument(FolderDocument* document) {
  currentDocument.store(document);
  if (Logger* logger = Logger::instance()) {
    if (document != nullptr) {
      logger->setThreshold(document->logLevel());
    } else {
      logger->clearThreshold();
    }
  }
}

void setFolderPasswordPrompt(FolderPasswordPrompt* prompt) { currentPrompt.store(prompt); }
FolderPasswordPrompt* folderPasswordPrompt() { return currentPrompt.load(); }

void FolderDocument::setLogLevel(LogLevel level) {
  logLevel_ = level;
  if (currentDocument.load() == this) {
    if (Logger* logger = Logger::instance()) {
      logger->setThreshold(level);
    }
  }
}

LogSettings FolderDocument::logSettings() const {
  LogSettings settings;
  settings.console = Console;
  settings.fileName = FileName;
  // A document of another user could name any file of ours to write into.
  struct stat owner {};
  if (!FileName.empty() && !path.empty() && ::stat(path.c_str(), &owner) == 0 &&
      owner.st_uid != geteuid()) {
    logText(LogLevel::Warning, textOf(Text::LogFileOfForeignDocument), FileName.c_str(),
            path.c_str());
    settings.fileName.clear();
  }
  settings.fileAppend = FileAppend;
  settings.threshold = logLevel_;
  return settings;
}

void FolderDocument::assign(const FolderDocument& other) {
  if (&other == this) {
    return;
  }
  *this = other;
  setLogLevel(other.logLevel_);
}

bool FolderDocument::failWith(LogLevel level, const std::string& message, int errorCode) {
  lastError_ = message;
  if (errorCode != 0) {
    lastError_ += " : ";
    lastError_ += std::strerror(errorCode);
    errno = errorCode;
    logWithSystemError(level, "%s", message.c_str());
  } else {
    logMessage(level, "%s", message.c_str());
  }
  return false;
}

bool FolderDocument::load() { return load(folderPasswordPrompt()); }

bool FolderDocument::load(FolderPasswordPrompt* prompt) {
  lastError_.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    return failWith(LogLevel::Error, formatText(Text::CannotRetrieveAttributes, path.c_str()),
                    error);
  }
  if (S_ISDIR(info.st_mode)) {
    return failWith(LogLevel::Error, formatText(Text::DesignatedIsDirectory, path.c_str()));
  }
  std::string image;
  switch (readDocumentFile(path, image)) {
    case ReadResult::Read:
      break;
    case ReadResult::CannotOpen: {
      const int error = errno;
      return failWith(LogLevel::Error, formatText(Text::FailedToOpenQbFile, path.c_str()), error);
    }
    case ReadResult::CannotQuerySize:
      return failWith(LogLevel::Critical, textOf(Text::FailedToGetFileSize), errno);
    case ReadResult::Empty:
    case ReadResult::NotMappable:
      return failWith(LogLevel::Critical, textOf(Text::FailedToCreateFileMapping), errno);
    case ReadResult::CannotRead:
      return failWith(LogLevel::Critical, textOf(Text::FailedToMapFile), errno);
  }

  const int form =
      readEncryptedForm(reinterpret_cast<const uint8_t*>(image.data()), image.size(), path, prompt);
  if (form < 0) {
    return false;
  }
  ProfileFile plain;
  if (form == 0) {
    encrypted = false;
    store.clear();
    plain = ProfileFile::parse(image);
  }
  const ValueReader reader(encrypted, [&](std::string_view section, std::string_view key) {
    return encrypted ? storeValue(store, key) : plain.value(section, key);
  });

  loaded_.clear();
  DocumentTextEvidence evidence;
  for (const AccountKey& key : accountKeys) {
    if (std::holds_alternative<std::string MailAccount::*>(key.field)) {
      evidence.addValue(reader.text(accountSection, key.name, ""));
    } else if (std::holds_alternative<PasswordField>(key.field) &&
               std::get<PasswordField>(key.field).member == &MailAccount::FolderKey &&
               !reader.text(accountSection, key.name, "").empty()) {
      evidence.addOwnKey();
    }
  }
  evidence.addValue(reader.text(logSection, "FileName", ""));
  evidence.addTextForm(reader.text(accountSection, textFormKey, ""));
  ambiguousReading_ = evidence.reading();
  const MailAccount& defaults = defaultAccount();
  for (const AccountKey& key : accountKeys) {
    const char* name = key.name;
    std::visit(Visitor{
                   [&](std::string MailAccount::*text) {
                     account.*text =
                         noteLoaded(name, reader.text(accountSection, name, defaults.*text));
                   },
                   [&](PasswordField password) {
                     const std::string scrambled = reader.text(accountSection, name, "");
                     WipedText clear("");
                     if (!descramblePassword(scrambled, clear.text)) {
                       clear.text.clear();
                     }
                     account.*password.member = textFromDocument(clear.text, ambiguousReading_);
                     loaded_[name] = {scrambled, account.*password.member};
                   },
                   [&](bool MailAccount::*flag) {
                     account.*flag = reader.boolean(accountSection, name, defaults.*flag);
                   },
                   [&](uint16_t MailAccount::*port) {
                     const int value = reader.integer(accountSection, name, defaults.*port);
                     account.*port = value <= 0 || value > 65535 ? defaults.*port
                                                                 : static_cast<uint16_t>(value);
                   },
                   [&](uint32_t MailAccount::*number) {
                     account.*number = static_cast<uint32_t>(
                         reader.integer(accountSection, name, static_cast<int>(defaults.*number)));
                   },
                   [&](const ChoiceField& choice) {
                     if (!choice.set(account, reader.text(accountSection, name, ""))) {
                       choice.set(account, choice.name(defaults));
                     }
                   },
               },
               key.field);
  }

  prepareWorkingDirectories();
  // A key the Windows program dropped comes back from its copy.
  if (account.FolderKey.empty()) {
    account.FolderKey = folderKeyFromCopy(*this);
    if (!account.FolderKey.empty()) {
      logText(LogLevel::Notice, textOf(Text::FolderKeyRestored), path.c_str(),
              folderKeyCopyPath(*this).c_str());
    }
  }

  setLogLevel(logLevelFromName(reader.text(logSection, "LogLevel", "")).value_or(LogLevel::Info));
  FileName.clear();
  const bool logFile = reader.boolean(logSection, "File", false);
  Console = reader.boolean(logSection, "Console", false);
  FileAppend = false;
  if (logFile) {
    FileAppend = reader.boolean(logSection, "FileAppend", false);
    FileName = noteLoaded("FileName", reader.text(logSection, "FileName", ""));
  }
  return true;
}

std::string FolderDocument::noteLoaded(const char* key, const std::string& stored) {
  std::string text = textFromDocument(stored, ambiguousReading_);
  loaded_[key] = {stored, text};
  return text;
}

std::string FolderDocument::storedFormOf(const char* key, const std::string& text) const {
  const auto found = loaded_.find(key);
  if (found != loaded_.end() && found->second.text == text) {
    return found->second.stored;
  }
  return documentBytes(text);
}

bool FolderDocument::savedLines(std::vector<StoredLine>& lines) {
  lines = {
      {logSection, "LogLevel", logLevelName(logLevel_)},
      {logSection, "File", booleanText(!FileName.empty())},
      {logSection, "Console", booleanText(Console)},
      {logSection, "FileAppend", booleanText(FileAppend)},
      {logSection, "FileName", storedFormOf("FileName", FileName)},
  };
  for (const AccountKey& key : accountKeys) {
    const char* name = key.name;
    std::string value = std::visit(
        Visitor{
            [&](std::string MailAccount::*text) { return storedFormOf(name, account.*text); },
            [&](PasswordField password) {
              // The clear text is scrambled in its stored form too, as the
              // Windows program scrambles its code page 932 bytes.
              const std::string& text = account.*password.member;
              std::string scrambled;
              const auto found = loaded_.find(name);
              if (found != loaded_.end() && found->second.text == text) {
                scrambled = found->second.stored;
              } else if (const WipedText clear(documentBytes(text));
                         !scramblePassword(clear.text, scrambled)) {
                scrambled.clear();
              }
              return scrambled;
            },
            [&](bool MailAccount::*flag) { return std::string(booleanText(account.*flag)); },
            [&](uint16_t MailAccount::*port) { return std::to_string(account.*port); },
            [&](uint32_t MailAccount::*number) {
              return std::to_string(static_cast<int>(account.*number));
            },
            [&](const ChoiceField& choice) { return choice.name(account); },
        },
        key.field);
    lines.push_back({accountSection, key.name, std::move(value)});
  }
  lines.push_back({accountSection, textFormKey, textFormValue});
  for (const StoredLine& line : lines) {
    if (!storable(line.value)) {
      return failWith(LogLevel::Error, formatText(Text::ValueCannotBeStored, line.key));
    }
  }
  return true;
}

bool FolderDocument::writePlainFile(const std::vector<StoredLine>& lines, bool startAfresh) {
  ProfileFile profile;
  if (!startAfresh && !readProfile(path, profile)) {
    const int error = errno;
    return failWith(LogLevel::Error, formatText(Text::FailedToOpenQbFile, path.c_str()), error);
  }
  for (const StoredLine& line : lines) {
    if (!profile.setValue(line.section, line.key, line.value)) {
      return failWith(LogLevel::Error, formatText(Text::ValueCannotBeStored, line.key));
    }
  }
  return replaceFile(profile.serialize());
}

std::string FolderDocument::newFolderKey() { return randomCharacters("0123456789abcdef", 64); }

bool FolderDocument::isFolderKey(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

bool FolderDocument::save() {
  lastError_.clear();
  if (path.empty()) {
    return failWith(LogLevel::Error, textOf(Text::QbFileNotSaved));
  }
  // A document gets its key when it is first written; one without a file
  // keeps none until it has one. A document that lost its key gets none
  // here: its files may be signed with the lost one (FolderFlows).
  struct stat existing {};
  if (account.FolderKey.empty() && ::stat(path.c_str(), &existing) != 0) {
    account.FolderKey = newFolderKey();
  }
  // Everything is checked and built before the file is touched.
  std::vector<StoredLine> lines;
  if (!savedLines(lines)) {
    return false;
  }
  if (encrypted) {
    for (StoredLine& line : lines) {
      store[line.key] = std::move(line.value);
    }
    if (!writeEncryptedFile()) {
      return false;
    }
  } else if (!writePlainFile(lines, false)) {
    return false;
  }
  prepareWorkingDirectories();
  keepFolderKeyCopy(*this);
  return true;
}

bool FolderDocument::replaceFile(const std::string& content) {
  switch (replaceDocumentFile(path, content)) {
    case ReplaceResult::Replaced:
      return true;
    case ReplaceResult::CannotCreate: {
      const int error = errno;
      return failWith(LogLevel::Error, formatText(Text::FailedToOpenQbFile, path.c_str()), error);
    }
    case ReplaceResult::WriteFailed:
      break;
  }
  return failWith(LogLevel::Error, textOf(Text::FailedToWriteQbFile), errno);
}

std::optional<std::string> FolderDocument::storedValue(std::string_view section,
                                                       std::string_view key) const {
  if (encrypted) {
    return storeValue(store, key);
  }
  ProfileFile profile;
  if (!readProfile(path, profile)) {
    return std::nullopt;
  }
  return profile.value(section, key);
}

std::string FolderDocument::readString(std::string_view section, std::string_view key,
                                       std::string_view defaultValue, size_t bufferSize) const {
  return textFromDocument(readerOf(*this).text(section, key, defaultValue, bufferSize),
                          ambiguousReading_);
}

int FolderDocument::readInt(std::string_view section, std::string_view key,
                            int defaultValue) const {
  return readerOf(*this).integer(section, key, defaultValue);
}

bool FolderDocument::readBool(std::string_view section, std::string_view key,
                              bool defaultValue) const {
  return readerOf(*this).boolean(section, key, defaultValue);
}

bool FolderDocument::writeString(std::string_view section, std::string_view key,
                                 const std::optional<std::string>& text) {
  lastError_.clear();
  const std::optional<std::string> value =
      text ? std::optional<std::string>(documentBytes(*text)) : std::nullopt;
  if (value && !storable(*value)) {
    return failWith(LogLevel::Error,
                    formatText(Text::ValueCannotBeStored, std::string(key).c_str()));
  }
  if (encrypted) {
    if (value) {
      store[std::string(key)] = *value;
    } else {
      store.erase(std::string(key));
    }
    return true;
  }
  if (path.empty()) {
    return failWith(LogLevel::Error, textOf(Text::QbFileNotSaved));
  }
  ProfileFile profile;
  if (!readProfile(path, profile)) {
    const int error = errno;
    return failWith(LogLevel::Error, formatText(Text::FailedToOpenQbFile, path.c_str()), error);
  }
  if (!profile.setValue(section, key, value)) {
    return failWith(LogLevel::Error,
                    formatText(Text::ValueCannotBeStored, std::string(key).c_str()));
  }
  return replaceFile(profile.serialize());
}

bool FolderDocument::writeInt(std::string_view section, std::string_view key, int value) {
  return writeString(section, key, std::to_string(value));
}

bool FolderDocument::writeBool(std::string_view section, std::string_view key, bool value) {
  return writeString(section, key, std::string(booleanText(value)));
}

const std::vector<std::string>& FolderDocument::fieldKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (const AccountKey& key : accountKeys) {
      names.emplace_back(key.name);
    }
    for (const LogKey& key : logKeys) {
      names.emplace_back(key.name);
    }
    return names;
  }();
  return keys;
}

std::vector<FolderDocument::KeyDescription> FolderDocument::keyDescriptions() {
  std::vector<KeyDescription> keys;
  for (const AccountKey& key : accountKeys) {
    keys.push_back({accountSection, key.name, formName(key.field), valueText(key, defaultAccount()),
                    key.meaning});
  }
  for (const LogKey& key : logKeys) {
    keys.push_back({logSection, key.name, key.form, key.loadDefault, key.meaning});
  }
  return keys;
}

bool FolderDocument::isPasswordKey(std::string_view key) {
  const AccountKey* found = findAccountKey(key);
  return found != nullptr && std::holds_alternative<PasswordField>(found->field);
}

std::optional<std::string> FolderDocument::fieldValue(std::string_view name) const {
  if (const AccountKey* key = findAccountKey(name)) {
    return valueText(*key, account);
  }
  if (equalsNoCase(name, "LogLevel")) {
    return logLevelName(logLevel_);
  }
  if (equalsNoCase(name, "File")) {
    return booleanText(!FileName.empty());
  }
  if (equalsNoCase(name, "Console")) {
    return booleanText(Console);
  }
  if (equalsNoCase(name, "FileAppend")) {
    return booleanText(FileAppend);
  }
  if (equalsNoCase(name, "FileName")) {
    return FileName;
  }
  return std::nullopt;
}

bool FolderDocument::setFieldValue(std::string_view name, std::string_view value) {
  if (!storable(value)) {
    return false;
  }
  const std::optional<bool> flag = booleanFrom(value);
  if (const AccountKey* key = findAccountKey(name)) {
    return std::visit(Visitor{
                          [&](std::string MailAccount::*text) {
                            account.*text = std::string(value);
                            return true;
                          },
                          [&](PasswordField password) {
                            if (password.member == &MailAccount::FolderKey && !value.empty() &&
                                !isFolderKey(value)) {
                              return false;
                            }
                            account.*password.member = std::string(value);
                            return true;
                          },
                          [&](bool MailAccount::*field) {
                            if (flag) {
                              account.*field = *flag;
                            }
                            return flag.has_value();
                          },
                          [&](uint16_t MailAccount::*port) {
                            const auto number = strictNumber(value, 1, 65535);
                            if (number) {
                              account.*port = static_cast<uint16_t>(*number);
                            }
                            return number.has_value();
                          },
                          [&](uint32_t MailAccount::*field) {
                            const auto number = strictNumber(value, 0, UINT32_MAX);
                            if (number) {
                              account.*field = static_cast<uint32_t>(*number);
                            }
                            return number.has_value();
                          },
                          [&](const ChoiceField& choice) { return choice.set(account, value); },
                      },
                      key->field);
  }
  if (equalsNoCase(name, "LogLevel")) {
    const auto level = logLevelFromName(value);
    if (level) {
      setLogLevel(*level);
    }
    return level.has_value();
  }
  if (equalsNoCase(name, "FileName")) {
    FileName = std::string(value);
    return true;
  }
  bool* target = equalsNoCase(name, "Console")      ? &Console
                 : equalsNoCase(name, "FileAppend") ? &FileAppend
                                                    : nullptr;
  if (target != nullptr && flag) {
    *target = *flag;
    return true;
  }
  if (equalsNoCase(name, "File") && flag) {
    if (!*flag) {
      FileName.clear();
    }
    return true;
  }
  return false;
}

}  // namespace qb
