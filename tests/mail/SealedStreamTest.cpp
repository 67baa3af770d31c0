// The sealed form's key derivation: the costs a reader accepts and the keys it keeps.
#include <gtest/gtest.h>

#include <string>

#include "mail/SealedStream.h"

namespace qb {
namespace {

SealParams withCosts(std::uint64_t costN, std::uint32_t blockR, std::uint32_t parallelP) {
  SealParams params = SealParams::fresh();
  params.check.assign(sealCheckSize, '\0');
  params.costN = costN;
  params.blockR = blockR;
  params.parallelP = parallelP;
  return params;
}

TEST(SealedStream, AReaderTakesThe2xMarginOverItsOwnCostsAndNothingAbove) {
  struct Case {
    std::uint64_t costN;
    std::uint32_t blockR;
    std::uint32_t parallelP;
    bool usable;
  };
  const Case cases[] = {
      {32768, 8, 1, true},      // what the writer uses
      {65536, 8, 2, true},      // the margin
      {1024, 1, 1, true},       // cheaper is fine
      {131072, 8, 1, false},    // N above the margin
      {32768, 9, 1, false},     // r above
      {32768, 8, 3, false},     // p above
      {131072, 15, 16, false},  // a stranger's costs within the old limits
      {49152, 8, 1, false},     // N not a power of two
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withCosts(c.costN, c.blockR, c.parallelP).usable(), c.usable)
        << "N=" << c.costN << " r=" << c.blockR << " p=" << c.parallelP;
  }
}

TEST(SealedStream, TheSameSaltAndCostsDeriveOnceAndAnyChangeDerivesAgain) {
  const SealParams params = withCosts(1024, 8, 1);
  SealKey first;
  SealKey again;
  const std::uint64_t before = sealKeyDerivationsRun();
  ASSERT_TRUE(deriveSealKey("pass phrase", params, first));
  ASSERT_TRUE(deriveSealKey("pass phrase", params, again));
  EXPECT_EQ(sealKeyDerivationsRun(), before + 1);
  EXPECT_EQ(first.key.bytes, again.key.bytes);
  EXPECT_EQ(first.check, again.check);

  SealKey other;
  ASSERT_TRUE(deriveSealKey("another pass phrase", params, other));
  EXPECT_NE(other.key.bytes, first.key.bytes);
  SealParams otherSalt = params;
  otherSalt.salt[0] = static_cast<char>(otherSalt.salt[0] ^ 1);
  ASSERT_TRUE(deriveSealKey("pass phrase", otherSalt, other));
  EXPECT_NE(other.key.bytes, first.key.bytes);
  SealParams otherCost = params;
  otherCost.blockR = 4;
  ASSERT_TRUE(deriveSealKey("pass phrase", otherCost, other));
  EXPECT_NE(other.key.bytes, first.key.bytes);
  EXPECT_EQ(sealKeyDerivationsRun(), before + 4);
}

}  // namespace
}  // namespace qb
