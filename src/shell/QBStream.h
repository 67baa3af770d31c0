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
  // origin is STREAM_SEEK_SET, _CUR or _END; a distance of 0x7FFFFFFF or
  // more is refused, a negative one allowed.
  HRESULT Seek(std::int64_t distance, std::uint32_t origin, std::uint64_t* newPosition);
  // Receivers take sizes from the file descriptor, not from the stream.
  HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written);
  HRESULT Stat(void* statistics, std::uint32_t flags);
  HRESULT Clone(QBStream** result);

  const std::string& path() const { return path_; }

 protected:
  ~QBStream() override;
  bool implements(InterfaceId iid) const override {
    return iid == InterfaceId::SequentialStream || iid == InterfaceId::Stream;
  }

 private:
  bool ensureOpen();

  std::string path_;
  UniqueFd file_;
};

}  // namespace qb::com
