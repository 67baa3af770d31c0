// The bilingual text table: every text a user can see, by id.
#pragma once

#include <string>

#include "core/StringFormat.h"

namespace qb {

// Every text a user can see, in English and Japanese. The table is assembled
// from one part per layer (core/texts/*.inc); each entry is
// QB_TEXT(Id, "English form", "Japanese form"), and both forms take the same
// printf arguments in the same order.
enum class Text : int {
#define QB_TEXT(id, english, japanese) id,
#include "core/texts/AllTexts.inc"
#undef QB_TEXT
  Count_
};

constexpr int textCount = static_cast<int>(Text::Count_);

const char* englishText(Text id);
const char* japaneseText(Text id);
const char* textName(Text id);

// The form of the language chosen now (uiEnglish).
const char* textOf(Text id);

template <typename... Args>
std::string formatText(Text id, Args... args) {
  return formatTableText(textOf(id), args...);
}

}  // namespace qb
