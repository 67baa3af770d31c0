#include "core/Language.h"

#include <cstdlib>
#include <cstring>

namespace qb {

std::atomic<bool> uiEnglish{true};

bool localePrefersJapanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      return std::strncmp(value, "ja", 2) == 0;
    }
  }
  return false;
}

}  // namespace qb
