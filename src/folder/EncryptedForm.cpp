// The folder document kept under a folder password: one RC4 block of all
// keys, guarded by a SHA-1 digest so that a wrong password or a damaged file
// is found before any value is used.
#include "folder/EncryptedForm.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/Crypt.h"
#include "folder/DocumentFile.h"
#include "folder/FolderKeyCopy.h"
#include "folder/FolderPasswordPrompt.h"
#include "folder/ProfileFile.h"
#include "folder/WipedBytes.h"
#include "mail/CodePage.h"

namespace qb {
namespace {

uint32_t readLittleEndian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void appendLittleEndian(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

std::string storePlaintext(const FolderDocument::KeyStore& store) {
  std::string plaintext;
  for (const auto& [key, value] : store) {
    plaintext += key;
    plaintext += '=';
    plaintext += value;
    plaintext += '\0';
  }
  plaintext += '\0';
  return plaintext;
}

void parseStoreLines(FolderDocument::KeyStore& store, const char* block, size_t length) {
  size_t at = 0;
  while (at < length) {
    const void* end = std::memchr(block + at, '\0', length - at);
    if (end == nullptr) {
      break;  // the line would run past the block
    }
    const std::string line(block + at, static_cast<const char*>(end));
    if (line.empty()) {
      break;
    }
    at += line.size() + 1;
    const size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const bool secret = FolderDocument::isPasswordKey(key);
    if (!secret) {
      logMessage(LogLevel::Debug2, "Config line : %s", line.c_str());
    }
    if (equals == std::string::npos) {
      continue;
    }
    const std::string value = line.substr(equals + 1);
    if (!secret) {
      logMessage(LogLevel::Debug2, "Load config : Key %s, value %s", key.c_str(), value.c_str());
    }
    store[key] = value;
  }
}

void FolderDocument::parseStoreBlock(const char* block, size_t length) {
  parseStoreLines(store, block, length);
}

int FolderDocument::readEncryptedForm(const uint8_t* image, size_t size,
                                      const std::string& pathForMessages,
                                      FolderPasswordPrompt* prompt) {
  if (size < 4 || readLittleEndian(image) != encryptedFormMagic) {
    logText(LogLevel::Info, textOf(Text::MagicNumberMismatch));
    return 0;
  }
  const uint32_t sizeField = size >= 8 ? readLittleEndian(image + 4) : 0;
  const long long expected = static_cast<long long>(sizeField) + 4;
  if (size < encryptedHeaderSize || sizeField < encryptedHeaderSize - 4 ||
      static_cast<long long>(size) != expected) {
    failWith(LogLevel::Critical,
             formatText(Text::FileSizeMismatch, expected, static_cast<long long>(size)));
    return -1;
  }
  const uint8_t* storedDigest = image + 8;
  const uint8_t* body = image + encryptedHeaderSize;
  const int bodyLength = static_cast<int>(size - encryptedHeaderSize);

  for (;;) {
    std::string typed;
    if (prompt == nullptr || !prompt->askFolderPassword(pathForMessages, typed)) {
      failWith(LogLevel::Info, textOf(Text::PasswordInputCancelled));
      return -1;
    }
    folderPassword = std::move(typed);

    // The key of the Windows program (code page 932 bytes) first; a document
    // that an earlier build of this program encrypted under the UTF-8 bytes
    // opens too, and is rewritten under the Windows key.
    const WipedText windowsKey(secretBytes(folderPassword));
    const std::string_view keys[] = {windowsKey.text, folderPassword};
    for (size_t k = 0; k < 2 && (k == 0 || keys[1] != keys[0]); ++k) {
      Crypt crypt(keys[k]);
      crypt.startDigest();
      WipedBytes plaintext;
      if (crypt.decrypt(body, bodyLength, true, plaintext.bytes) < 0) {
        lastError_ = textOf(Text::CipherDecryptFailed);
        return -1;
      }
      unsigned char digest[encryptedDigestSize];
      if (crypt.digest(digest, sizeof digest) != static_cast<int>(encryptedDigestSize)) {
        failWith(LogLevel::Error, textOf(Text::InvalidDigestSize));
        return -1;
      }
      if (std::memcmp(digest, storedDigest, encryptedDigestSize) == 0) {
        store.clear();
        parseStoreBlock(reinterpret_cast<const char*>(plaintext.bytes.data()),
                        plaintext.bytes.size());
        encrypted = true;
        return 1;
      }
    }
    const std::string message = formatText(Text::FolderPasswordIncorrect, pathForMessages.c_str());
    if (!prompt->retryAfterWrongPassword(message)) {
      lastError_ = message;
      return -1;
    }
  }
}

bool FolderDocument::writeEncryptedFile() {
  if (!encrypted) {
    return true;
  }
  lastError_.clear();
  if (path.empty()) {
    return failWith(LogLevel::Error, textOf(Text::QbFileNotSaved));
  }
  for (const auto& [key, value] : store) {
    if (!isPasswordKey(key)) {
      logMessage(LogLevel::Debug2, "Write QB file : Key %s, value %s", key.c_str(), value.c_str());
    }
  }
  std::string plaintext = storePlaintext(store);
  const WipedText key(secretBytes(folderPassword));
  Crypt crypt(key.text);
  crypt.startDigest();
  WipedBytes body;
  const int encryptedLength =
      crypt.encrypt(plaintext.data(), static_cast<int>(plaintext.size()), true, body.bytes);
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  if (encryptedLength < 0) {
    return failWith(LogLevel::Error, textOf(Text::FailedToWriteQbFile));
  }
  unsigned char digest[encryptedDigestSize];
  if (crypt.digest(digest, sizeof digest) != static_cast<int>(encryptedDigestSize)) {
    return failWith(LogLevel::Error, textOf(Text::InvalidDigestSize));
  }
  std::string image;
  image.reserve(encryptedHeaderSize + body.bytes.size());
  appendLittleEndian(image, encryptedFormMagic);
  appendLittleEndian(image, static_cast<uint32_t>(body.bytes.size() + encryptedHeaderSize - 4));
  image.append(reinterpret_cast<const char*>(digest), sizeof digest);
  image.append(body.bytes.begin(), body.bytes.end());
  return replaceFile(image);
}

bool FolderDocument::convertToEncrypted() {
  lastError_.clear();
  if (path.empty()) {
    return failWith(LogLevel::Error, textOf(Text::QbFileNotSaved));
  }
  if (encrypted) {
    return writeEncryptedFile();
  }
  std::string image;
  const ReadResult read = readDocumentFile(path, image);
  if (read != ReadResult::Read && read != ReadResult::Empty) {
    const int error = errno;
    return failWith(LogLevel::Error, formatText(Text::FailedToOpenQbFile, path.c_str()), error);
  }
  const ProfileFile plain = ProfileFile::parse(image);
  KeyStore converted;
  for (const char* section : {logSection, accountSection, windowSection}) {
    std::string block;
    for (const std::string& line : plain.sectionLines(section)) {
      block += line;
      block += '\0';
    }
    block += '\0';
    parseStoreLines(converted, block.data(), block.size());
  }
  // The document changes only once the encrypted file is in place.
  KeyStore previous = std::move(store);
  store = std::move(converted);
  encrypted = true;
  if (!writeEncryptedFile()) {
    store = std::move(previous);
    encrypted = false;
    return false;
  }
  keepFolderKeyCopy(*this);  // now under the folder password too
  return true;
}

bool FolderDocument::convertToPlain() {
  lastError_.clear();
  if (!encrypted) {
    return true;
  }
  if (path.empty()) {
    return failWith(LogLevel::Error, textOf(Text::QbFileNotSaved));
  }
  // The plain file is built whole and then replaces the encrypted one, so the
  // document is never without a file on disk. "Language" stays behind.
  std::vector<StoredLine> lines;
  if (!savedLines(lines)) {
    return false;
  }
  for (const char* key : {"Width", "Height", "View", "ShowLastUpdate"}) {
    const auto found = store.find(key);
    if (found != store.end()) {
      lines.push_back({windowSection, key, found->second});
    }
  }
  if (!writePlainFile(lines, true)) {
    return false;
  }
  encrypted = false;
  prepareWorkingDirectories();
  keepFolderKeyCopy(*this);
  return true;
}

}  // namespace qb
