#include "folder/DocumentText.h"

#include "mail/CodePage.h"
#include "mail/Utf8Decoder.h"

namespace qb {

std::string textFromDocument(std::string_view stored) {
  if (isValidUtf8(stored)) {
    return std::string(stored);
  }
  return shiftJisToUtf8(stored);
}

std::string documentBytes(std::string_view text) {
  if (const auto shiftJis = utf8ToShiftJis(text)) {
    if (*shiftJis == text || !isValidUtf8(*shiftJis)) {
      return *shiftJis;
    }
  }
  return std::string(text);
}

}  // namespace qb
