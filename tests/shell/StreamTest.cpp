#include <gtest/gtest.h>

#include <string>

#include "ShellFixtures.h"
#include "shell/QBStream.h"
#include "support/CapturingLog.h"

namespace qb::com {
namespace {

using test::Released;

const std::string contents = "0123456789";

std::string readUpTo(QBStream& stream, std::uint32_t count, HRESULT expected = S_OK) {
  std::string buffer(count, '\0');
  std::uint32_t got = 12345;
  EXPECT_EQ(stream.Read(buffer.data(), count, &got), expected);
  buffer.resize(expected == S_OK ? got : 0);
  return buffer;
}

TEST(QBStream, ReadsTheFileInPiecesAndThenNothing) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "f", contents);
  Released<QBStream> stream{new QBStream((dir / "f").string())};
  EXPECT_EQ(readUpTo(*stream.object, 4), "0123");
  EXPECT_EQ(readUpTo(*stream.object, 100), "456789");
  EXPECT_EQ(readUpTo(*stream.object, 100), "");  // S_OK with 0 bytes
}

TEST(QBStream, NullPointersAreRefused) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "f", contents);
  Released<QBStream> stream{new QBStream((dir / "f").string())};
  char buffer[4];
  std::uint32_t got = 0;
  EXPECT_EQ(stream->Read(nullptr, 4, &got), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Read(buffer, 4, nullptr), STG_E_INVALIDPOINTER);
}

TEST(QBStream, MissingFileFailsAndIsTriedAgainOnTheNextCall) {
  test::CapturingLog log;
  test::ScratchDir dir;
  const std::string path = (dir / "later").string();
  Released<QBStream> stream{new QBStream(path)};
  EXPECT_EQ(readUpTo(*stream.object, 4, E_FAIL), "");
  EXPECT_NE(log.fileText().find("[ERROR] Failed to open file " + path + " : "), std::string::npos);
  test::writeFileBytes(path, contents);
  EXPECT_EQ(readUpTo(*stream.object, 4), "0123");
}

}  // namespace
}  // namespace qb::com
