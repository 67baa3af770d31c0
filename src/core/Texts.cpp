#include "core/Texts.h"

#include "core/Language.h"

namespace qb {
namespace {

struct TextEntry {
  const char* name;
  const char* english;
  const char* japanese;
};

constexpr TextEntry table[] = {
#define QB_TEXT(id, english, japanese) {#id, english, japanese},
#include "core/texts/AllTexts.inc"
#undef QB_TEXT
};

static_assert(sizeof table / sizeof table[0] == static_cast<size_t>(Text::Count_));

const TextEntry& entry(Text id) { return table[static_cast<int>(id)]; }

}  // namespace

const char* englishText(Text id) { return entry(id).english; }
const char* japaneseText(Text id) { return entry(id).japanese; }
const char* textName(Text id) { return entry(id).name; }
const char* textOf(Text id) { return bilingual(entry(id).english, entry(id).japanese); }

}  // namespace qb
