// The free-space check of downloads.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/DiskRoom.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

TEST(DiskRoom, AFileNotMadeYetIsAskedAboutThroughItsDirectory) {
  // The joined file of a set is written under another name first: its own
  // path does not exist while the parts come in.
  test::ScratchDir dir;
  DiskRoom room((dir.path() / "not-yet.bin").string());
  EXPECT_FALSE(room.allows(1, UINT64_MAX / 2));
  EXPECT_GT(room.freeBytes(), 0u);
  EXPECT_LT(room.freeBytes(), UINT64_MAX);
}

}  // namespace
}  // namespace qb
