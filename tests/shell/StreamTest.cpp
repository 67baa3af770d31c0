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

TEST(QBStream, ReadingAtTheEndGivesNothingAndSeekingBackReadsAgain) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "f", contents);
  Released<QBStream> stream{new QBStream((dir / "f").string())};
  EXPECT_EQ(readUpTo(*stream.object, 100), contents);
  EXPECT_EQ(readUpTo(*stream.object, 100), "");  // S_OK with 0 bytes
  std::uint64_t position = 99;
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(readUpTo(*stream.object, 4), "0123");
  EXPECT_EQ(readUpTo(*stream.object, 100), "456789");
}

struct SeekStep {
  std::int64_t distance;
  std::uint32_t origin;
  HRESULT result;
  std::uint64_t position;  // after a successful seek
  const char* readsNext;   // two bytes read after the step, or nullptr
};

TEST(QBStream, SeekFromEachOriginAndOutOfRange) {
  const SeekStep steps[] = {
      {3, STREAM_SEEK_SET, S_OK, 3, "34"},
      {-2, STREAM_SEEK_CUR, S_OK, 1, "12"},  // negative distances are allowed
      {5, STREAM_SEEK_CUR, S_OK, 6, "67"},
      {-1, STREAM_SEEK_END, S_OK, 9, "9"},
      {5, STREAM_SEEK_END, S_OK, 15, ""},  // past the end: reading gives nothing
      {-1, STREAM_SEEK_SET, E_FAIL, 0, nullptr},
      {0x7FFFFFFF, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0, nullptr},
      {0x100000000LL, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0, nullptr},
      {0x7FFFFFFE, STREAM_SEEK_SET, S_OK, 0x7FFFFFFE, ""},
      {0, 3, E_FAIL, 0, nullptr},  // no such origin
      {0, STREAM_SEEK_SET, S_OK, 0, "01"},
  };
  test::CapturingLog log;
  test::ScratchDir dir;
  test::writeFileBytes(dir / "f", contents);
  Released<QBStream> stream{new QBStream((dir / "f").string())};
  int index = 0;
  for (const SeekStep& step : steps) {
    SCOPED_TRACE(index++);
    std::uint64_t position = 777;
    EXPECT_EQ(stream->Seek(step.distance, step.origin, &position), step.result);
    if (step.result == S_OK) {
      EXPECT_EQ(position, step.position);
    }
    if (step.readsNext != nullptr) {
      EXPECT_EQ(readUpTo(*stream.object, 2), step.readsNext);
      std::uint64_t back = 0;
      stream->Seek(-static_cast<std::int64_t>(std::string(step.readsNext).size()), STREAM_SEEK_CUR,
                   &back);
    }
  }
  EXPECT_NE(
      log.fileText().find("[ERROR] Failed to set file pointer position of " + (dir / "f").string()),
      std::string::npos);
}

TEST(QBStream, NullPointersAreRefused) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "f", contents);
  Released<QBStream> stream{new QBStream((dir / "f").string())};
  char buffer[4];
  std::uint32_t got = 0;
  EXPECT_EQ(stream->Read(nullptr, 4, &got), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Read(buffer, 4, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Stat(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(stream->Write(buffer, 4, &got), E_NOTIMPL);
}

TEST(QBStream, MissingFileFailsAndIsTriedAgainOnTheNextCall) {
  test::CapturingLog log;
  test::ScratchDir dir;
  const std::string path = (dir / "later").string();
  Released<QBStream> stream{new QBStream(path)};
  EXPECT_EQ(readUpTo(*stream.object, 4, E_FAIL), "");
  std::uint64_t position = 0;
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, &position), E_FAIL);
  EXPECT_NE(log.fileText().find("[ERROR] Failed to open file " + path + " : "), std::string::npos);
  test::writeFileBytes(path, contents);
  EXPECT_EQ(readUpTo(*stream.object, 4), "0123");
}

}  // namespace
}  // namespace qb::com
