#include "core/Timing.h"

namespace qb {

TimingSettings& timing() {
  static TimingSettings settings;
  return settings;
}

}  // namespace qb
