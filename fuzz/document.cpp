// Fuzz target: the folder document loader, in the plain settings form and in
// the encrypted form (the input's first byte chooses).
#include <openssl/sha.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "folder/Crypt.h"
#include "folder/EncryptedForm.h"
#include "folder/FolderDocument.h"
#include "folder/FolderPasswordPrompt.h"

namespace {

constexpr const char* folderPassword = "fuzz";

class FixedPassword : public qb::FolderPasswordPrompt {
 public:
  bool askFolderPassword(const std::string&, std::string& password) override {
    password = folderPassword;
    return true;
  }
  bool retryAfterWrongPassword(const std::string&) override { return false; }
};

void putLittleEndian(std::string& image, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A well-formed encrypted file around `plain`, so that the input reaches the
// key store parser behind the digest check.
std::string encryptedImage(const std::string& plain) {
  std::string image;
  putLittleEndian(image, qb::encryptedFormMagic);
  putLittleEndian(image, static_cast<std::uint32_t>(24 + plain.size()));
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  image.append(reinterpret_cast<const char*>(digest), sizeof digest);
  std::vector<unsigned char> body;
  qb::Crypt cipher(folderPassword);
  cipher.encrypt(plain.data(), static_cast<int>(plain.size()), true, body);
  image.append(body.begin(), body.end());
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const qb::fuzz::Scratch scratch;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string image;
  switch (data[0] % 3) {
    case 0:
      image = rest;  // the plain form
      break;
    case 1:
      image = encryptedImage(rest);
      break;
    default:
      image = "\xAE\xBA";  // the encrypted form's header, as given
      image += '\0';
      image += '\x01';
      image += rest;
      break;
  }
  const std::string path = scratch.path() + "/folder.qb";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
  qb::FolderDocument document;
  document.path = path;
  FixedPassword prompt;
  try {
    if (document.load(&prompt)) {
      document.logSettings();
    }
  } catch (const std::runtime_error&) {
    // The working directories could not be made: reported to the caller.
  }
  scratch.clear();
  return 0;
}
