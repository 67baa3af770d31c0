// The small part of the OLE data-transfer model the desktop glue needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// The small part of the OLE data-transfer model that the desktop glue needs:
// status codes, format records, storage media and counted objects. The
// values are the documented Windows ones, so that logs and byte layouts read
// the same on both systems.
namespace qb::com {

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);
constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006B);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009);
constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;

// Storage media (bit mask in a format request).
constexpr std::uint32_t TYMED_NULL = 0;
constexpr std::uint32_t TYMED_HGLOBAL = 1;
constexpr std::uint32_t TYMED_ISTREAM = 4;

constexpr std::uint32_t DVASPECT_CONTENT = 1;

constexpr std::uint32_t DROPEFFECT_NONE = 0;
constexpr std::uint32_t DROPEFFECT_COPY = 1;
constexpr std::uint32_t DROPEFFECT_MOVE = 2;
constexpr std::uint32_t DROPEFFECT_LINK = 4;

// Key state of a drag.
constexpr std::uint32_t MK_LBUTTON = 0x01;
constexpr std::uint32_t MK_RBUTTON = 0x02;
constexpr std::uint32_t MK_SHIFT = 0x04;
constexpr std::uint32_t MK_CONTROL = 0x08;
constexpr std::uint32_t MK_ALT = 0x20;

struct FORMATETC {
  std::uint16_t cfFormat = 0;
  const void* ptd = nullptr;  // target device; always none here
  std::uint32_t dwAspect = DVASPECT_CONTENT;
  std::int32_t lindex = -1;
  std::uint32_t tymed = TYMED_NULL;
};

// A counted object: one reference after construction; Release destroys it
// when the count reaches 0 (unless the object says otherwise). Counts are
// atomic because the clipboard and a drag may hold an object on other paths.
class ComObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Both return the new count.
  std::uint32_t AddRef();
  std::uint32_t Release();

 protected:
  virtual ~ComObject() = default;
  virtual void lastReferenceGone() { delete this; }

 private:
  std::atomic<std::uint32_t> refCount_{1};
};

class QBStream;

// What GetData hands out. The receiver owns it: the memory block, or one
// reference to the stream (given back by releaseStorageMedium).
struct StorageMedium {
  std::uint32_t tymed = TYMED_NULL;
  std::vector<std::uint8_t> global;  // TYMED_HGLOBAL
  QBStream* stream = nullptr;        // TYMED_ISTREAM
  ComObject* releaseOwner = nullptr;
};

void releaseStorageMedium(StorageMedium& medium);

}  // namespace qb::com
