// The language of the user's texts (English or Japanese) and how the locale chooses it.
#pragma once

#include <atomic>

namespace qb {

// true selects English texts, false Japanese. Read afresh wherever a text is
// chosen, from any thread.
extern std::atomic<bool> uiEnglish;

inline const char* bilingual(const char* english, const char* japanese) {
  return uiEnglish.load(std::memory_order_relaxed) ? english : japanese;
}

// Japanese when LC_ALL, LC_MESSAGES or LANG (the first one set) starts with "ja".
bool localePrefersJapanese();

}  // namespace qb
