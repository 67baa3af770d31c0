#include "shell/QBEnumFORMATETC.h"

#include <new>

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb::com {

bool QBEnumFORMATETC::add(std::uint16_t format, std::uint32_t tymed, std::int32_t index) {
  if (count_ == capacity) {
    logText(LogLevel::Error, textOf(Text::EnumFormatArrayFull));
    return false;
  }
  formats_[count_++] = FORMATETC{format, nullptr, DVASPECT_CONTENT, index, tymed};
  return true;
}

HRESULT QBEnumFORMATETC::Next(std::uint32_t n, FORMATETC* records, std::uint32_t* fetched) {
  // A caller may read the count after S_FALSE, so it is always set.
  if (fetched != nullptr) {
    *fetched = 0;
  }
  if (n == 0 || records == nullptr || cursor_ >= count_) {
    return S_FALSE;
  }
  if (fetched == nullptr && n != 1) {
    return S_FALSE;
  }
  std::uint32_t copied = 0;
  while (copied < n && cursor_ < count_) {
    records[copied++] = formats_[cursor_++];
  }
  if (fetched != nullptr) {
    *fetched = copied;
  }
  return copied == n ? S_OK : S_FALSE;
}

HRESULT QBEnumFORMATETC::Skip(std::uint32_t n) {
  if (count_ - cursor_ < n) {
    cursor_ = count_;
    return S_FALSE;
  }
  cursor_ += n;
  return S_OK;
}

HRESULT QBEnumFORMATETC::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT QBEnumFORMATETC::Clone(QBEnumFORMATETC** result) {
  if (result == nullptr) {
    return E_POINTER;
  }
  auto* copy = new (std::nothrow) QBEnumFORMATETC;
  if (copy == nullptr) {
    *result = nullptr;
    return E_OUTOFMEMORY;
  }
  copy->formats_ = formats_;
  copy->count_ = count_;
  copy->cursor_ = cursor_;
  *result = copy;
  return S_OK;
}

}  // namespace qb::com
