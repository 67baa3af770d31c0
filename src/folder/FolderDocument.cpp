#include "folder/FolderDocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/RandomText.h"
#include "core/Texts.h"
#include "folder/DocumentFile.h"
#include "folder/DocumentText.h"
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

enum class Form { Text, Password, Boolean, Port, Unsigned, Method };

struct AccountKey {
  const char* name;
  Form form;
  std::string FolderDocument::*text = nullptr;
  bool FolderDocument::*flag = nullptr;
  uint16_t FolderDocument::*port = nullptr;
  uint32_t FolderDocument::*number = nullptr;
  int loadDefault = 0;
  Text meaning = Text::KeyMeaningPOP3Server;
  CryptMethod FolderDocument::*method = nullptr;
};

constexpr AccountKey textKey(const char* name, std::string FolderDocument::*field, Text meaning) {
  return {name, Form::Text, field, nullptr, nullptr, nullptr, 0, meaning};
}
constexpr AccountKey passwordKey(const char* name, std::string FolderDocument::*field,
                                 Text meaning) {
  return {name, Form::Password, field, nullptr, nullptr, nullptr, 0, meaning};
}
constexpr AccountKey flagKey(const char* name, bool FolderDocument::*field, Text meaning) {
  return {name, Form::Boolean, nullptr, field, nullptr, nullptr, 0, meaning};
}
constexpr AccountKey portKey(const char* name, uint16_t FolderDocument::*field, int byDefault,
                             Text meaning) {
  return {name, Form::Port, nullptr, nullptr, field, nullptr, byDefault, meaning};
}

// The Account section in the order of the key table: load reads and save
// writes it in this order.
const AccountKey accountKeys[] = {
    textKey("POP3Server", &FolderDocument::POP3Server, Text::KeyMeaningPOP3Server),
    textKey("SMTPServer", &FolderDocument::SMTPServer, Text::KeyMeaningSMTPServer),
    portKey("POP3Port", &FolderDocument::POP3Port, 110, Text::KeyMeaningPOP3Port),
    portKey("SMTPPort", &FolderDocument::SMTPPort, 25, Text::KeyMeaningSMTPPort),
    textKey("UserName", &FolderDocument::UserName, Text::KeyMeaningUserName),
    passwordKey("Password", &FolderDocument::Password, Text::KeyMeaningPassword),
    textKey("MailAddress", &FolderDocument::MailAddress, Text::KeyMeaningMailAddress),
    textKey("SmtpUserName", &FolderDocument::SmtpUserName, Text::KeyMeaningSmtpUserName),
    passwordKey("SmtpPassword", &FolderDocument::SmtpPassword, Text::KeyMeaningSmtpPassword),
    passwordKey("PassPhrase", &FolderDocument::PassPhrase, Text::KeyMeaningPassPhrase),
    flagKey("APOP", &FolderDocument::APOP, Text::KeyMeaningAPOP),
    flagKey("POPbeforeSMTP", &FolderDocument::POPbeforeSMTP, Text::KeyMeaningPOPbeforeSMTP),
    flagKey("SMTPauth", &FolderDocument::SMTPauth, Text::KeyMeaningSMTPauth),
    flagKey("POP3SSL", &FolderDocument::POP3SSL, Text::KeyMeaningPOP3SSL),
    flagKey("SMTPSSL", &FolderDocument::SMTPSSL, Text::KeyMeaningSMTPSSL),
    flagKey("SmtpUser", &FolderDocument::SmtpUser, Text::KeyMeaningSmtpUser),
    flagKey("SendAsAttachment", &FolderDocument::SendAsAttachment,
            Text::KeyMeaningSendAsAttachment),
    flagKey("CompressFile", &FolderDocument::CompressFile, Text::KeyMeaningCompressFile),
    flagKey("EncryptFile", &FolderDocument::EncryptFile, Text::KeyMeaningEncryptFile),
    {"EncryptionMethod", Form::Method, nullptr, nullptr, nullptr, nullptr, 0,
     Text::KeyMeaningEncryptionMethod, &FolderDocument::EncryptionMethod},
    flagKey("Fragmentation", &FolderDocument::Fragmentation, Text::KeyMeaningFragmentation),
    {"FragmentUnit", Form::Unsigned, nullptr, nullptr, nullptr, &FolderDocument::FragmentUnit, 0,
     Text::KeyMeaningFragmentUnit},
    flagKey("APOPFallback", &FolderDocument::APOPFallback, Text::KeyMeaningAPOPFallback),
    {"MaxDownloadMB", Form::Unsigned, nullptr, nullptr, nullptr, &FolderDocument::MaxDownloadMB,
     FolderDocument::defaultMaxDownloadMB, Text::KeyMeaningMaxDownloadMB},
    passwordKey("FolderKey", &FolderDocument::FolderKey, Text::KeyMeaningFolderKey),
    flagKey("RequireSigned", &FolderDocument::RequireSigned, Text::KeyMeaningRequireSigned),
};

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

const char* formName(Form form) {
  switch (form) {
    case Form::Text:
      return "text";
    case Form::Password:
      return "password";
    case Form::Boolean:
      return "boolean";
    case Form::Port:
      return "port";
    case Form::Unsigned:
      return "number";
    case Form::Method:
      return "RC4-56|AES-256-GCM";
  }
  return "text";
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
  for (const AccountKey& key : accountKeys) {
    switch (key.form) {
      case Form::Text:
        this->*key.text = noteLoaded(key.name, reader.text(accountSection, key.name, ""));
        break;
      case Form::Password: {
        const std::string scrambled = reader.text(accountSection, key.name, "");
        WipedText clear("");
        if (!descramblePassword(scrambled, clear.text)) {
          clear.text.clear();
        }
        this->*key.text = textFromDocument(clear.text);
        loaded_[key.name] = {scrambled, this->*key.text};
        break;
      }
      case Form::Boolean:
        this->*key.flag = reader.boolean(accountSection, key.name, false);
        break;
      case Form::Port: {
        const int port = reader.integer(accountSection, key.name, key.loadDefault);
        this->*key.port = static_cast<uint16_t>(port <= 0 || port > 65535 ? key.loadDefault : port);
        break;
      }
      case Form::Unsigned:
        this->*key.number =
            static_cast<uint32_t>(reader.integer(accountSection, key.name, key.loadDefault));
        break;
      case Form::Method:
        this->*key.method = cryptMethodFromName(reader.text(accountSection, key.name, ""))
                                .value_or(CryptMethod::Rc4);
        break;
    }
  }

  prepareWorkingDirectories();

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
  std::string text = textFromDocument(stored);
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
    std::string value;
    switch (key.form) {
      case Form::Text:
        value = storedFormOf(key.name, this->*key.text);
        break;
      case Form::Password: {
        // The clear text is scrambled in its stored form too, as the Windows
        // program scrambles its code page 932 bytes.
        const auto found = loaded_.find(key.name);
        if (found != loaded_.end() && found->second.text == this->*key.text) {
          value = found->second.stored;
        } else if (const WipedText clear(documentBytes(this->*key.text));
                   !scramblePassword(clear.text, value)) {
          value.clear();
        }
        break;
      }
      case Form::Boolean:
        value = booleanText(this->*key.flag);
        break;
      case Form::Port:
        value = std::to_string(this->*key.port);
        break;
      case Form::Unsigned:
        value = std::to_string(static_cast<int>(this->*key.number));
        break;
      case Form::Method:
        value = cryptMethodName(this->*key.method);
        break;
    }
    lines.push_back({accountSection, key.name, std::move(value)});
  }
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
  // keeps none until it has one.
  if (FolderKey.empty()) {
    FolderKey = newFolderKey();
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
  return textFromDocument(readerOf(*this).text(section, key, defaultValue, bufferSize));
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
    const bool number = key.form == Form::Port || key.form == Form::Unsigned;
    const bool flag = key.form == Form::Boolean;
    keys.push_back({accountSection, key.name, formName(key.form),
                    number                     ? std::to_string(key.loadDefault)
                    : flag                     ? "false"
                    : key.form == Form::Method ? rc4MethodName
                                               : "",
                    key.meaning});
  }
  for (const LogKey& key : logKeys) {
    keys.push_back({logSection, key.name, key.form, key.loadDefault, key.meaning});
  }
  return keys;
}

bool FolderDocument::isPasswordKey(std::string_view key) {
  const AccountKey* found = findAccountKey(key);
  return found != nullptr && found->form == Form::Password;
}

std::optional<std::string> FolderDocument::fieldValue(std::string_view name) const {
  if (const AccountKey* key = findAccountKey(name)) {
    switch (key->form) {
      case Form::Text:
      case Form::Password:
        return this->*key->text;
      case Form::Boolean:
        return booleanText(this->*key->flag);
      case Form::Port:
        return std::to_string(this->*key->port);
      case Form::Unsigned:
        return std::to_string(this->*key->number);
      case Form::Method:
        return cryptMethodName(this->*key->method);
    }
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
    switch (key->form) {
      case Form::Text:
      case Form::Password:
        if (key->text == &FolderDocument::FolderKey && !value.empty() && !isFolderKey(value)) {
          return false;
        }
        this->*key->text = std::string(value);
        return true;
      case Form::Boolean:
        if (flag) {
          this->*key->flag = *flag;
        }
        return flag.has_value();
      case Form::Port:
        if (const auto port = strictNumber(value, 1, 65535)) {
          this->*key->port = static_cast<uint16_t>(*port);
          return true;
        }
        return false;
      case Form::Unsigned:
        if (const auto number = strictNumber(value, 0, UINT32_MAX)) {
          this->*key->number = static_cast<uint32_t>(*number);
          return true;
        }
        return false;
      case Form::Method:
        if (const auto method = cryptMethodFromName(value)) {
          this->*key->method = *method;
          return true;
        }
        return false;
    }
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
