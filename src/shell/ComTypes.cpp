#include "shell/ComTypes.h"

#include "shell/QBStream.h"

namespace qb::com {

std::uint32_t ComObject::AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t ComObject::Release() {
  const std::uint32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) {
    lastReferenceGone();
  }
  return count;
}

void releaseStorageMedium(StorageMedium& medium) {
  if (medium.stream != nullptr) {
    medium.stream->Release();
    medium.stream = nullptr;
  }
  medium.global.clear();
  medium.global.shrink_to_fit();
  if (medium.releaseOwner != nullptr) {
    medium.releaseOwner->Release();
    medium.releaseOwner = nullptr;
  }
  medium.tymed = TYMED_NULL;
}

}  // namespace qb::com
