/*
 * Checks the data object that offers mail files to other programs, along with its format
 * enumerator, content streams and file descriptor blocks. Most data object tests build a few local
 * files, wrap them in a QBDataObject, send it a FORMATETC and compare the returned medium with
 * bytes worked out by hand. The expected blocks are written as raw offsets rather than through the
 * layout structs, so a shifted field shows up as a difference. Reference counts matter throughout:
 * objects come back with a reference that the test must give up, and several checks read the count
 * that Release returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ShellFixtures.h"
#include "shell/ClipboardFormats.h"
#include "shell/FileGroupLayouts.h"
#include "shell/QBDataObject.h"
#include "shell/QBEnumFORMATETC.h"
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

// --- the format enumerator -----------------------------------------------

TEST(QBEnumFORMATETC, DataObjectOffersThreeFormatsAndNextStopsThere) {
  // Two files still give three records, since a format is listed once however many files there
  // are.
  LocalFiles files;
  files.add("a.txt", "alpha");
  files.add("b.txt", "beta");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  QBEnumFORMATETC* raw = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &raw), S_OK);
  Released<QBEnumFORMATETC> formats{raw};

  FORMATETC records[5];
  // Starts at a value no call would report, so a Next that forgets to write the count is noticed.
  std::uint32_t fetched = 99;
  EXPECT_EQ(formats->Next(5, records, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  // The order is part of the check. File contents are listed once, with index 0, although GetData
  // also serves index 1 when there are two files.
  const FORMATETC expected[] = {request(CF_HDROP, TYMED_HGLOBAL, -1),
                                request(fileGroupDescriptorFormat(), TYMED_HGLOBAL, 0),
                                request(fileContentsFormat(), TYMED_ISTREAM, 0)};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].cfFormat, expected[i].cfFormat) << i;
    EXPECT_EQ(records[i].tymed, expected[i].tymed) << i;
    EXPECT_EQ(records[i].lindex, expected[i].lindex) << i;
    EXPECT_EQ(records[i].dwAspect, DVASPECT_CONTENT) << i;
    EXPECT_EQ(records[i].ptd, nullptr) << i;
  }
  fetched = 99;
  EXPECT_EQ(formats->Next(5, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // raw still points to the first enumerator here, so finding null afterwards proves that the
  // refused call cleared it.
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &raw), E_NOTIMPL);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), E_INVALIDARG);
}

// One call on the enumerator and what it must answer. All steps share one cursor, so each depends
// on those before it, and inserting or moving a step changes what later ones should expect.
struct EnumStep {
  enum Op { Next, NextNoCount, Skip, Reset } op;
  std::uint32_t n;
  HRESULT result;
  std::uint32_t fetched;      // Next only
  // Zero means that the record is not checked, which is why the test's own formats start at 1.
  std::uint16_t firstFormat;  // Next with a record only
};

// The early steps show that a refused call leaves the cursor alone: asking for two records without
// a count fails, and the next single request still gets format 1. The last step starts at format 2
// and asks for four, so it gets 2 and 3 and S_FALSE.
TEST(QBEnumFORMATETC, CursorMovesAsNextSkipAndResetSay) {
  // Three records with formats 1, 2, 3.
  const EnumStep steps[] = {
      {EnumStep::Next, 0, S_FALSE, 0, 0},
      {EnumStep::NextNoCount, 2, S_FALSE, 0, 0},  // several need a count
      {EnumStep::NextNoCount, 1, S_OK, 0, 1},
      {EnumStep::Next, 1, S_OK, 1, 2},
      {EnumStep::Skip, 1, S_OK, 0, 0},
      {EnumStep::Next, 1, S_FALSE, 0, 0},  // at the end
      {EnumStep::Reset, 0, S_OK, 0, 0},
      {EnumStep::Skip, 3, S_OK, 0, 0},  // exactly to the end
      {EnumStep::Skip, 1, S_FALSE, 0, 0},
      {EnumStep::Reset, 0, S_OK, 0, 0},
      {EnumStep::Skip, 2, S_OK, 0, 0},
      {EnumStep::Skip, 2, S_FALSE, 0, 0},  // past the end: cursor stops at the end
      {EnumStep::Next, 1, S_FALSE, 0, 0},
      {EnumStep::Reset, 0, S_OK, 0, 0},
      {EnumStep::Skip, 1, S_OK, 0, 0},
      {EnumStep::Next, 4, S_FALSE, 2, 2},  // fewer than asked
  };
  Released<QBEnumFORMATETC> formats{new QBEnumFORMATETC};
  for (std::uint16_t format = 1; format <= 3; ++format) {
    ASSERT_TRUE(formats->add(format, TYMED_HGLOBAL, -1));
  }
  int index = 0;
  for (const EnumStep& step : steps) {
    SCOPED_TRACE(index++);
    // Fresh for each step, so a record left by an earlier step cannot satisfy the format check
    // below.
    FORMATETC records[5] = {};
    std::uint32_t fetched = 77;
    switch (step.op) {
      case EnumStep::Next:
        EXPECT_EQ(formats->Next(step.n, records, &fetched), step.result);
        EXPECT_EQ(fetched, step.fetched);
        break;
      case EnumStep::NextNoCount:
        EXPECT_EQ(formats->Next(step.n, records, nullptr), step.result);
        break;
      case EnumStep::Skip:
        EXPECT_EQ(formats->Skip(step.n), step.result);
        break;
      case EnumStep::Reset:
        EXPECT_EQ(formats->Reset(), step.result);
        break;
    }
    if (step.firstFormat != 0) {
      EXPECT_EQ(records[0].cfFormat, step.firstFormat);
    }
  }
  FORMATETC record;
  // The last step left the cursor at the end, so this returns S_FALSE. After Reset, a single
  // record may be fetched without a count.
  EXPECT_EQ(formats->Next(1, nullptr, nullptr), S_FALSE);
  formats->Reset();
  EXPECT_EQ(formats->Next(1, &record, nullptr), S_OK);
}

TEST(QBEnumFORMATETC, CloneKeepsRecordsAndPositionAndMovesOnItsOwn) {
  Released<QBEnumFORMATETC> formats{new QBEnumFORMATETC};
  for (std::uint16_t format = 1; format <= 3; ++format) {
    formats->add(format, TYMED_HGLOBAL, -1);
  }
  // Moves off the start before cloning; otherwise a clone that simply began at the first record
  // would pass as well.
  formats->Skip(1);
  QBEnumFORMATETC* raw = nullptr;
  ASSERT_EQ(formats->Clone(&raw), S_OK);
  Released<QBEnumFORMATETC> clone{raw};
  FORMATETC record;
  ASSERT_EQ(clone->Next(1, &record, nullptr), S_OK);
  EXPECT_EQ(record.cfFormat, 2);
  ASSERT_EQ(clone->Next(1, &record, nullptr), S_OK);
  EXPECT_EQ(record.cfFormat, 3);
  ASSERT_EQ(formats->Next(1, &record, nullptr), S_OK);  // the original is still at 2
  EXPECT_EQ(record.cfFormat, 2);
  // Resetting the clone brings back format 1, so it holds the records before its starting position
  // too, not just the remaining ones.
  clone->Reset();
  ASSERT_EQ(clone->Next(1, &record, nullptr), S_OK);
  EXPECT_EQ(record.cfFormat, 1);
  EXPECT_EQ(formats->Clone(nullptr), E_POINTER);
}

TEST(QBEnumFORMATETC, SixthFormatIsRefusedAndLogged) {
  // Has to exist before the refused add, whose error line it is meant to catch.
  test::CapturingLog log;
  Released<QBEnumFORMATETC> formats{new QBEnumFORMATETC};
  for (std::uint16_t format = 1; format <= 5; ++format) {
    EXPECT_TRUE(formats->add(format, TYMED_HGLOBAL, -1));
  }
  EXPECT_FALSE(formats->add(6, TYMED_HGLOBAL, -1));
  EXPECT_NE(log.fileText().find("[ERROR] EnumFORMATETC array full"), std::string::npos);
  // Room for six, so that the count of five comes from the enumerator and not from the size of the
  // request.
  FORMATETC records[6];
  std::uint32_t fetched = 0;
  EXPECT_EQ(formats->Next(6, records, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 5u);
}

// --- GetData and QueryGetData --------------------------------------------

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

// Sends the same request to both methods and expects the same code, so a caller that asks first
// with QueryGetData is not surprised by GetData.
TEST_P(DataObjectFormats, GetDataAndQueryGetDataAgree) {
  const FormatCase& c = GetParam();
  LocalFiles files;
  files.add("a.txt", "alpha");
  files.add("b.txt", "beta");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  const FORMATETC format = request(c.format(), c.tymed, c.index, c.aspect);
  StorageMedium medium;
  EXPECT_EQ(data->GetData(&format, &medium), c.result);
  EXPECT_EQ(data->QueryGetData(&format), c.result);
  if (c.result == S_OK) {
    EXPECT_EQ(medium.tymed, c.mediumType);
    EXPECT_EQ(medium.releaseOwner, nullptr);
    // Exactly one carrier is filled: the stream for TYMED_ISTREAM, the memory block for
    // TYMED_HGLOBAL.
    EXPECT_EQ(medium.stream != nullptr, c.mediumType == TYMED_ISTREAM);
    EXPECT_EQ(medium.global.empty(), c.mediumType != TYMED_HGLOBAL);
  } else {
    EXPECT_EQ(medium.tymed, TYMED_NULL);
    EXPECT_EQ(medium.stream, nullptr);
  }
  // Runs after refusals as well, so it must cope with a medium of type TYMED_NULL.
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
  EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
  // The arguments are valid here: SetData is refused because the object only gives data out, not
  // because of a null.
  EXPECT_EQ(data->SetData(&format, &medium, true), E_NOTIMPL);
  EXPECT_EQ(data->DAdvise(), OLE_E_ADVISENOTSUPPORTED);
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

// --- counted objects -----------------------------------------------------

TEST(ComObjects, AnswerOnlyForTheirOwnInterfaces) {
  // The table below borrows bare pointers, so the three objects have to stay alive until the loop
  // is done.
  LocalFiles files;
  files.add("a.txt", "alpha");
  Released<QBDataObject> data{new QBDataObject(files.items)};
  Released<QBEnumFORMATETC> formats{new QBEnumFORMATETC};
  Released<QBStream> stream{new QBStream(files.items[0]->fullPath())};
  struct Case {
    ComObject* object;
    InterfaceId iid;
    bool answers;
  } cases[] = {
      {data.object, InterfaceId::Unknown, true},
      {data.object, InterfaceId::DataObject, true},
      {data.object, InterfaceId::Stream, false},
      {formats.object, InterfaceId::EnumFormatEtc, true},
      {formats.object, InterfaceId::DataObject, false},
      {stream.object, InterfaceId::SequentialStream, true},
      {stream.object, InterfaceId::Stream, true},
      {stream.object, InterfaceId::DropSource, false},
  };
  for (const Case& c : cases) {
    ComObject* result = reinterpret_cast<ComObject*>(&files);  // not null
    const HRESULT answer = c.object->QueryInterface(c.iid, &result);
    EXPECT_EQ(answer, c.answers ? S_OK : E_NOINTERFACE) << static_cast<int>(c.iid);
    // A refused query must overwrite the caller's pointer with null, and an accepted one returns
    // the same object.
    EXPECT_EQ(result, c.answers ? c.object : nullptr);
    if (c.answers) {
      // This gives back the reference taken by the query. Without it the later cases for the same
      // object would see a higher count.
      EXPECT_EQ(c.object->Release(), 1u);  // the query took one reference
    }
  }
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
