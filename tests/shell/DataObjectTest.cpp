#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShellFixtures.h"
#include "shell/ClipboardFormats.h"
#include "shell/FileGroupLayouts.h"
#include "shell/QBDataObject.h"
#include "shell/QBStream.h"
#include "support/CapturingLog.h"

namespace qb::com {
namespace {

using test::LocalFiles;
using test::Released;

// Reads four little-endian bytes by starting at the highest one and shifting down: 87 D6 12 00
// gives 0x0012D687. An offset too near the end throws through at() instead of reading past the
// block.
std::uint32_t uint32At(const std::vector<std::uint8_t>& bytes, size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | bytes.at(at + i);
  }
  return value;
}

// The length is explicit, so zero bytes inside the range are kept and compared too. There is no
// bounds check: the caller must keep at + count within the block.
std::string bytesAt(const std::vector<std::uint8_t>& bytes, size_t at, size_t count) {
  return std::string(reinterpret_cast<const char*>(bytes.data()) + at, count);
}

// The defaults describe a request for the whole object: index -1 and the content aspect. File
// contents need a real index, because there -1 is refused.
FORMATETC request(std::uint16_t format, std::uint32_t tymed, std::int32_t index = -1,
                  std::uint32_t aspect = DVASPECT_CONTENT) {
  return FORMATETC{format, nullptr, aspect, index, tymed};
}

// Stops at the first read that fails or delivers nothing. A short last read must still return
// S_OK, or its bytes would be dropped: 37 bytes arrive as five blocks of 7 and one of 2.
std::string readAll(QBStream& stream) {
  std::string contents;
  char block[7];  // small, so that reads end mid-file
  std::uint32_t got = 0;
  while (stream.Read(block, sizeof block, &got) == S_OK && got > 0) {
    contents.append(block, got);
  }
  return contents;
}

// --- GetData -------------------------------------------------------------

struct FormatCase {
  const char* label;
  // A function rather than a number, because registered formats get their numbers at run time; it
  // is called inside the test body.
  std::uint16_t (*format)();
  std::uint32_t tymed;
  std::int32_t index;
  std::uint32_t aspect;
  HRESULT result;
  // A single medium even when the request allowed several: asking for TYMED_HGLOBAL |
  // TYMED_ISTREAM with CF_HDROP yields TYMED_HGLOBAL.
  std::uint32_t mediumType;  // for S_OK
};

// GoogleTest finds this by argument type and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

std::uint16_t hdrop() { return CF_HDROP; }
std::uint16_t plainText() { return 1; }  // CF_TEXT
// A properly registered format that the data object does not offer, so its refusal shows that
// being registered is not enough.
std::uint16_t otherRegistered() { return registerClipboardFormat("Preferred DropEffect"); }

class DataObjectFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(DataObjectFormats, GetDataServesWhatIsAsked) {
  const FormatCase& c = GetParam();
  LocalFiles files;
  files.add("a.txt", "alpha");
  files.add("b.txt", "beta");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const FORMATETC format = request(c.format(), c.tymed, c.index, c.aspect);
  StorageMedium medium;
  EXPECT_EQ(data->GetData(&format, &medium), c.result);
  if (c.result == S_OK) {
    EXPECT_EQ(medium.tymed, c.mediumType);
    EXPECT_EQ(medium.releaseOwner, nullptr);
    EXPECT_EQ(medium.stream != nullptr, c.mediumType == TYMED_ISTREAM);
    EXPECT_EQ(medium.global.empty(), c.mediumType != TYMED_HGLOBAL);
  } else {
    EXPECT_EQ(medium.tymed, TYMED_NULL);
    EXPECT_EQ(medium.stream, nullptr);
  }
  releaseStorageMedium(medium);
}

// With two files, contents indexes 0 and 1 are valid and 2 is the first one past the end. The
// medium is a mask that only has to include the one the format uses, whereas a wrong aspect has an
// error code of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataObjectFormats,
    testing::Values(
        FormatCase{"hdrop", hdrop, TYMED_HGLOBAL, -1, DVASPECT_CONTENT, S_OK, TYMED_HGLOBAL},
        FormatCase{"hdrop_any_medium", hdrop, TYMED_HGLOBAL | TYMED_ISTREAM, -1, DVASPECT_CONTENT,
                   S_OK, TYMED_HGLOBAL},
        FormatCase{"hdrop_as_stream", hdrop, TYMED_ISTREAM, -1, DVASPECT_CONTENT, DV_E_FORMATETC,
                   0},
        FormatCase{"descriptor", fileGroupDescriptorFormat, TYMED_HGLOBAL, 0, DVASPECT_CONTENT,
                   S_OK, TYMED_HGLOBAL},
        FormatCase{"descriptor_as_stream", fileGroupDescriptorFormat, TYMED_ISTREAM, 0,
                   DVASPECT_CONTENT, DV_E_FORMATETC, 0},
        FormatCase{"contents_0", fileContentsFormat, TYMED_ISTREAM, 0, DVASPECT_CONTENT, S_OK,
                   TYMED_ISTREAM},
        FormatCase{"contents_1", fileContentsFormat, TYMED_ISTREAM, 1, DVASPECT_CONTENT, S_OK,
                   TYMED_ISTREAM},
        FormatCase{"contents_past_end", fileContentsFormat, TYMED_ISTREAM, 2, DVASPECT_CONTENT,
                   DV_E_FORMATETC, 0},
        FormatCase{"contents_no_index", fileContentsFormat, TYMED_ISTREAM, -1, DVASPECT_CONTENT,
                   DV_E_FORMATETC, 0},
        FormatCase{"contents_in_memory", fileContentsFormat, TYMED_HGLOBAL, 0, DVASPECT_CONTENT,
                   DV_E_FORMATETC, 0},
        FormatCase{"text", plainText, TYMED_HGLOBAL, -1, DVASPECT_CONTENT, DV_E_FORMATETC, 0},
        FormatCase{"other_registered", otherRegistered, TYMED_HGLOBAL, -1, DVASPECT_CONTENT,
                   DV_E_FORMATETC, 0},
        FormatCase{"thumbnail_aspect", hdrop, TYMED_HGLOBAL, -1, 2, DV_E_DVASPECT, 0}),
    [](const testing::TestParamInfo<FormatCase>& testCase) { return testCase.param.label; });

TEST(QBDataObject, NullArgumentsAreInvalid) {
  LocalFiles files;
  files.add("a.txt", "alpha");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const FORMATETC format = request(CF_HDROP, TYMED_HGLOBAL);
  StorageMedium medium;
  EXPECT_EQ(data->GetData(nullptr, &medium), E_INVALIDARG);
  EXPECT_EQ(data->GetData(&format, nullptr), E_INVALIDARG);
}

TEST(QBDataObject, ContentsStreamReadsTheIndexedLocalCopy) {
  LocalFiles files;
  files.add("a.txt", "alpha");
  files.add("b.txt", "the second file, longer than one read");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  // Index 1 rather than 0, so a stream that ignored the index would deliver "alpha" and fail.
  const FORMATETC format = request(fileContentsFormat(), TYMED_ISTREAM, 1);
  StorageMedium medium;
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  EXPECT_EQ(medium.stream->path(), files.items[1]->fullPath());
  EXPECT_EQ(readAll(*medium.stream), "the second file, longer than one read");
  releaseStorageMedium(medium);
}

TEST(QBDataObject, FileListHoldsEveryLocalPathAfterTheHeader) {
  LocalFiles files;
  files.add("a.txt", "alpha");
  files.add("資料.doc", "beta");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const FORMATETC format = request(CF_HDROP, TYMED_HGLOBAL);
  StorageMedium medium;
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  // The paths are expected byte for byte as the items give them, so the Japanese name must not be
  // converted on the way into the list.
  const std::string first = files.items[0]->fullPath();
  const std::string second = files.items[1]->fullPath();
  std::string expected(20, '\0');
  expected[0] = 20;  // offset of the list; point 0,0; client area; 8-bit names
  // Each path ends in a zero byte and one more closes the list. Paths of 10 and 12 bytes would
  // make 20 + 11 + 13 + 1 = 45 bytes. The zeros are appended as characters, since a "\0" literal
  // would add nothing.
  expected += first + '\0' + second + '\0' + '\0';
  EXPECT_EQ(bytesAt(medium.global, 0, medium.global.size()), expected);
}

TEST(QBDataObject, DescriptorCarriesFlagsAttributesSizeAndShiftJisName) {
  LocalFiles files;
  files.add("報告書.txt", "");
  files.add("b.bin", "");
  // Grows the empty local copy without writing over a million bytes. It happens after the item was
  // added, so the size has to come from the file itself.
  ASSERT_EQ(truncate(files.items[1]->fullPath().c_str(), 1234567), 0);
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const FORMATETC format = request(fileGroupDescriptorFormat(), TYMED_HGLOBAL, 0);
  StorageMedium medium;
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  const std::vector<std::uint8_t>& block = medium.global;
  // A four-byte count followed by one 332-byte record per file, 668 bytes in all for two files.
  ASSERT_EQ(block.size(), 4u + 332 * 2);
  EXPECT_EQ(uint32At(block, 0), 2u);

  // Starts as zeros and gets only the known fields, so the final comparison also catches stray
  // bytes in unused fields and behind the names.
  std::vector<std::uint8_t> expected(block.size(), 0);
  expected[0] = 2;
  for (int record = 0; record < 2; ++record) {
    const size_t at = 4 + 332 * record;
    expected[at] = 0x44;       // attributes and size are given
    expected[at + 36] = 0x80;  // normal file
  }
  // Three kanji of two bytes each plus four ASCII bytes. The zero that ends the name is already
  // there.
  const std::uint8_t japaneseName[] = {0x95, 0xF1, 0x8D, 0x90, 0x8F, 0x91, '.', 't', 'x', 't'};
  std::memcpy(&expected[4 + 72], japaneseName, sizeof japaneseName);
  const size_t second = 4 + 332;
  // The low half of the size sits at offset 68 in little-endian order, and its top byte stays
  // zero. The first file is empty, so its size field needs no entry.
  expected[second + 68] = 0x87;  // 1234567 = 0x0012D687
  expected[second + 69] = 0xD6;
  expected[second + 70] = 0x12;
  std::memcpy(&expected[second + 72], "b.bin", 5);
  EXPECT_EQ(block, expected);
}

TEST(QBDataObject, DescriptorSizeIsWhatTheStreamDelivers) {
  LocalFiles files;
  MailFile& copied = files.add("a.txt", "twelve bytes");
  copied.size = 99;  // the listing said otherwise
  MailFile& missing = files.add("gone.txt", "");
  // Without a local copy there is nothing to measure, so the size noted on the item is used: 4321
  // here, whereas the file that exists reports its real 12 bytes instead of 99.
  missing.size = 4321;
  ::unlink(missing.fullPath().c_str());
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const std::vector<DescribedFile> described = data->describedFiles();
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].size, 12u);
  EXPECT_EQ(described[1].size, 4321u);
}

TEST(QBDataObject, HoldsItsItemsUntilTheLastRelease) {
  LocalFiles files;
  MailFile& file = files.add("a.txt", "alpha");
  // Reads the count without changing it: addRef raises it by one, and release brings it back and
  // returns what is left.
  auto countOf = [&file] {
    file.addRef();
    return file.release();
  };
  const int before = countOf();
  // A bare pointer, because this test gives up each reference itself and checks every count.
  auto* data = new QBDataObject(files.items);
  EXPECT_EQ(countOf(), before + 1);
  EXPECT_EQ(data->AddRef(), 2u);
  EXPECT_EQ(data->Release(), 1u);
  EXPECT_EQ(countOf(), before + 1);
  // The last release destroys the object and with it its hold on the items, so data must not be
  // used after this line.
  EXPECT_EQ(data->Release(), 0u);
  EXPECT_EQ(countOf(), before);
}

// --- the descriptor layouts ----------------------------------------------

struct NameCut {
  const char* label;
  std::string name;
  std::string expected8;   // the Shift-JIS name field up to its terminator
  // Counts units, not characters, so a character outside the basic plane counts as two.
  size_t expected16Units;  // UTF-16 units kept
};

void PrintTo(const NameCut& c, std::ostream* os) { *os << c.label; }

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

class DescriptorNames : public testing::TestWithParam<NameCut> {};

// Runs each name through both layouts, because their limits differ: the narrow one counts
// Shift-JIS bytes, the wide one UTF-16 units. Either way at most 259 fit, as the field of 260
// keeps a terminator.
TEST_P(DescriptorNames, LongNamesAreCutOnCharacterBoundaries) {
  const NameCut& c = GetParam();
  const std::vector<DescribedFile> files = {{c.name, 1}};
  const std::vector<std::uint8_t> narrow = buildFileGroupDescriptor(files);
  ASSERT_EQ(narrow.size(), 4u + fileDescriptorSize);
  const char* field = reinterpret_cast<const char*>(&narrow[4 + 72]);
  // The search is limited to the field, so a name stored without its terminator shows up as 260
  // bytes rather than running on.
  EXPECT_EQ(std::string(field, strnlen(field, 260)), c.expected8);

  const std::vector<std::uint8_t> wide = buildFileGroupDescriptorW(files);
  ASSERT_EQ(wide.size(), 4u + fileDescriptorWSize);
  size_t units = 0;
  // A unit ends the name only when both bytes are zero. Testing one byte would stop at once on
  // ASCII, as 'a' is stored as 61 00.
  while (units < 260 && (wide[4 + 72 + 2 * units] | wide[4 + 72 + 2 * units + 1]) != 0) {
    ++units;
  }
  EXPECT_EQ(units, c.expected16Units);
  EXPECT_EQ(uint32At(wide, 4), 0x44u);
  EXPECT_EQ(uint32At(wide, 4 + 68), 1u);
}

// A leading 'a' shifts the double-byte cut: 1 + 129 * 2 = 259 fills the field exactly, while
// without it only 258 bytes can be used. In UTF-16 both names fit whole, with 201 and 200 units.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorNames,
    testing::Values(
        NameCut{"ascii_259", std::string(300, 'a'), std::string(259, 'a'), 259},
        // 400 Shift-JIS bytes: 259 would split a character, so 258.
        NameCut{"double_byte_even", repeated("あ", 200), repeated("\x82\xA0", 129), 200},
        NameCut{"double_byte_odd", "a" + repeated("あ", 200), "a" + repeated("\x82\xA0", 129), 201},
        NameCut{"not_in_shift_jis", "한.txt", "?.txt", 5},
        // U+1F600 is a surrogate pair; the 259th unit would be its first half.
        NameCut{"surrogate_at_cut", std::string(258, 'a') + "😀", std::string(258, 'a') + "?", 258}),
    [](const testing::TestParamInfo<NameCut>& testCase) { return testCase.param.label; });

TEST(FileGroupDescriptorW, NamesAreLittleEndianUtf16) {
  // The emoji U+1F600 becomes the pair D83D DE00, stored as 3D D8 00 DE. The two zero bytes at the
  // end of the expected name check the terminator.
  const std::vector<std::uint8_t> block = buildFileGroupDescriptorW({{"報告書😀", 5}});
  const std::uint8_t name[] = {0x31, 0x58, 0x4A, 0x54, 0xF8, 0x66, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  EXPECT_EQ(bytesAt(block, 4 + 72, sizeof name),
            std::string(reinterpret_cast<const char*>(name), sizeof name));
  EXPECT_EQ(uint32At(block, 4 + 36), 0x80u);
}

TEST(ClipboardFormats, RegisteredNamesKeepTheirNumbersIgnoringCase) {
  const std::uint16_t contents = fileContentsFormat();
  // Registered clipboard formats are numbered from 0xC000 up, apart from the predefined ones such
  // as CF_HDROP.
  EXPECT_GE(contents, 0xC000);
  EXPECT_EQ(registerClipboardFormat("filecontents"), contents);
  EXPECT_NE(fileGroupDescriptorFormat(), contents);
  EXPECT_NE(fileGroupDescriptorWFormat(), fileGroupDescriptorFormat());
}

}  // namespace
}  // namespace qb::com
