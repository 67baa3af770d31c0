// The folder document (.qb): the account, its log settings and the window's layout.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogLevel.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/DocumentText.h"
#include "folder/MailAccount.h"

namespace qb {

class FolderPasswordPrompt;
class WorkingTreeLock;

// Section names of the plain form.
inline constexpr const char* accountSection = "Account";
inline constexpr const char* logSection = "Log";
inline constexpr const char* windowSection = "Window";

// The .qb document: one mail account, its log settings and the window's last
// layout. The field names are the key names of the file: the Account keys
// fill `account` through the key table in FolderDocument.cpp. There is one current
// document per process (setCurrentFolderDocument). Only the window's thread
// reads and changes it; the worker threads work on MailAccount copies taken
// under the job owner's lock (JobOwner::accountCopy).
class FolderDocument {
 public:
  using KeyStore = std::map<std::string, std::string>;  // byte order of the keys

  FolderDocument();
  ~FolderDocument();
  FolderDocument(const FolderDocument&) = default;
  FolderDocument& operator=(const FolderDocument&) = default;

  // Reads the file at `path`, plain or encrypted; an encrypted file asks
  // `prompt` for the folder password (no prompt: as if cancelled). False when
  // the document cannot be used (lastError() says why). Throws
  // std::runtime_error when the working directories cannot be made.
  bool load(FolderPasswordPrompt* prompt);
  bool load();  // with the process-wide prompt
  // Writes the Log and Account keys in the current form, then the working
  // directories. The file is replaced only once its new content is complete;
  // false when it could not be written (the old file is untouched).
  bool save();
  // Takes over every field of `other`, the encrypted form's included.
  void assign(const FolderDocument& other);

  // Creates the working directories below the private base directory and
  // sets the account's fileDirectory, mailDirectory, headerCacheFile and
  // unsentEditsFile. Throws std::runtime_error with the user's text on
  // failure.
  void prepareWorkingDirectories();

  // The accessors work on the file at `path` in the plain form and on `store`
  // in the encrypted form (the section is then ignored). A plain write
  // rewrites the file; an encrypted one reaches the disk with
  // writeEncryptedFile. Writes return false when nothing could be stored.
  // Texts are UTF-8 here and stored as folder/DocumentText.h says.
  std::string readString(std::string_view section, std::string_view key,
                         std::string_view defaultValue, size_t bufferSize = 1024) const;
  int readInt(std::string_view section, std::string_view key, int defaultValue) const;
  bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
  bool writeString(std::string_view section, std::string_view key,
                   const std::optional<std::string>& value);
  bool writeInt(std::string_view section, std::string_view key, int value);
  bool writeBool(std::string_view section, std::string_view key, bool value);
  // The stored bytes of a key, or nothing when the document lacks it.
  std::optional<std::string> storedValue(std::string_view section, std::string_view key) const;

  // The encrypted form (EncryptedForm.cpp).
  // -1 refused, 0 plain form, 1 decrypted into `store`.
  int readEncryptedForm(const uint8_t* image, size_t size, const std::string& pathForMessages,
                        FolderPasswordPrompt* prompt);
  void parseStoreBlock(const char* block, size_t length);
  // Writes `store` to `path` when `encrypted`; true when there was nothing to
  // do or the file was replaced.
  bool writeEncryptedFile();
  // For a saved plain document: the file becomes encrypted under
  // `folderPassword`. False (document and file unchanged) on failure.
  bool convertToEncrypted();
  // For an encrypted document: the file becomes a plain settings file with
  // the Log, Account and Window keys ("Language" is not carried over).
  bool convertToPlain();

  // The fields by key name, for tools that edit a document: the Account keys
  // in the key table's order, then LogLevel, File, Console, FileAppend and
  // FileName. "File" is derived: true when FileName is set.
  static const std::vector<std::string>& fieldKeys();
  static bool isPasswordKey(std::string_view key);
  // Every Account and Log key as tools describe it, from the tables load and
  // save work by: the form of its value, what a document without it loads,
  // and what it means.
  struct KeyDescription {
    const char* section;
    const char* name;
    const char* form;
    std::string loadDefault;
    Text meaning;
  };
  static std::vector<KeyDescription> keyDescriptions();
  // The field's value in the file's value form (passwords in clear); nothing
  // for a name that is not a field. Names match ignoring case.
  std::optional<std::string> fieldValue(std::string_view key) const;
  // False for an unknown name or a value outside the key's form (ports
  // 1-65535, booleans true/false/yes/no, level names, no line breaks).
  // "File=false" empties FileName.
  bool setFieldValue(std::string_view key, std::string_view value);

  LogLevel logLevel() const { return logLevel_; }
  // Reaches the logger at once when this is the current document.
  void setLogLevel(LogLevel level);
  LogSettings logSettings() const;

  // The user-facing text of the last failure of load, save or a conversion.
  const std::string& lastError() const { return lastError_; }

  std::string path;
  std::string FileName;
  bool FileAppend = false;
  bool Console = false;
  // The Account keys' fields and the working directories: sessions take
  // copies of this value.
  MailAccount account;
  // A fresh FolderKey value.
  static std::string newFolderKey();
  // Whether the text is a FolderKey value (64 hex digits).
  static bool isFolderKey(std::string_view text);
  // This process's hold on the account's working tree (shared by copies).
  std::shared_ptr<WorkingTreeLock> workingTree;

  bool encrypted = false;
  std::string folderPassword;  // clear text, memory only
  KeyStore store;

 private:
  // Logs the message (with the text of errorCode when it is not 0), keeps it
  // as lastError() and returns false.
  bool failWith(LogLevel level, const std::string& message, int errorCode = 0);
  bool replaceFile(const std::string& content);
  struct StoredLine {
    const char* section;
    const char* key;
    std::string value;  // as the file holds it: passwords scrambled
  };
  // What save writes: the Log and then the Account keys, in order. False
  // (logged) when a value cannot be stored.
  bool savedLines(std::vector<StoredLine>& lines);
  // Writes `lines` into the existing plain file, or into a new one.
  bool writePlainFile(const std::vector<StoredLine>& lines, bool startAfresh);
  // The text of a loaded value, noted so that saving it unchanged writes the
  // bytes it came in (code page 932 stays so, UTF-8 stays so).
  std::string noteLoaded(const char* key, const std::string& stored);
  // The bytes to store for a text value.
  std::string storedFormOf(const char* key, const std::string& text) const;

  struct LoadedValue {
    std::string stored;  // for a password: the scrambled text
    std::string text;
  };
  std::map<std::string, LoadedValue> loaded_;
  // How this document's values that read both as UTF-8 and as code page 932
  // are read (DocumentTextEvidence, from the whole file).
  AmbiguousReading ambiguousReading_ = AmbiguousReading::Cp932;

  LogLevel logLevel_ = LogLevel::Notice;
  std::string lastError_;
};

// The process-wide current document (or none). Making a document current
// hands its threshold to the logger; clearing it restores the logger's
// default.
FolderDocument* currentFolderDocument();
void setCurrentFolderDocument(FolderDocument* document);

}  // namespace qb
