// The enumerator over the formats a data object offers.
#pragma once

#include <array>
#include <cstdint>

#include "shell/ComTypes.h"

namespace qb::com {

// The format list a data object offers, walked by a cursor.
class QBEnumFORMATETC : public ComObject {
 public:
  static constexpr std::uint32_t capacity = 5;

  QBEnumFORMATETC() = default;

  // Appends {format, no device, content, index, storage}; false (logged) when full.
  bool add(std::uint16_t format, std::uint32_t tymed, std::int32_t index);

  // Copies up to n records from the cursor. S_OK when n came, S_FALSE when
  // fewer (or none). Without a fetched count only n = 1 may be asked for.
  HRESULT Next(std::uint32_t n, FORMATETC* records, std::uint32_t* fetched);
  // S_FALSE, cursor at the end, when fewer than n records remain.
  HRESULT Skip(std::uint32_t n);
  HRESULT Reset();
  // A new enumerator with the same records and cursor, one reference.
  HRESULT Clone(QBEnumFORMATETC** result);

 protected:
  bool implements(InterfaceId iid) const override { return iid == InterfaceId::EnumFormatEtc; }

 private:
  std::array<FORMATETC, capacity> formats_{};
  std::uint32_t cursor_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace qb::com
