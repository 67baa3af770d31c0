/*
 * Composes stored-file mails and reads them back, to hold the writer and the reader to one format.
 * composeMail puts a file on disk, runs composeStoredFileMail over it and returns the mail as
 * text; readMail cuts such a text into lines and feeds them to the header reader and the body
 * reader. Mails built by hand, as windowsMail does, take the place of another writer, and altered
 * mails show how faults are reported. A body passes through optional compression, optional
 * encryption and then base64 on the way out, and through the reverse on the way in.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "MailTestData.h"
#include "core/Sha256.h"
#include "core/StringFormat.h"
#include "core/TreeSha256.h"
#include "folder/Crypt.h"
#include "folder/FolderDocument.h"
#include "mail/FolderSignature.h"
#include "mail/HeaderWords.h"
#include "mail/MailItem.h"
#include "mail/ParallelDeflate.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"
#include "support/CapturingLog.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::base64Lines;
using test::compressibleBytes;
using test::randomBytes;

// Keeps the composed mail in memory. The bytes of a write are copied at once, since a string_view
// does not own them.
class StringSink : public MailSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// A line keeps its line end, which the readers need to tell a whole line from a cut one. A last
// line without a newline comes out as it is, and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& mail) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < mail.size()) {
    size_t end = mail.find('\n', start);
    end = end == std::string::npos ? mail.size() : end + 1;
    lines.push_back(mail.substr(start, end - start));
    start = end;
  }
  return lines;
}

struct ReadResult {
  StoredFileHeaders headers;
  std::string data;
  bool bodyFound = false;
  bool damaged = false;
  BodyFault fault = BodyFault::None;
};

// Reads a mail as the download does: every line to the body rules, the top
// block to the header reader too.
ReadResult readMail(const std::string& mail, const std::string& passPhrase,
                    size_t batchBytes = 64 * 1024,
                    std::uint64_t ceiling = StoredFileBodyReader::defaultCeiling,
                    const std::string& folderKey = {}) {
  ReadResult result;
  StoredFileHeaderReader headers;
  StoredFileBodyReader body(passPhrase, batchBytes, ceiling, folderKey);
  for (const std::string& line : splitLines(mail)) {
    // The header reader gets the body lines too and must not take fields from them. Its return
    // value, which would allow an early stop, is not used here.
    headers.feedLine(line);
    result.data += body.feedLine(line);
  }
  // finish gives out what is still held back from the last batch, so the flags and the fault are
  // read only after it.
  result.data += body.finish();
  result.headers = headers.headers();
  result.bodyFound = body.bodyFound();
  result.damaged = body.damaged();
  result.fault = body.fault();
  // A fault text must exist exactly when there is a fault, which is checked for each mail that
  // passes through this helper.
  EXPECT_EQ(body.faultText().empty(), result.fault == BodyFault::None);
  return result;
}

std::string composeMail(const test::ScratchDir& dir, const std::string& name,
                        const std::string& content, const StoredFileSettings& settings) {
  test::writeFileBytes(dir / name, content);
  auto file = makeMail<MailFile>(dir.path().string(), name);
  // Otherwise the item would remove its local copy when the last reference goes, at the end of
  // this function, while the Python check still reads the file afterwards.
  file->deleteLocalOnRelease = false;
  StringSink sink;
  EXPECT_TRUE(composeStoredFileMail(sink, *file, settings));
  // Composing also records on the item whether the mail was encrypted.
  EXPECT_EQ(file->encrypted, settings.encrypt);
  return sink.text;
}

TEST(StoredFileMail, BoundaryForm) {
  // The first number is padded to four digits, the second becomes five letters in base 52 with the
  // lowest digit first, and the third follows in decimal. 54 is 1 * 52 + 2, hence C, then B, then
  // three A's for the zeros.
  EXPECT_EQ(makeBoundary(7, 54, 5), "MULTIPART_BOUNDARY-0007CBAAA5");
  // The product, 372892416, has zeros in its four low places and 51 in the fifth. 51 is the last
  // letter of A-Z followed by a-z, hence AAAAz.
  EXPECT_EQ(makeBoundary(999, 52ull * 52 * 52 * 52 * 51, 4294967295u),
            "MULTIPART_BOUNDARY-0999AAAAz4294967295");
  EXPECT_TRUE(
      std::regex_match(makeBoundary(), std::regex("MULTIPART_BOUNDARY-\\d{4}[A-Za-z]{5}\\d+")));
}

TEST(StoredFileMail, InlineFormOfASmallAsciiFile) {
  test::ScratchDir dir;
  StoredFileSettings settings;
  settings.mailAddress = "me@example.com";
  settings.userName = "me@example.com";
  settings.pop3Server = "pop.example.com";
  const std::string mail = composeMail(dir, "a.txt", "0123456789", settings);
  // regex_match must cover the whole mail, so the pattern also fixes the order of the headers and
  // rules out an extra one. What varies from run to run, such as the times and the letters of the
  // Message-ID, is left open.
  const std::regex form(
      "Subject: Quillbox file - a\\.txt\r\n"
      "From: me@example\\.com\r\nTo: me@example\\.com\r\n"
      "Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}\r\n"
      "Message-ID: <\\d{8}\\.\\d{6}\\.[A-Za-z0-9]{12}@me\\.example\\.com\\.pop\\.example\\.com>\r\n"
      "X-Mailer: Quillbox \\[1\\.3\\.0\\]\r\n"
      "X-QB-Filename: a\\.txt\r\nX-QB-Filesize: 10\r\n"
      "X-QB-LastUpdate: [A-Z][a-z]{2}, [^\r]*\r\n"
      "Mime-Version: 1\\.0\r\n"
      "Content-Type: application/octet-stream; name=\"a\\.txt\\.mailfile\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "MDEyMzQ1Njc4OQ==\r\n");
  EXPECT_TRUE(std::regex_match(mail, form)) << mail;
}

TEST(StoredFileMail, AttachmentFormNamesTheFileTwice) {
  test::ScratchDir dir;
  StoredFileSettings settings;
  settings.sendAsAttachment = true;
  const std::string ascii = composeMail(dir, "a.txt", "0123456789", settings);
  // The match holds iterators into ascii and no copies, so ascii must outlive it. The string b
  // below takes its own copy of the captured boundary.
  const std::smatch boundary = [&] {
    std::smatch match;
    std::regex_search(ascii, match, std::regex("\r\n  boundary=\"([^\"]+)\"\r\n"));
    return match;
  }();
  ASSERT_FALSE(boundary.empty());
  const std::string b = boundary[1];
  EXPECT_NE(ascii.find("\r\nContent-Type: multipart/mixed;\r\n  boundary=\"" + b +
                       "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + b +
                       "\r\nContent-Type: text/plain; charset=\"us-ascii\"\r\n"
                       "Content-Transfer-Encoding: 7bit\r\n\r\nQuillbox file - a.txt\r\n\r\n--" +
                       b +
                       "\r\nContent-Disposition: attachment; filename=\"a.txt.mailfile\"\r\n"
                       "Content-Type: application/octet-stream; name=\"a.txt.mailfile\"\r\n"),
            std::string::npos);
  // The mail ends right after the closing boundary without a line end, while the attachment mails
  // of windowsMail have one there. The reader has to take both.
  EXPECT_TRUE(ascii.ends_with("MDEyMzQ1Njc4OQ==\r\n--" + b + "--"));

  const std::string japanese = composeMail(dir, "日本語.txt", "x", settings);
  // The text part names the file in ISO-2022-JP with its escape sequences, while Subject and
  // X-QB-Filename below carry one and the same encoded word.
  EXPECT_NE(japanese.find("charset=\"iso-2022-jp\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                          "Quillbox file - \x1b$BF|K\\8l\x1b(B.txt\r\n"),
            std::string::npos);
  const std::string word = "=?iso-2022-jp?B?k/qWe4zqLnR4dA==?=";
  EXPECT_NE(japanese.find("Subject: Quillbox file - " + word + "\r\n"), std::string::npos);
  EXPECT_NE(japanese.find("X-QB-Filename: " + word + "\r\n"), std::string::npos);
  // Mail clients read the name from the RFC 2231 form alone.
  const std::string percent = "%E6%97%A5%E6%9C%AC%E8%AA%9E.txt.mailfile";
  EXPECT_NE(japanese.find("Content-Disposition: attachment;\r\n filename*=UTF-8''" + percent +
                          "\r\nContent-Type: application/octet-stream;\r\n name*=UTF-8''" +
                          percent + "\r\nContent-Transfer-Encoding: base64\r\n"),
            std::string::npos)
      << japanese;
  // The searched text is also the tail of filename=", so this rules out the quoted form in both
  // part headers.
  EXPECT_EQ(japanese.find("name=\""), std::string::npos);
}

// Words and numbers with some randomness, which deflate makes about half as
// long.
std::string wordText(size_t size, unsigned seed) {
  // The caller gives the seed, so the same size and seed give the same text again. The digests in
  // the fixture of FilePartsKeepTheirBytesWhateverTheReadBlocks were made from these words and
  // would no longer match after a change to the recipe.
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += "w" + std::to_string(random() % 3000) + (random() % 8 == 0 ? "\n" : " ");
  }
  // The loop may overshoot by part of a word, and the cut brings the text to the exact size. A
  // size of 0 gives an empty text.
  text.resize(size);
  return text;
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success and stores the digest's length, 32 bytes for SHA-256, so the
  // result has 64 hex digits.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += formatString("%02x", digest[i]);
  }
  return hex;
}

TEST(StoredFileMail, StepsThatRunAreNamedInTheHeaders) {
  test::ScratchDir dir;
  // Bit 0 of steps asks for compression and bit 1 for encryption, so 0 to 3 cover the four
  // combinations, each of them in both mail forms.
  for (int steps = 0; steps < 4; ++steps) {
    for (bool attachment : {false, true}) {
      SCOPED_TRACE(testing::Message() << "steps " << steps << " attachment " << attachment);
      StoredFileSettings settings;
      settings.sendAsAttachment = attachment;
      settings.compress = (steps & 1) != 0;
      settings.encrypt = (steps & 2) != 0;
      // The pass phrase is set in every round, which shows that it does not switch encryption on
      // by itself: without the encrypt flag the mail must have no X-QB-Crypt.
      settings.passPhrase = "phrase";
      const std::string data = compressibleBytes(30000);
      const std::string mail = composeMail(dir, "f.bin", data, settings);
      EXPECT_EQ(mail.find("X-QB-Crypt: RC4-56\r\n") != std::string::npos, settings.encrypt);
      EXPECT_EQ(mail.find("X-QB-Compress: zlib\r\n") != std::string::npos, settings.compress);
      const ReadResult read = readMail(mail, "phrase");
      EXPECT_TRUE(read.headers.isStoredFile);
      // The declared size is that of the file, not that of the compressed or encrypted body.
      EXPECT_EQ(read.headers.fileSize, 30000);
      EXPECT_EQ(read.headers.encrypted, settings.encrypt);
      EXPECT_TRUE(read.bodyFound);
      EXPECT_FALSE(read.damaged);
      EXPECT_EQ(read.data, data);
      EXPECT_EQ(readMail(mail, "phrase", 0).data, data);  // line by line
    }
  }
}

struct PaysCase {
  const char* label;
  std::string data;
  bool encrypt;
  bool compressed;  // what the mail must carry
};

void PrintTo(const PaysCase& c, std::ostream* os) { *os << c.label; }

class CompressionThatPays : public testing::TestWithParam<PaysCase> {};

// With compression asked for, a file whose first 64 KiB do not get at least
// 1/32 smaller under deflate goes as a plain stored file: no X-QB-Compress,
// the same body as without compression.
TEST_P(CompressionThatPays, DecidesByTheFirstBlock) {
  const PaysCase& c = GetParam();
  test::ScratchDir dir;
  StoredFileSettings settings;
  settings.compress = true;
  settings.encrypt = c.encrypt;
  settings.passPhrase = "phrase";
  const std::string mail = composeMail(dir, "f.bin", c.data, settings);
  EXPECT_EQ(mail.find("X-QB-Compress") != std::string::npos, c.compressed);
  const ReadResult read = readMail(mail, "phrase");
  EXPECT_FALSE(read.damaged);
  // Comparing inside EXPECT_TRUE keeps a failure from printing up to 300000 bytes of data.
  EXPECT_TRUE(read.data == c.data);
  // An encrypted body cannot be compared with plain base64. For the other uncompressed mails the
  // end of the text is fixed: the blank line follows the encoding header at once, which leaves no
  // room for another part header.
  if (!c.compressed && !c.encrypt) {
    const std::string body = "base64\r\n\r\n" + base64Lines(c.data) + "\r\n";
    EXPECT_EQ(mail.substr(mail.size() - body.size()), body);
  }
}

// The mixed cases show that later blocks have no say: 70000 random bytes fill the first 65536, so
// the 200000 compressible ones behind them change nothing, and the opposite order is compressed
// although most of it is random. A full first block has to shrink by at least 65536 / 32 = 2048
// bytes.
INSTANTIATE_TEST_SUITE_P(
    StoredFileMail, CompressionThatPays,
    testing::Values(PaysCase{"random", randomBytes(300000, 4), false, false},
                    PaysCase{"random_encrypted", randomBytes(100000, 5), true, false},
                    PaysCase{"empty", "", false, false},
                    PaysCase{"tiny_text", "hello\n", false, false},
                    PaysCase{"random_then_text", randomBytes(70000, 6) + compressibleBytes(200000),
                             false, false},
                    PaysCase{"text", compressibleBytes(300000), false, true},
                    PaysCase{"text_encrypted", compressibleBytes(5000), true, true},
                    PaysCase{"text_then_random", compressibleBytes(70000) + randomBytes(200000, 7),
                             false, true}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// Mails whose body was deflated on several threads, read by Python's email
// package and zlib: the same bytes come back.
TEST(StoredFileMail, ParallelDeflateMailsInflateWithPython) {
  test::ScratchDir dir;
  // A machine without python3, or without one of these modules, skips the test instead of failing
  // it.
  if (test::runChild({"python3", "-c", "import email, zlib"}).status != 0) {
    GTEST_SKIP() << "python3 is not available";
  }
  struct Case {
    bool attachment;
    bool encrypt;
    size_t size;
  };
  for (const Case& c : {Case{false, false, 1300000}, Case{true, true, 300000}}) {
    SCOPED_TRACE(c.size);
    StoredFileSettings settings;
    settings.sendAsAttachment = c.attachment;
    settings.compress = true;
    settings.encrypt = c.encrypt;
    settings.passPhrase = "phrase";
    settings.deflateThreads = 4;
    settings.mailAddress = "me@example.com";
    settings.userName = "me";
    settings.pop3Server = "pop.example.com";
    const std::string data = wordText(c.size, 11);
    test::writeFileBytes(dir / "file.txt", data);
    test::writeFileBytes(dir / "mail.eml", composeMail(dir, "file.txt", data, settings));
    // The script is told how many sync flushes go with this mail, the size divided by chunkSize
    // and rounded down, and then gets the mail, the original file and the file's name.
    std::vector<std::string> check{"python3",
                                   QB_SOURCE_DIR "/tests/mail/check_mime.py",
                                   "--sync-flushes",
                                   std::to_string(c.size / ParallelDeflate::chunkSize),
                                   (dir / "mail.eml").string(),
                                   (dir / "file.txt").string(),
                                   "file.txt"};
    // The pass phrase is an extra last argument, given for the encrypted mail alone.
    if (c.encrypt) {
      check.push_back(settings.passPhrase);
    }
    const test::ChildResult checked = test::runChild(check);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }
}

TEST(StoredFileMail, UnreadableLocalFileFailsTheBody) {
  test::CapturingLog log;
  test::ScratchDir dir;
  // On POSIX systems a directory can be opened for reading but its bytes cannot be read, so this
  // failure comes from the read, as the log line shows. The missing file further down cannot even
  // be opened.
  std::filesystem::create_directory(dir / "folder");
  auto file = makeMail<MailFile>(dir.path().string(), "folder");
  file->deleteLocalOnRelease = false;
  StringSink sink;
  EXPECT_FALSE(composeStoredFileMail(sink, *file, StoredFileSettings{}));
  EXPECT_NE(log.fileText().find("Failed to read from file"), std::string::npos);
  auto missing = makeMail<MailFile>(dir.path().string(), "missing");
  EXPECT_FALSE(composeStoredFileMail(sink, *missing, StoredFileSettings{}));
}

TEST(StoredFileMail, ASignedFileThatChangesBetweenItsTwoReadsIsNotSent) {
  // The digest in the headers comes from one read of the file, the body from
  // a second one: a change between them must not give a mail whose tag
  // names other bytes than it carries.
  test::CapturingLog log;
  test::ScratchDir dir;
  const std::string content = randomBytes(300000, 11);
  test::writeFileBytes(dir / "doc.bin", content);
  // Changes the file at the first write it receives. The headers carry the digest, so the first
  // read is over by then, and the body is read from other bytes than the digest names.
  struct ChangingSink : MailSink {
    void write(std::string_view bytes) override {
      if (!changed) {
        std::string other = content;
        // One flipped bit in the middle leaves the length as it was, so a comparison of sizes
        // would miss the change.
        other[other.size() / 2] ^= 1;
        test::writeFileBytes(path, other);
        changed = true;
      }
      text.append(bytes);
    }
    std::filesystem::path path;
    std::string content;
    bool changed = false;
    std::string text;
  } sink;
  sink.path = dir / "doc.bin";
  sink.content = content;
  StoredFileSettings settings;
  // The folder key makes this a signed mail, the kind that carries a content digest.
  settings.folderKey = FolderDocument::newFolderKey();
  auto file = makeMail<MailFile>(dir.path().string(), "doc.bin");
  file->deleteLocalOnRelease = false;
  EXPECT_FALSE(composeStoredFileMail(sink, *file, settings));
  EXPECT_TRUE(sink.changed);
  EXPECT_NE(log.fileText().find("doc.bin changed while it was being sent"), std::string::npos);
}

// A signed mail's X-QB-Content-Digest in the tree form uploads write now, or
// in the first form of earlier uploads: the download checks the bytes by
// the form the field names, and other bytes under either fail it.
TEST(StoredFileMail, ADownloadChecksTheBytesByEitherDigestForm) {
  test::ScratchDir dir;
  StoredFileSettings settings;
  settings.folderKey = FolderDocument::newFolderKey();
  // Two full leaves and a third of 1000 bytes, so the tree form has several leaves to combine and
  // a partial one at the end.
  const std::string content = randomBytes(2 * treeLeafBytes + 1000, 21);
  const std::string mail = composeMail(dir, "a.bin", content, settings);
  // The name, size and key are those of the first mail and only the content differs, so this body
  // can go under the first mail's headers without a conflict in the declared size.
  const std::string other = composeMail(dir, "a.bin", randomBytes(content.size(), 22), settings);
  const auto top = [](const std::string& text) { return text.substr(0, text.find("\r\n\r\n")); };
  const auto body = [](const std::string& text) { return text.substr(text.find("\r\n\r\n")); };
  // Finds a header's value as offset and length. The 4 counts the line end before the name plus
  // the colon and blank after it. The header must be present and must not be the first line of the
  // block, since the search starts with a line end.
  const auto field = [](const std::string& block, const std::string& name) {
    const size_t at = block.find("\r\n" + name + ": ") + 4 + name.size();
    return std::pair(at, block.find("\r\n", at) - at);
  };
  // The first form, as an earlier upload signed the same file.
  std::string firstForm = top(mail);
  {
    Sha256 whole;
    whole.update(content);
    const auto [digestAt, digestLength] = field(firstForm, "X-QB-Content-Digest");
    firstForm.replace(digestAt, digestLength,
                      contentDigestOf(settings.folderKey, whole.hexDigest()));
    // The tag covers the header fields, so the digest is replaced first and the fields are read
    // again before the tag is made. The tag's position is looked up only after that, as the new
    // digest may have another length.
    StoredFileHeaders fields = readMail(firstForm + "\r\n\r\n", "").headers;
    const auto [tagAt, tagLength] = field(firstForm, "X-QB-Tag");
    firstForm.replace(tagAt, tagLength, tagOf(settings.folderKey, fields));
  }
  ASSERT_TRUE(isTreeContentDigest(readMail(mail, "").headers.contentDigest));
  ASSERT_FALSE(isTreeContentDigest(readMail(firstForm + body(mail), "").headers.contentDigest));
  const struct {
    std::string top;
    std::string body;
    BodyFault fault;
  } cases[] = {{top(mail), body(mail), BodyFault::None},
               {top(mail), body(other), BodyFault::ContentMismatch},
               {firstForm, body(mail), BodyFault::None},
               {firstForm, body(other), BodyFault::ContentMismatch}};
  for (const auto& c : cases) {
    const ReadResult read = readMail(c.top + c.body, "", 64 * 1024,
                                     StoredFileBodyReader::defaultCeiling, settings.folderKey);
    // In all four cases the tag fits the headers, so the origin is Own even above the other mail's
    // body. The tag alone does not vouch for the bytes; the content digest does.
    EXPECT_EQ(storedFileOrigin(read.headers, settings.folderKey, false), FileOrigin::Own);
    EXPECT_EQ(read.fault, c.fault) << c.top;
    if (c.fault == BodyFault::None) {
      EXPECT_EQ(read.data, content);
    }
  }
}

// The fixture holds the SHA-256 of file parts (from the part's Content-Type
// line to the end of the mail) composed while the file was read 4096 bytes
// at a time: reading in other blocks must give the same bytes.
TEST(StoredFileMail, FilePartsKeepTheirBytesWhateverTheReadBlocks) {
  std::map<std::string, std::string> expected;
  std::istringstream fixture(test::readFileBytes(test::testDataPath("stored-file-parts.sha256")));
  for (std::string line; std::getline(fixture, line);) {
    if (!line.empty() && line[0] != '#') {
      // A label such as "zlib 4096" holds a blank of its own, so the digest starts after the last
      // blank of the line.
      const size_t digest = line.rfind(' ');
      expected[line.substr(0, digest)] = line.substr(digest + 1);
    }
  }
  test::ScratchDir dir;
  // The order follows the bits of steps: 1 is compression, 2 is encryption and 3 is both.
  const char* modes[] = {"plain", "zlib", "rc4", "zlib+rc4"};
  for (int steps = 0; steps < 4; ++steps) {
    StoredFileSettings settings;
    settings.compress = (steps & 1) != 0;
    settings.encrypt = (steps & 2) != 0;
    settings.passPhrase = "fixture phrase";
    // The sizes lie on and beside 4096 and 65536, where a reading block may end, with an empty
    // file, a single byte and a longer odd length around them.
    for (size_t size : {0, 1, 4095, 4096, 65535, 65536, 65537, 200003}) {
      if (settings.compress && size < 4096) {
        continue;  // too short to be worth compressing
      }
      const std::string label = formatString("%s %zu", modes[steps], size);
      SCOPED_TRACE(label);
      const std::string mail = composeMail(dir, "part.bin", wordText(size, 7), settings);
      // The top headers hold times and a Message-ID that differ between runs, so the digest covers
      // only the text from here on. The file's name stands in this part too, which ties the
      // fixture to "part.bin".
      const size_t part = mail.find("Content-Type: application/octet-stream");
      ASSERT_NE(part, std::string::npos);
      // This comes before expected[label], because the map's operator[] would insert an empty
      // digest for a missing label.
      ASSERT_EQ(expected.count(label), 1u) << "not in the fixture";
      EXPECT_EQ(sha256Hex(mail.substr(part)), expected[label]);
    }
  }
}

// A mail laid out the way the Windows program writes it: the name's Shift-JIS
// bytes in a word labelled iso-2022-jp, the boundary form, 74-character lines.
std::string windowsMail(const std::string& data, bool attachment, bool compress,
                        const char* passPhrase) {
  // Compression has to come before encryption, since encrypted bytes look random and deflate could
  // not shrink them. The reader therefore decrypts first and inflates second.
  std::string body = data;
  if (compress) {
    body = test::zlibOf(data, Z_DEFAULT_COMPRESSION);
  }
  if (passPhrase != nullptr) {
    Crypt cipher(passPhrase);
    std::vector<unsigned char> encrypted;
    cipher.encrypt(body.data(), static_cast<int>(body.size()), true, encrypted);
    body.assign(encrypted.begin(), encrypted.end());
  }
  // 表計算ﾃﾞｰﾀ.xls in Shift-JIS: the trail byte of 表 is 0x5C.
  const std::string word =
      "=?iso-2022-jp?B?" + base64Lines("\x95\x5c\x8c\x76\x8e\x5a\xc3\xde\xb0\xc0.xls", 1000) + "?=";
  // X-QB-Crypt belongs to the top block, while X-QB-Compress stands with the headers of the file
  // part further down. X-QB-Filesize is the size of data before either step. The line length of
  // 1000 given for the word above keeps the name from being folded.
  std::string mail = "Subject: Quillbox file - " + word +
                     "\r\nFrom: me@example.com\r\nTo: me@example.com\r\n"
                     "Date: Mon, 12 Dec 2005 10:20:30 +0900\r\n"
                     "Message-ID: <20051212.102030.Ab9@me.example.com.pop.example.com>\r\n"
                     "X-Mailer: Quillbox [1.3.0]\r\nX-QB-Filename: " +
                     word + "\r\nX-QB-Filesize: " + std::to_string(data.size()) +
                     "\r\nX-QB-LastUpdate: Sun, 11 Dec 2005 09:00:00 +0900\r\n" +
                     (passPhrase != nullptr ? "X-QB-Crypt: RC4-56\r\n" : "") +
                     "Mime-Version: 1.0\r\n";
  const std::string boundary = "MULTIPART_BOUNDARY-0007CBAAA51134350430";
  if (attachment) {
    mail += "Content-Type: multipart/mixed;\r\n  boundary=\"" + boundary +
            "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n\r\n--" + boundary +
            "\r\nContent-Type: text/plain; charset=\"iso-2022-jp\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n\r\nQuillbox file - "
            "\x1b$BI=7W;;%G!<%?\x1b(B.xls\r\n\r\n--" +
            boundary + "\r\nContent-Disposition: attachment; filename=\"" + word +
            ".mailfile\"\r\n";
  }
  // In the inline form these lines continue the top block, which no blank line has ended yet. In
  // the attachment form they finish the headers of the part opened above.
  mail += "Content-Type: application/octet-stream; name=\"" + word +
          ".mailfile\"\r\nContent-Transfer-Encoding: base64\r\n" +
          (compress ? "X-QB-Compress: zlib\r\n" : "") + "\r\n" + base64Lines(body) + "\r\n";
  if (attachment) {
    mail += "--" + boundary + "--\r\n";
  }
  return mail;
}

TEST(StoredFileMail, ReadsMailsOfTheWindowsProgram) {
  const std::string data = compressibleBytes(50000) + randomBytes(5000, 9);
  for (int steps = 0; steps < 4; ++steps) {
    for (bool attachment : {false, true}) {
      SCOPED_TRACE(testing::Message() << "steps " << steps << " attachment " << attachment);
      const bool compress = (steps & 1) != 0;
      const char* phrase = (steps & 2) != 0 ? "secret" : nullptr;
      // The reader gets the phrase in each round, so for a mail without X-QB-Crypt it must leave
      // the bytes alone and not decrypt them just because a phrase is there.
      const ReadResult read = readMail(windowsMail(data, attachment, compress, phrase), "secret");
      EXPECT_EQ(read.data, data);
      EXPECT_FALSE(read.damaged);
      EXPECT_EQ(read.headers.encrypted, phrase != nullptr);
      EXPECT_EQ(read.headers.messageId, "<20051212.102030.Ab9@me.example.com.pop.example.com>");
      test::ScratchDir dir;
      auto file = makeMail<MailFile>(dir.path().string());
      file->setEncodedFileName(read.headers.filename);
      EXPECT_EQ(file->fileName(), "表計算ﾃﾞｰﾀ.xls");
      EXPECT_EQ(file->encodedFileName(), read.headers.filename);  // kept as stored
    }
  }
}

// size is -1 where the size header is absent or does not hold a number.
struct HeaderCase {
  const char* label;
  std::string block;
  bool storedFile;
  std::string filename;
  std::int64_t size;
  bool encrypted;
  std::string subject;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class TopHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(TopHeaders, TellStoredFilesAndTheirFields) {
  const HeaderCase& c = GetParam();
  StoredFileHeaderReader reader;
  for (const std::string& line : splitLines(c.block)) {
    // A false result means that no more lines are wanted, so the fields must be complete after an
    // early stop.
    if (!reader.feedLine(line)) {
      break;
    }
  }
  const StoredFileHeaders& headers = reader.headers();
  EXPECT_EQ(headers.isStoredFile, c.storedFile);
  EXPECT_EQ(headers.filename, c.filename);
  EXPECT_EQ(headers.fileSize, c.size);
  EXPECT_EQ(headers.encrypted, c.encrypted);
  EXPECT_EQ(headers.subject, c.subject);
}

// Header names match in either case but the value does not: "rc4-56" leaves the mail unencrypted.
// A folded Subject is joined with one blank, whereas a folded file name is joined with nothing,
// which mends an encoded word that was cut in its middle. A folded line belongs to the header
// right before it, so " y" after Received does not reach the Subject. A bare newline ends a line
// as well as CR LF does.
INSTANTIATE_TEST_SUITE_P(
    Blocks, TopHeaders,
    testing::Values(
        HeaderCase{"lower_case_name", "x-qb-filename: a.txt\r\nx-qb-filesize: 5\r\n\r\n", true,
                   "a.txt", 5, false, ""},
        HeaderCase{"only_in_the_body", "Subject: s\r\n\r\nX-QB-Filename: a.txt\r\n", false, "", -1,
                   false, "s"},
        HeaderCase{"no_size", "X-QB-Filename: a\r\nX-QB-Crypt: RC4-56\r\n\r\n", true, "a", -1, true,
                   ""},
        HeaderCase{"crypt_in_lower_case", "X-QB-Filename: a\r\nX-QB-Crypt: rc4-56\r\n\r\n", true,
                   "a", -1, false, ""},
        HeaderCase{"folded_subject_and_name",
                   "Subject: =?utf-8?B?5pel?=\r\n =?utf-8?B?5pys?=\r\n"
                   "X-QB-Filename: =?utf-8?B?\r\n\t5pel?=\nX-QB-Filesize: 7\n\n",
                   true, "=?utf-8?B?5pel?=", 7, false, "=?utf-8?B?5pel?= =?utf-8?B?5pys?="},
        HeaderCase{"folded_plain_subject", "Subject: 佐藤 花子\r\n  <hanako@example.jp>\r\n\r\n",
                   false, "", -1, false, "佐藤 花子 <hanako@example.jp>"},
        HeaderCase{"later_header_wins", "X-QB-Filename: a\r\nX-QB-Filename: b\r\n\r\n", true, "b",
                   -1, false, ""},
        HeaderCase{"bad_size", "X-QB-Filename: a\r\nX-QB-Filesize: many\r\n\r\n", true, "a", -1,
                   false, ""},
        HeaderCase{"continuation_after_other_header", "Subject: s\r\nReceived: x\r\n y\r\n\r\n",
                   false, "", -1, false, "s"}),
    [](const testing::TestParamInfo<HeaderCase>& testCase) { return testCase.param.label; });

TEST(StoredFileMail, FoldedHeadersUnfoldWithOneBlank) {
  StoredFileHeaderReader reader;
  for (const std::string& line :
       splitLines("From: =?utf-8?B?5L2Q6Jek?= =?utf-8?B?6Iqx5a2Q?=\r\n <hanako@example.jp>\r\n"
                  "Date: Fri, 18 Dec 2026\r\n\t10:20:30 +0000\r\n\r\n")) {
    reader.feedLine(line);
  }
  // The reader joins the folded lines but leaves encoded words undecoded; decoding is a separate
  // step for the caller.
  EXPECT_EQ(reader.headers().from, "=?utf-8?B?5L2Q6Jek?= =?utf-8?B?6Iqx5a2Q?= <hanako@example.jp>");
  EXPECT_EQ(reader.headers().date, "Fri, 18 Dec 2026 10:20:30 +0000");
  std::string from = reader.headers().from;
  // Decoding drops the blank between two encoded words and keeps the one before plain text, so the
  // two halves of the name join while the address stays apart.
  decodeHeaderWords(from);
  EXPECT_EQ(from, "佐藤花子 <hanako@example.jp>");
}

TEST(StoredFileMail, SplitHeaderLine) {
  struct Case {
    const char* line;
    bool result;
    const char* name;
    const char* value;
  };
  // Blanks after the colon go, but a tab there and a blank at the end of the value stay. A line
  // that starts with a blank or tab is a continuation: its name is empty and its value begins at
  // the first other character. A line without a colon is all name.
  const Case cases[] = {
      {"Subject:  hello \r\n", true, "Subject", "hello "},
      {"Subject :x", true, "Subject", "x"},
      {"Subject:\tx", true, "Subject", "\tx"},
      {" \t continued\r\n", true, "", "continued"},
      {"no colon\n", true, "no colon", ""},
      {"\r\n", false, "", ""},
      {"\n", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The stale texts show that both outputs are overwritten even when the result is false, as it
    // is for an empty line.
    std::string name = "stale", value = "stale";
    EXPECT_EQ(splitHeaderLine(c.line, name, value), c.result);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
  }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not matched again. from must not be empty: an empty text is found at any position, and the
  // loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A file's name stands in plain text in Subject, X-QB-Filename and the part
// headers: however much it looks like a MIME parameter, only the top block's
// Content-Type says where the file part is.
TEST(StoredFileMail, NamesThatLookLikeParametersStayNames) {
  test::ScratchDir dir;
  const std::string data = compressibleBytes(5000);
  const char* const names[] = {"boundary=x", "x boundary=\"y\" z", "Content-Type: multipart/mixed",
                               "boundary=", "X-QB-Compress: zlib"};
  for (const char* name : names) {
    for (bool attachment : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << " attachment " << attachment);
      StoredFileSettings settings;
      settings.sendAsAttachment = attachment;
      // The mail is composed under the plain name NAME and the odd name is put in afterwards, so
      // it stands raw wherever the name occurs, quotes included, whatever form the writer would
      // have chosen for it.
      const std::string mail = replaced(composeMail(dir, "NAME", data, settings), "NAME", name);
      const ReadResult read = readMail(mail, "", 0);
      EXPECT_EQ(read.fault, BodyFault::None);
      EXPECT_EQ(read.data, data);
      EXPECT_EQ(read.headers.filename, name);
    }
  }
}

// The output never passes the ceiling, nor X-QB-Filesize where that is
// larger; a body of another length than declared comes out whole, with the
// warning that names both sizes.
TEST(StoredFileMail, OutputIsBoundByTheCeilingAndTheDeclaredSize) {
  const std::uint64_t inflated = 8u << 20;  // from a body of a few KiB
  const std::string body = base64Lines(test::zlibOf(std::string(inflated, '\0')));
  struct Case {
    std::int64_t declared;  // -1: no X-QB-Filesize
    std::uint64_t ceiling;
    BodyFault fault;
    std::uint64_t produced;
    bool differs;
  };
  const auto declaredInflated = static_cast<std::int64_t>(inflated);
  // The limit in force is the larger of the ceiling and the declared size. With 10 declared and a
  // ceiling of 1048576 the output stops at exactly 1048576 bytes, while 8388608 declared lifts the
  // same ceiling and the body comes out whole. Where the limit cuts the output, the fault says so
  // and sizeDiffers stays false; where the body ends by itself at another length, sizeDiffers is
  // set and there is no fault.
  const Case cases[] = {
      {10, 1u << 20, BodyFault::LongerThanDeclared, 1u << 20, false},
      {-1, 1u << 20, BodyFault::PastCeiling, 1u << 20, false},
      {declaredInflated, 1u << 20, BodyFault::None, inflated, false},
      {-1, StoredFileBodyReader::defaultCeiling, BodyFault::None, inflated, false},
      // The Windows writer's cases: the file grew or shrank while it was sent.
      {10, StoredFileBodyReader::defaultCeiling, BodyFault::None, inflated, true},
      {declaredInflated + 1, StoredFileBodyReader::defaultCeiling, BodyFault::None, inflated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "declared " << c.declared << " ceiling " << c.ceiling);
    const std::string size =
        c.declared < 0 ? "" : "X-QB-Filesize: " + std::to_string(c.declared) + "\r\n";
    const std::string mail =
        "X-QB-Filename: a\r\n" + size + "X-QB-Compress: zlib\r\n\r\n" + body + "\r\n";
    StoredFileBodyReader reader("", 64 * 1024, c.ceiling);
    // The pieces are counted and not kept. What finish returns belongs to the output as well, so
    // it is part of the sum that must meet the limit exactly.
    std::uint64_t produced = 0;
    for (const std::string& line : splitLines(mail)) {
      produced += reader.feedLine(line).size();
    }
    produced += reader.finish().size();
    EXPECT_EQ(reader.fault(), c.fault);
    EXPECT_EQ(produced, c.produced);
    EXPECT_EQ(reader.sizeDiffers(), c.differs);
    if (c.differs) {
      EXPECT_NE(reader.sizeWarningText().find("declares " + std::to_string(c.declared) +
                                              " bytes (X-QB-Filesize) but holds " +
                                              std::to_string(inflated)),
                std::string::npos)
          << reader.sizeWarningText();
    } else {
      EXPECT_EQ(reader.sizeWarningText(), "");
    }
  }
  // A body that ends early is kept as it is; a missing body is no file.
  StoredFileBodyReader shorter("");
  std::string data;
  // Sixteen base64 characters without padding give twelve bytes, four fewer than the header
  // declares.
  for (const std::string& line :
       splitLines("X-QB-Filename: a\r\nX-QB-Filesize: 16\r\n\r\nMDEyMzQ1Njc4OWFi\r\n")) {
    data += shorter.feedLine(line);
  }
  data += shorter.finish();
  EXPECT_EQ(shorter.fault(), BodyFault::None);
  EXPECT_TRUE(shorter.sizeDiffers());
  EXPECT_EQ(data, "0123456789ab");
  // No blank line ends the header block here, so a body never begins.
  EXPECT_EQ(readMail("X-QB-Filename: a\r\nX-QB-Filesize: 16\r\n", "").fault, BodyFault::NoFilePart);
}

// The Windows writer puts the size in an unsigned 32-bit field: a file of
// 4 GiB or more declares its size modulo 2^32. This program writes the whole
// number, which must then match exactly.
TEST(StoredFileMail, TheDeclaredSizeWrapsAt32Bits) {
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  struct Case {
    std::int64_t declared;
    std::uint64_t length;
    bool whole;
  };
  // A declared size below 2^32 matches a length that leaves the same remainder: 2 * 4294967296 + 5
  // leaves 5. A larger one cannot come from a 32-bit field, so wrap + 5 matches neither 5 nor 2 *
  // wrap + 5. With -1 nothing is declared that the length could contradict.
  const Case cases[] = {
      {5, 5, true},
      {5, wrap + 5, true},
      {5, 2 * wrap + 5, true},
      {0, wrap, true},
      {-1, 12345, true},
      {4464, 4465, false},
      {80000, 70000, false},
      {static_cast<std::int64_t>(wrap + 5), wrap + 5, true},
      {static_cast<std::int64_t>(wrap + 5), 5, false},
      {static_cast<std::int64_t>(wrap + 5), 2 * wrap + 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.declared << " " << c.length);
    // Only numbers are compared, so lengths beyond 4 GiB are tested without producing such data.
    EXPECT_EQ(declaredSizeMatches(c.declared, c.length), c.whole);
  }
}

// A header line longer than its piece loses its rest, which never counts as
// a header of its own; a block past the limit stops the reading.
TEST(StoredFileMail, LongHeaderLinesAndHugeBlocks) {
  // The line end at the start closes the cut Subject line. It is not the blank line that ends the
  // header block; that one follows X-QB-Filesize.
  const std::string tail =
      "\r\nX-QB-Filename: a\r\nX-QB-Filesize: 5\r\n\r\n" + base64Lines("hello") + "\r\n";
  StoredFileHeaderReader headers;
  StoredFileBodyReader body("");
  std::string data;
  // The rest of the Subject line comes as a piece that looks like a header.
  for (std::string_view piece :
       {std::string_view("Subject: aaaa"), std::string_view("X-QB-Crypt: RC4-56 bbbb"),
        std::string_view(tail)}) {
    // Each piece is split on its own, so the first two reach the readers without a line end, the
    // sign that the next piece still belongs to the same line.
    for (const std::string& line : splitLines(std::string(piece))) {
      headers.feedLine(line);
      data += body.feedLine(line);
    }
  }
  data += body.finish();
  EXPECT_TRUE(headers.cutLine());
  EXPECT_FALSE(headers.headers().encrypted);
  EXPECT_EQ(headers.headers().filename, "a");
  EXPECT_EQ(headers.headers().subject, "aaaa");
  EXPECT_EQ(body.fault(), BodyFault::None);
  EXPECT_EQ(data, "hello");

  std::string endless = "X-QB-Filename: a\r\nSubject: s\r\n";
  // The Subject grows by short continuation lines until the block is just past the limit, so the
  // limit has to hold for the block as a whole and not for a single line.
  while (endless.size() <= maxHeaderBlockBytes) {
    endless += " continued\r\n";
  }
  const ReadResult read = readMail(endless + "\r\n" + base64Lines("hello") + "\r\n", "");
  EXPECT_EQ(read.fault, BodyFault::HeaderTooLarge);
  // The body behind the block is intact, yet none of it is decoded.
  EXPECT_EQ(read.data, "");
  EXPECT_LE(read.headers.subject.size(), maxHeaderBlockBytes);
}

TEST(StoredFileMail, OddMailsGiveASafeResult) {
  test::CapturingLog log;
  const std::string data = compressibleBytes(3000);
  const std::string zipped = windowsMail(data, true, true, nullptr);
  const std::string boundary = "MULTIPART_BOUNDARY-0007CBAAA51134350430";

  // X-QB-Compress without "zlib" leaves the body compressed.
  ReadResult read = readMail(replaced(zipped, "X-QB-Compress: zlib", "X-QB-Compress: gzip"), "");
  // The buffer has the length of the original data. uncompress would return an error instead of
  // Z_OK if the stream needed more room or were cut short.
  std::string inflated(data.size(), '\0');
  uLongf length = inflated.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                       reinterpret_cast<const Bytef*>(read.data.data()), read.data.size()),
            Z_OK);
  EXPECT_EQ(inflated, data);

  // The boundary never comes back: nothing is decoded.
  read = readMail(replaced(zipped, "--" + boundary, "--OTHER"), "");
  EXPECT_EQ(read.data, "");
  EXPECT_FALSE(read.bodyFound);

  // A multipart mail that never names its boundary.
  read = readMail(replaced(zipped, "  boundary=\"" + boundary + "\"\r\n", ""), "");
  EXPECT_EQ(read.data, "");
  EXPECT_FALSE(read.bodyFound);

  // A body that says it is compressed but is not: inflate fails, nothing is written.
  const std::string plain = windowsMail(data, false, false, nullptr);
  // The new header goes in before the blank line, so it counts as a header of the file part
  // although the body is not compressed.
  read = readMail(replaced(plain, "base64\r\n\r\n", "base64\r\nX-QB-Compress: zlib\r\n\r\n"), "");
  EXPECT_EQ(read.data, "");
  EXPECT_TRUE(read.damaged);
  EXPECT_NE(log.fileText().find("zlib decompress error : "), std::string::npos);

  // Broken base64: characters outside the alphabet are skipped.
  read = readMail(replaced(plain, "A", "!"), "");
  // The header names the reader looks for hold no capital A, so the part is still found. A skipped
  // character takes its six bits with it, which is why fewer bytes come out.
  EXPECT_TRUE(read.bodyFound);
  EXPECT_LT(read.data.size(), data.size());
}

}  // namespace
}  // namespace qb
