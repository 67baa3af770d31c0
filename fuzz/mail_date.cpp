// Fuzz target: mail dates, read and written back.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mail/MailDate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const qb::SystemTime parsed = qb::parseMailDate(text);
  const std::string written = qb::formatMailDate(parsed);
  qb::parseMailDate(written);
  timespec instant{};
  qb::instantOfLocalTime(parsed, instant);
  return 0;
}
