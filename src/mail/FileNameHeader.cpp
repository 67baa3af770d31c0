#include "mail/FileNameHeader.h"

#include "mail/CodePage.h"
#include "mail/HeaderWords.h"

namespace qb {
namespace {

bool survivesAsPlainText(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) {
      return false;
    }
  }
  return name.find("=?") == std::string_view::npos &&
         (name.empty() || (name.front() != ' ' && name.back() != ' '));
}

std::string wordOver(std::string_view bytes, std::string_view charset) {
  std::string word;
  HeaderWordWriter writer;
  writer.begin(word, charset);
  for (const char c : bytes) {
    writer.put(static_cast<unsigned char>(c));
  }
  writer.end();
  return word;
}

}  // namespace

std::string fileNameHeaderForm(std::string_view name) {
  if (survivesAsPlainText(name)) {
    return std::string(name);
  }
  if (const auto shiftJis = utf8ToShiftJis(name)) {
    return wordOver(*shiftJis, "iso-2022-jp");
  }
  return wordOver(name, "UTF-8");
}

std::string fileNameFromHeaderForm(std::string_view headerForm) {
  std::string name(headerForm);
  decodeHeaderWords(name);
  return name;
}

}  // namespace qb
