#include "shell/QBDropSource.h"

#include "core/Logger.h"

namespace qb::com {

HRESULT QBDropSource::QueryContinueDrag(bool escapePressed, std::uint32_t keyState) {
  const std::uint32_t buttons = keyState & (MK_LBUTTON | MK_RBUTTON);
  if (escapePressed || buttons == (MK_LBUTTON | MK_RBUTTON)) {
    logMessage(LogLevel::Debug, "DnD Cancelled");
    return DRAGDROP_S_CANCEL;
  }
  if (buttons != 0) {
    return S_OK;
  }
  logMessage(LogLevel::Debug, "DnD Dropped");
  return DRAGDROP_S_DROP;
}

}  // namespace qb::com
