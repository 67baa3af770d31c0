// Fuzz target: encoded header words, and a stored file's name made from them.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "mail/HeaderWords.h"
#include "mail/MailItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  qb::decodeHeaderWords(text);
  qb::containsNonAscii(text);
  // The name a listing makes of an X-QB-Filename value is one plain entry.
  auto file = qb::makeMail<qb::MailFile>(std::string("/nonexistent"));
  file->deleteLocalOnRelease = false;
  file->setEncodedFileName(input);
  const std::string& name = file->fileName();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::logic_error("unsafe local name from a header");
  }
  return 0;
}
