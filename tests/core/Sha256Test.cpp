// The tree form of SHA-256, hashed on several threads while it is fed.
#include <gtest/gtest.h>

#include <string>

#include "core/Sha256.h"
#include "core/TreeSha256.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

// The root as its definition gives it, on one thread.
std::string treeByHand(const std::string& bytes) {
  Sha256 root;
  root.update("Quillbox content tree 1\n");
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bytes.size() >> (56 - 8 * i));
  root.update(length, sizeof length);
  for (size_t at = 0; at < bytes.size(); at += treeLeafBytes) {
    const Sha256Digest leaf = sha256(std::string_view(bytes).substr(at, treeLeafBytes));
    root.update(leaf.data(), leaf.size());
  }
  return root.hexDigest();
}

TEST(TreeSha256, AnyThreadsAndPiecesGiveTheRootOfTheDefinition) {
  // Lengths around the leaf size, and pieces of growing sizes across leaves.
  for (const size_t size : {size_t{0}, size_t{1}, treeLeafBytes - 1, treeLeafBytes,
                            treeLeafBytes + 1, 5 * treeLeafBytes + 17}) {
    const std::string bytes = test::randomBytes(size, static_cast<unsigned>(size));
    for (const unsigned threads : {1U, 3U}) {
      TreeSha256 tree(threads);
      for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
        tree.update(bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      EXPECT_EQ(tree.hexDigest(), treeByHand(bytes)) << size << " bytes, " << threads;
    }
  }
  // Not the plain digest: a reader tells the two forms by the field.
  EXPECT_NE(treeByHand("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(TreeSha256, GoesWithLeavesStillQueued) {
  const std::string piece(treeLeafBytes, 'x');
  TreeSha256 tree(1);
  for (int i = 0; i < 8; ++i) {
    tree.update(piece.data(), piece.size());
  }
}  // no digest asked: the destructor stops the workers and returns

}  // namespace
}  // namespace qb
