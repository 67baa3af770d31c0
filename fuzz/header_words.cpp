// Fuzz target: encoded header words, and a stored file's name made from them.
#include <algorithm>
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
  // The name a listing makes of an X-QB-Filename value is a relative path of
  // plain components: none empty, "." or "..", no NUL, no leading "/".
  auto file = qb::makeMail<qb::MailFile>(std::string("/nonexistent"));
  file->deleteLocalOnRelease = false;
  file->setEncodedFileName(input);
  const std::string& name = file->fileName();
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
    throw std::logic_error("unsafe local name from a header");
  }
  for (size_t start = 0; start <= name.size();) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, slash - start);
    if (component.empty() || component == "." || component == "..") {
      throw std::logic_error("unsafe local name from a header");
    }
    start = slash + 1;
  }
  return 0;
}
