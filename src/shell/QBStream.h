// A read-only stream over one local file.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueFd.h"
#include "shell/ComTypes.h"

namespace qb::com {

// A read-only stream over one local file, opened on first use and closed
// when the last reference goes.
class QBStream : public ComObject {
 public:
  explicit QBStream(std::string path);

  // Up to count bytes from the current position; S_OK with 0 at the end.
  HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* readCount);

  const std::string& path() const { return path_; }

 protected:
  ~QBStream() override;

 private:
  bool ensureOpen();

  std::string path_;
  UniqueFd file_;
};

}  // namespace qb::com
