// SHA-256 computed beside the pass that reads the bytes.
#include <gtest/gtest.h>

#include <string>

#include "core/Sha256.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

std::string direct(const std::string& bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

TEST(Sha256Behind, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  Sha256Behind behind(2);  // a short queue: the feeder waits for room
  EXPECT_EQ(behind.hexDigest(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // nothing fed
  const std::string bytes = test::randomBytes(3 * 65536 + 17, 5);
  for (size_t at = 0, size = 1; at < bytes.size(); at += size, size = size * 3 + 1) {
    behind.update(bytes.data() + at, std::min(size, bytes.size() - at));
  }
  EXPECT_EQ(behind.hexDigest(), direct(bytes));
  // Afresh after a digest, as Sha256 is.
  behind.update("abc", 3);
  EXPECT_EQ(behind.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Behind, GoesWithPiecesStillQueued) {
  const std::string piece(1 << 20, 'x');
  Sha256Behind behind;
  for (int i = 0; i < 8; ++i) {
    behind.update(piece.data(), piece.size());
  }
}  // no digest asked: the destructor stops the worker and returns

}  // namespace
}  // namespace qb
