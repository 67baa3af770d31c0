// The drop source: whether a drag of our files goes on, drops or is cancelled.
#pragma once

#include <cstdint>

#include "shell/ComTypes.h"

namespace qb::com {

// Decides, while a drag of our files is under way, whether it goes on, ends
// in a drop or is cancelled.
class QBDropSource : public ComObject {
 public:
  // DRAGDROP_S_CANCEL on Escape or with both buttons down; S_OK while one
  // button is held; DRAGDROP_S_DROP once both are up.
  HRESULT QueryContinueDrag(bool escapePressed, std::uint32_t keyState);
};

}  // namespace qb::com
