// Writing and reading the FolderKey copy of an account in the configuration directory.
#include "folder/FolderKeyCopy.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/ConfigDirectory.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "folder/Crypt.h"
#include "folder/DocumentFile.h"
#include "folder/EncryptedForm.h"
#include "folder/FolderDocument.h"
#include "folder/PasswordScrambler.h"
#include "folder/WipedBytes.h"
#include "folder/WorkingDirectories.h"
#include "mail/CodePage.h"

namespace qb {
namespace {

constexpr const char* keyName = "FolderKey";

// The encrypted form of the copy's one entry, as the document's own.
std::string encryptedImage(const std::string& text, const std::string& folderPassword) {
  const WipedText key(secretBytes(folderPassword));
  Crypt crypt(key.text);
  crypt.startDigest();
  WipedBytes body;
  if (crypt.encrypt(text.data(), static_cast<int>(text.size()), true, body.bytes) < 0) {
    return {};
  }
  unsigned char digest[encryptedDigestSize];
  if (crypt.digest(digest, sizeof digest) != static_cast<int>(encryptedDigestSize)) {
    return {};
  }
  std::string image;
  const auto append = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      image += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
  };
  append(encryptedFormMagic);
  append(static_cast<std::uint32_t>(body.bytes.size() + encryptedHeaderSize - 4));
  image.append(reinterpret_cast<const char*>(digest), sizeof digest);
  image.append(body.bytes.begin(), body.bytes.end());
  return image;
}

// The plaintext of an encrypted copy, or empty when the password does not open it.
std::string decryptedImage(const std::string& image, const std::string& folderPassword) {
  if (image.size() < encryptedHeaderSize) {
    return {};
  }
  const WipedText key(secretBytes(folderPassword));
  Crypt crypt(key.text);
  crypt.startDigest();
  WipedBytes plaintext;
  const auto* body = reinterpret_cast<const std::uint8_t*>(image.data()) + encryptedHeaderSize;
  if (crypt.decrypt(body, static_cast<int>(image.size() - encryptedHeaderSize), true,
                    plaintext.bytes) < 0) {
    return {};
  }
  unsigned char digest[encryptedDigestSize];
  if (crypt.digest(digest, sizeof digest) != static_cast<int>(encryptedDigestSize) ||
      CRYPTO_memcmp(digest, image.data() + 8, encryptedDigestSize) != 0) {
    return {};
  }
  return std::string(plaintext.bytes.begin(), plaintext.bytes.end());
}

// "FolderKey=" and the key scrambled as the document scrambles it.
std::string keyOfText(const std::string& text) {
  const std::string prefix = std::string(keyName) + "=";
  if (text.rfind(prefix, 0) != 0) {
    return {};
  }
  std::string scrambled = text.substr(prefix.size());
  while (!scrambled.empty() && (scrambled.back() == '\n' || scrambled.back() == '\0')) {
    scrambled.pop_back();
  }
  std::string key;
  if (!descramblePassword(scrambled, key) || !FolderDocument::isFolderKey(key)) {
    return {};
  }
  return key;
}

}  // namespace

std::string folderKeyCopyPath(const FolderDocument& document) {
  const MailAccount& account = document.account;
  const std::string config = configurationDirectory();
  if (config.empty() || account.UserName.empty() || account.POP3Server.empty()) {
    return {};
  }
  return config + "/quillbox/folder-keys/" +
         addressDirectoryName(account.UserName + "@" + account.POP3Server + ":" +
                              std::to_string(account.POP3Port));
}

std::string folderKeyFromCopy(const FolderDocument& document) {
  const std::string path = folderKeyCopyPath(document);
  std::string image;
  if (path.empty() || readDocumentFile(path, image) != ReadResult::Read) {
    return {};
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
    return {};
  }
  if (image.size() >= 4 && std::memcmp(image.data(), "\xAE\xBA\x00\x01", 4) == 0) {
    if (!document.encrypted) {
      return {};
    }
    std::string text = decryptedImage(image, document.folderPassword);
    std::string key = keyOfText(text);
    OPENSSL_cleanse(text.data(), text.size());
    return key;
  }
  return keyOfText(image);
}

bool keepFolderKeyCopy(const FolderDocument& document) {
  const std::string& key = document.account.FolderKey;
  const std::string path = folderKeyCopyPath(document);
  if (path.empty() || !FolderDocument::isFolderKey(key)) {
    return true;
  }
  // Kept when it holds the key in the document's form already.
  std::string image;
  const bool sealedCopy = readDocumentFile(path, image) == ReadResult::Read && image.size() >= 4 &&
                          std::memcmp(image.data(), "\xAE\xBA\x00\x01", 4) == 0;
  if (sealedCopy == document.encrypted && folderKeyFromCopy(document) == key) {
    return true;
  }
  std::string scrambled;
  if (!scramblePassword(key, scrambled)) {
    return false;
  }
  const std::string text = std::string(keyName) + "=" + scrambled + "\n";
  const std::string bytes =
      document.encrypted ? encryptedImage(text, document.folderPassword) : text;
  ReplacingFile file;
  if (bytes.empty() || !makeOwnDirectory(path.substr(0, path.rfind('/'))) || !file.open(path) ||
      !writeAll(file.fd(), bytes) || !file.commit(0600, nullptr)) {
    logTextWithSystemError(LogLevel::Warning, textOf(Text::FolderKeyCopyNotWritten), path.c_str());
    return false;
  }
  return true;
}

}  // namespace qb
