/*
 * Checks the conversion of mail header text in both directions, mostly with tables of inputs and
 * exact expected bytes. Encoded words are decoded in place to UTF-8, with malformed input and its
 * log lines covered as well. Below that level, the ISO-2022-JP and Shift-JIS converters and the
 * base64 word writer are tested alone. The last test joins both directions: a file name is turned
 * into its header form and must read back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Language.h"
#include "mail/CodePage.h"
#include "mail/FileNameHeader.h"
#include "mail/HeaderWords.h"
#include "mail/Iso2022Jp.h"
#include "mail/Utf8Decoder.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

struct DecodeCase {
  const char* name;
  std::string value;
  std::string decoded;
};

const DecodeCase decodeCases[] = {
    {"no word", "Re: plain text", "Re: plain text"},
    {"empty", "", ""},
    {"B iso-2022-jp", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "日本語"},
    {"B shift_jis", "=?shift_jis?B?k/qWe4zq?=", "日本語"},
    {"B utf-8", "=?utf-8?B?5pel5pys6Kqe?=", "日本語"},
    {"b lower case", "=?UTF-8?b?5pel5pys6Kqe?=", "日本語"},
    {"B us-ascii", "=?us-ascii?B?aGVsbG8=?=", "hello"},
    {"Q utf-8", "=?utf-8?Q?caf=C3=A9_au_lait?=", "café au lait"},
    {"q lower-case hex", "=?utf-8?q?caf=c3=a9?=", "café"},
    {"Q iso-2022-jp", "=?iso-2022-jp?Q?=1B$BF|K\\8l=1B(B?=", "日本語"},
    {"Q us-ascii", "=?us-ascii?Q?a_b=3Dc?=", "a b=c"},
    {"Q keeps a dangling =", "=?us-ascii?Q?a=?=", "a="},
    {"utf-8 word in ISO-2022-JP", "=?UTF-8?B?GyRCRnxLXDhsGyhC?=", "日本語"},
    {"four-byte utf-8", "=?utf-8?B?8J+YgA==?=", "😀"},
    {"adjacent words, blank", "=?utf-8?B?5pel?= =?utf-8?B?5pys?=", "日本"},
    {"adjacent words, folded", "=?utf-8?B?5pel?=\r\n\t=?utf-8?B?5pys?=", "日本"},
    {"text between words", "=?utf-8?B?5pel?= and =?utf-8?B?5pys?=", "日 and 本"},
    {"blank before first word", "Re: =?utf-8?B?5pel?= x", "Re: 日 x"},
    {"empty word",
     "a =?utf-8?B?"
     "?= b",
     "a  b"},
    {"raw Shift-JIS outside words", "\x93\xFA =?utf-8?B?5pys?=", "日 本"},
    {"raw UTF-8 outside words", "日 =?utf-8?B?5pys?=", "日 本"},
    // Any charset iconv knows is converted; an unknown one is read as Shift-JIS.
    {"Q iso-8859-1", "=?ISO-8859-1?Q?Gr=FC=DFe?=", "Grüße"},
    {"B iso-8859-15 euro", "=?iso-8859-15?B?pA==?=", "€"},
    {"Q windows-1252", "=?windows-1252?Q?=93quoted=94?=", "\u201Cquoted\u201D"},
    {"B euc-jp", "=?EUC-JP?B?xvzL3Ljs?=", "日本語"},
    {"B gb2312", "=?gb2312?B?1tDOxA==?=", "中文"},
    {"B big5", "=?big5?B?pKSk5Q==?=", "中文"},
    {"B koi8-r", "=?koi8-r?B?8NLJ18XU?=", "Привет"},
    {"utf-8 with a language", "=?utf-8*ja?B?5pel?=", "日"},
    {"latin-1 with a language", "=?iso-8859-1*de?Q?=FC?=", "ü"},
    {"unknown charset read as Shift-JIS", "=?x-unknown?B?k/o=?=", "日"},
    {"iconv option is no charset", "=?utf-8//TRANSLIT?B?k/o=?=", "日"},
    {"invalid in its charset", "=?euc-jp?Q?=FFa?=", "?a"},
    {"zero byte becomes _", "=?us-ascii?Q?a=00b?=c", "a_bc"},
    {"zero byte in a utf-8 name", "=?UTF-8?Q?a=00b.txt?=", "a_b.txt"},
    // Malformed candidates end the decoding; everything from there stays.
    {"unknown encoding", "=?utf-8?X?abc?= =?utf-8?B?5pel?=", "=?utf-8?X?abc?= =?utf-8?B?5pel?="},
    {"two-letter encoding", "=?utf-8?BB?5pel?=", "=?utf-8?BB?5pel?="},
    {"no end", "=?utf-8?B?5pel", "=?utf-8?B?5pel"},
    {"no encoding", "=?utf-8", "=?utf-8"},
    {"malformed after a word", "=?utf-8?B?5pel?= x =?bad", "日 x =?bad"},
    // Broken content gives a short or empty result, never garbage.
    {"not base64 at all", "=?utf-8?B?!!!*?=", ""},
    {"cut-off base64", "=?utf-8?B?5p?=", ""},
    {"stray continuation byte", "=?utf-8?Q?a=80b?=", "ab"},
    {"lead byte then ASCII", "=?utf-8?Q?a=C3bc?=", "ac"},
    {"overlong slash", "=?utf-8?Q?=C0=AFx?=", "?x"},
    {"surrogate", "=?utf-8?Q?=ED=A0=80?=", "?"},
    {"beyond U+10FFFF", "=?utf-8?Q?=F4=90=80=80?=", "?"},
    {"invalid Shift-JIS", "=?shift_jis?Q?=FFa?=", "?a"},
    {"ISO-2022-JP cut in a pair", "=?iso-2022-jp?Q?=1B$BF?=", "F"},
};

TEST(HeaderWords, DecodesToValidUtf8) {
  test::CapturingLog log;
  for (const auto& c : decodeCases) {
    SCOPED_TRACE(c.name);
    // Decoding works in place and the table is const, so each case gets a copy.
    std::string value = c.value;
    decodeHeaderWords(value);
    EXPECT_EQ(value, c.decoded);
    // Checked apart from the comparison, so that a wrong expected string in the table cannot let
    // invalid UTF-8 pass.
    EXPECT_TRUE(isValidUtf8(value));
  }
}

TEST(HeaderWords, AnUnknownCharsetIsLoggedOnce) {
  uiEnglish = true;
  test::CapturingLog log;
  for (int i = 0; i < 3; ++i) {
    // Two words in three rounds meet the charset six times, yet one line is expected. No other
    // test here uses this name, so none of them can have used up its message. The bytes 93 FA are
    // read as Shift-JIS, and the blank between the words disappears.
    std::string value = "=?x-logged-once?B?k/o=?= =?x-logged-once?Q?a?=";
    decodeHeaderWords(value);
    EXPECT_EQ(value, "日a");
  }
  EXPECT_EQ(occurrences(log.fileText(), "Unknown character set x-logged-once"), 1u)
      << log.fileText();
}

TEST(HeaderWords, InvalidUtf8IsLoggedOncePerByte) {
  uiEnglish = true;
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"=?utf-8?Q?a=80b?=", "[WARNING] Invalid first byte of UTF-8 0x80"},
      {"=?utf-8?Q?a=C3bc?=", "[WARNING] Invalid following byte of UTF-8 0x62"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A new log for each case, so the count covers this value alone. 0x62 in the second line is
    // the "b" that stands where C3 needs a following byte.
    test::CapturingLog log;
    std::string value = c.value;
    decodeHeaderWords(value);
    EXPECT_EQ(occurrences(log.fileText(), c.line), 1u) << log.fileText();
  }
}

TEST(HeaderWords, Iso2022JpToShiftJis) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The pair "F|" is 46 7C in JIS and 93 FA in Shift-JIS. Both $B and $@ switch to two-byte mode,
  // and both (B and (J switch back. A literal is split after \xFA where a "b" follows, because the
  // hex escape would otherwise take in that letter.
  const Case cases[] = {
      {"abc", "abc"},
      {"\x1B$BF|K\\8l\x1B(B", "\x93\xFA\x96\x7B\x8C\xEA"},
      {"a\x1B$@F|\x1B(Jb",
       "a\x93\xFA"
       "b"},
      {"\x1B$BF|", "\x93\xFA"},  // no return to ASCII
      {"\x1B$BF", "F"},          // a lone byte at the end stays
      {"\x1B(Ia", "\x1B(Ia"},    // unknown escapes are copied
      {"\x1B$", "\x1B$"},        // cut-off escape
      {"\x93\xFA", "\x93\xFA"},  // Shift-JIS passes unchanged
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    iso2022JpToShiftJis(text);
    EXPECT_EQ(text, c.out);
  }
}

struct EncodeCase {
  const char* name;
  std::string shiftJis;
  std::string iso2022Jp;
  bool usedTwoByte;
};

// Half-width katakana become two-byte characters one by one, so B6 DE gives two pairs and the
// voiced mark is not merged into the letter. In the dropped lead byte case the switch to two-byte
// mode is already written when 93 arrives; finish() discards the byte but still switches back, and
// usedTwoByte stays true.
const EncodeCase encodeCases[] = {
    {"ASCII", "abc.txt", "abc.txt", false},
    {"one kanji", "\x93\xFA", "\x1B$BF|\x1B(B", true},
    {"mixed",
     "a\x93\xFA"
     "b",
     "a\x1B$BF|\x1B(Bb", true},
    {"half-width katakana", "\xB1\xB2\xB3", "\x1B$B%\"%$%&\x1B(B", true},
    {"voiced mark stays apart", "\xB6\xDE", "\x1B$B%+!+\x1B(B", true},
    {"held lead byte dropped", "a\x93", "a\x1B$B\x1B(B", true},
    {"vendor row becomes geta", "\xFB\xFC", "\x1B$B\".\x1B(B", true},
};

TEST(Iso2022Jp, EncodesShiftJis) {
  for (const auto& c : encodeCases) {
    SCOPED_TRACE(c.name);
    std::string out;
    Iso2022JpEncoder encoder(out);
    for (const char byte : c.shiftJis) {
      // The cast matters where char is signed: 0x93 would otherwise arrive as a negative number.
      encoder.put(static_cast<unsigned char>(byte));
    }
    // Needed before the comparison, as it writes the closing return to ASCII and settles a lead
    // byte still held.
    encoder.finish();
    EXPECT_EQ(out, c.iso2022Jp);
    EXPECT_EQ(encoder.usedTwoByte(), c.usedTwoByte);
  }
}

TEST(Iso2022Jp, RoundTripsJapaneseAndWidensHalfWidthKatakana) {
  struct Case {
    std::string utf8;
    std::string back;
  };
  const Case cases[] = {
      {"日本語のファイル名・テスト①Ⅱ〒", "日本語のファイル名・テスト①Ⅱ〒"},
      {"read me.txt", "read me.txt"},
      {"｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝﾞﾟ",
       "。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘ"
       "ホ"
       "マミムメモヤユヨラリルレロワン゛゜"},
      {"é.txt", "?.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    bool usedTwoByte = false;
    std::string text = utf8ToIso2022Jp(c.utf8, usedTwoByte);
    // Compared with the expected result, not the input: "é.txt" is not ASCII, but its é turns into
    // "?", so no two-byte character is written.
    EXPECT_EQ(usedTwoByte, containsNonAscii(c.back));
    for (const char byte : text) {
      // The encoded text must be 7-bit throughout, the Japanese parts included.
      EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
    }
    iso2022JpToShiftJis(text);
    EXPECT_EQ(shiftJisToUtf8(text), c.back);
  }
}

TEST(HeaderWordWriter, WritesOneUnfoldedWord) {
  struct Case {
    std::string bytes;
    std::string word;
  };
  // Lengths 0 to 4 cover each base64 ending: one byte left over gives "==", two give "=", and a
  // full group of three gives no padding.
  const Case cases[] = {
      {"",
       "=?cs?B?"
       "?="},
      {"a", "=?cs?B?YQ==?="},
      {"ab", "=?cs?B?YWI=?="},
      {"abc", "=?cs?B?YWJj?="},
      {"abcd", "=?cs?B?YWJjZA==?="},
  };
  for (const auto& c : cases) {
    // Starting with text already in place shows that the writer appends and keeps what stands
    // before the word.
    std::string word = "X: ";
    HeaderWordWriter writer;
    writer.begin(word, "cs");
    for (const char byte : c.bytes) {
      writer.put(static_cast<unsigned char>(byte));
    }
    writer.end();
    EXPECT_EQ(word, "X: " + c.word);
  }
}

// The label decides which check applies, not an empty headerForm: the case of the empty name has
// an empty headerForm and no label, and is compared exactly.
struct FileNameCase {
  const char* name;
  std::string fileName;
  std::string headerForm;  // empty: a word of the given label
  const char* label;
};

std::string repeated(const std::string& part, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) {
    result += part;
  }
  return result;
}

// Words labelled iso-2022-jp carry Shift-JIS bytes here: "k/qW" is 93 FA 96. Names that would not
// survive that code page unchanged go out as UTF-8. ASCII names stay bare unless a line break, a
// blank at either end or the look of an encoded word would change them on the way. The 300 kanji
// make 600 bytes and so 800 base64 characters in a single word.
const FileNameCase fileNameCases[] = {
    {"ASCII", "a.txt", "a.txt", nullptr},
    {"empty", "", "", nullptr},
    {"inner blanks", "my file (2).txt", "my file (2).txt", nullptr},
    {"Japanese", "日本語.txt", "=?iso-2022-jp?B?k/qWe4zqLnR4dA==?=", nullptr},
    {"half-width katakana kept", "ｱｲｳ.txt", "=?iso-2022-jp?B?sbKzLnR4dA==?=", nullptr},
    {"not in code page 932", "café.txt", "=?UTF-8?B?Y2Fmw6kudHh0?=", nullptr},
    {"emoji", "😀.txt", "", "=?UTF-8?B?"},
    {"yen sign would become a backslash", "¥100.txt", "", "=?UTF-8?B?"},
    {"wave dash would change", "〜.txt", "", "=?UTF-8?B?"},
    {"long name stays one word", repeated("日", 300), "", "=?iso-2022-jp?B?"},
    {"line break", "a\r\nBcc: x", "=?iso-2022-jp?B?YQ0KQmNjOiB4?=", nullptr},
    {"leading blank", " a.txt", "", "=?iso-2022-jp?B?"},
    {"trailing blank", "a.txt ", "", "=?iso-2022-jp?B?"},
    {"looks like a word", "=?utf-8?B?5pel?=.txt", "", "=?iso-2022-jp?B?"},
};

TEST(FileNameHeader, WritesAndReadsBackEveryName) {
  for (const auto& c : fileNameCases) {
    SCOPED_TRACE(c.name);
    const std::string form = fileNameHeaderForm(c.fileName);
    if (c.label == nullptr) {
      EXPECT_EQ(form, c.headerForm);
    } else {
      EXPECT_EQ(form.rfind(c.label, 0), 0u) << form;
      // A blank or line break inside would mean that the name was split into several words or
      // folded.
      EXPECT_EQ(form.find_first_of(" \t\r\n"), std::string::npos) << form;
      EXPECT_EQ(form.substr(form.size() - 2), "?=");
    }
    // Applies to every row, so a change to the written form must keep the reader in step.
    EXPECT_EQ(fileNameFromHeaderForm(form), c.fileName);
  }
}

}  // namespace
}  // namespace qb
