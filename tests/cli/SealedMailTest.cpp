// AES-256-GCM stored files through quillbox-cli: an independent reader that
// follows docs/encryption.md, and every way of changing a sealed mail
// refused with exit 1 and no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "cli/FolderCliRun.h"
#include "mail/Converter.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::writeFileBytes;

// Checks the sealed form of stored files from both sides. Mails composed by the program must open
// in a separate Python reader and in the program itself, and a mail changed in any of the listed
// ways must be refused without leaving a file. For the changes, a composed mail is split into
// header text and decoded body, altered, joined again and extracted. Both the body's segments and
// several header fields are altered, since the seal has to cover them together. The last test
// takes such a mail through a real mailbox and the download command.
constexpr size_t segment = 64 * 1024;
// Each segment of 65536 bytes grows by its 16-byte GCM tag to 65552, while the encrypted bytes
// keep the length of the plain ones. Offsets into a sealed body are multiples of this value.
constexpr size_t sealedSegment = segment + 16;
const std::string passPhrase = "pass phrase ü";

// A folder document that seals with `phrase`.
std::string sealingDocument(const fs::path& directory, const std::string& phrase) {
  // The two file names keep the document with another pass phrase from overwriting the first, so a
  // test can use both in one directory.
  const std::string path = (directory / (phrase == passPhrase ? "seal.qb" : "other.qb")).string();
  const auto result =
      test::runCli({"folder", "set", path, "MailAddress=me@example.com", "EncryptFile=true",
                    "EncryptionMethod=AES-256-GCM", "PassPhrase=" + phrase},
                   {{"TMPDIR", directory.string()}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return path;
}

test::CliResult withDocument(const fs::path& directory, const std::string& document,
                             std::vector<std::string> args) {
  // The language is fixed because the tests search the messages for English text. The global
  // options have to stand before the word mail, and the caller's arguments begin with the
  // subcommand.
  args.insert(args.begin(), {"--lang", "en", "--folder", document, "mail"});
  return test::runCli(args, {{"TMPDIR", directory.string()}});
}

std::string compose(const fs::path& directory, const std::string& document, const std::string& file,
                    std::vector<std::string> options = {}) {
  // The file is given with its full path, but only its last part goes into the mail, as the header
  // changes further down rely on X-QB-Filename: data.bin.
  options.insert(options.begin(), {"compose", (directory / file).string()});
  const auto result = withDocument(directory, document, options);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

bool cryptographyAvailable() {
  // Importing the AEAD module, not just starting Python, is the test: the module is not part of
  // Python's standard library.
  return test::runChild({"python3", "-c", "import cryptography.hazmat.primitives.ciphers.aead"})
             .status == 0;
}

TEST(SealedMail, AnIndependentReaderOpensWhatTheProgramSealed) {
  if (!cryptographyAvailable()) {
    GTEST_SKIP() << "python3 with the cryptography module is not available";
  }
  test::ScratchDir dir;
  const std::string document = sealingDocument(dir.path(), passPhrase);
  // Empty, short, exactly two segments (the last one full), a short last one.
  for (const size_t size : {size_t{0}, size_t{5}, 2 * segment, 2 * segment + 1000}) {
    for (const bool packed : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (packed ? " compressed attachment" : " inline"));
      // Half the data is random and half is one repeated letter, so compression meets both kinds.
      // Size 5 gives 2 random bytes and 3 letters. The size serves as the seed, which makes a
      // failing case repeatable.
      const std::string data = test::randomBytes(size / 2, static_cast<unsigned>(size)) +
                               std::string(size - size / 2, 'q');
      writeFileBytes(dir / "data.bin", data);
      std::vector<std::string> options;
      if (packed) {
        options = {"--attachment", "--compress"};
      }
      const std::string mail = compose(dir.path(), document, "data.bin", options);
      ASSERT_NE(mail.find("\r\nX-QB-Crypt: AES-256-GCM\r\n"), std::string::npos);
      EXPECT_EQ(mail.find("RC4-56"), std::string::npos);
      writeFileBytes(dir / "mail.eml", mail);
      // The previous round's output is removed, so a reader that writes nothing cannot pass with
      // an old file.
      fs::remove(dir / "opened.bin");
      const test::ChildResult opened =
          test::runChild({"python3", QB_SOURCE_DIR "/tests/mail/decrypt_sealed.py",
                          (dir / "mail.eml").string(), passPhrase, (dir / "opened.bin").string()},
                         {});
      ASSERT_EQ(opened.status, 0) << opened.out << opened.err;
      EXPECT_EQ(readFileBytes(dir / "opened.bin"), data);
      // And the program itself reads it back.
      const auto extracted = withDocument(
          dir.path(), document,
          {"extract", (dir / "mail.eml").string(), "-o", (dir / "extracted.bin").string()});
      ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
      EXPECT_EQ(readFileBytes(dir / "extracted.bin"), data);
    }
  }
}

TEST(SealedMail, FolderSetWarnsOnceWhenAesIsChosen) {
  test::ScratchDir dir;
  const std::string path = (dir / "f.qb").string();
  const std::map<std::string, std::string> env{{"TMPDIR", dir.path().string()}};
  // The method is given in lower case here and in capitals below. The second call must count as no
  // change and print no warning, and the document must show the one spelling in capitals.
  auto result = test::runCli({"folder", "set", path, "EncryptionMethod=aes-256-gcm"}, env);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("warning: "), std::string::npos);
  EXPECT_NE(result.err.find("the Windows program cannot read them"), std::string::npos);
  result = test::runCli({"folder", "set", path, "EncryptionMethod=AES-256-GCM"}, env);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  result = test::runCli({"folder", "show", path}, env);
  EXPECT_NE(result.out.find("EncryptionMethod=AES-256-GCM\n"), std::string::npos) << result.out;
  // An unknown method is a usage error, not a silent return to the default.
  EXPECT_EQ(test::runCli({"folder", "set", path, "EncryptionMethod=DES"}, env).exitCode, 2);
  result = test::runCli({"folder", "keys"}, env);
  // The bar is escaped, so the pattern asks for both method names in this order with a literal bar
  // between them, as the list of keys prints the allowed values.
  EXPECT_TRUE(std::regex_search(result.out, std::regex("EncryptionMethod +RC4-56\\|AES-256-GCM")))
      << result.out;
}

// A composed inline mail: its header block and its body's bytes.
struct SealedMail {
  std::string head;
  std::string body;

  // The mail must contain the blank line that ends its headers. That line stays in `head`, so
  // join() can put the body straight after it. Line ends are taken out before decoding, which
  // leaves `body` as the plain sequence of sealed segments.
  static SealedMail split(const std::string& mail) {
    SealedMail parts;
    const size_t end = mail.find("\r\n\r\n") + 4;
    parts.head = mail.substr(0, end);
    for (const char c : mail.substr(end)) {
      if (c != '\r' && c != '\n') {
        parts.body += c;
      }
    }
    base64DecodeInPlace(parts.body);
    return parts;
  }

  std::string join() const {
    const std::string text = base64EncodeString(body);
    std::string mail = head;
    // The body is wrapped again at 74 characters. The header block is copied byte for byte, so an
    // unchanged mail must still open after a split and a join.
    for (size_t at = 0; at < text.size(); at += 74) {
      mail += text.substr(at, 74) + "\r\n";
    }
    return mail + "\r\n";
  }

  // The last segment comes out shorter: for the 132072-byte test file, index 2 gives 1000 bytes
  // and their tag, 1016 in all. The index must lie within the body, as substr throws beyond its
  // end.
  std::string segmentAt(size_t index) const {
    return body.substr(index * sealedSegment, sealedSegment);
  }
  void replaceHeader(const std::string& from, const std::string& to) {
    // Only the first match is replaced. The assertion keeps a change from turning into none
    // unnoticed if the program ever writes the field differently; it leaves just this function,
    // but the test is marked as failed.
    const size_t at = head.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    head.replace(at, from.size(), to);
  }
};

// The default reason is the one for a failed seal. Cases refused earlier, because of unusable
// parameters, or refused for the wrong pass phrase, name their own, so a refusal for an unintended
// reason does not pass.
struct TamperCase {
  const char* label;
  // Changes the mail; `other` is a second file's mail under the same pass phrase.
  std::function<void(SealedMail& mail, const SealedMail& other)> change;
  bool otherPassPhrase = false;
  const char* says = "the encrypted file fails its check";  // the reason given
};

void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.label; }

class SealedTamper : public testing::TestWithParam<TamperCase> {};

// Three segments: two full ones and a short last one.
constexpr size_t tamperSize = 2 * segment + 1000;

TEST_P(SealedTamper, IsRefusedWithExitOneAndNoFile) {
  const TamperCase& c = GetParam();
  test::ScratchDir dir;
  const std::string document = sealingDocument(dir.path(), passPhrase);
  writeFileBytes(dir / "data.bin", test::randomBytes(tamperSize, 7));
  SealedMail mail = SealedMail::split(compose(dir.path(), document, "data.bin"));
  // Three tags of 16 bytes make 132120 bytes. This confirms the layout that the offsets and
  // segment cuts of the cases are built on.
  ASSERT_EQ(mail.body.size(), tamperSize + 3 * 16);
  // The second file has the same name, size and pass phrase and differs in its content. Its
  // segments can then be exchanged with those of the first without changing any length.
  writeFileBytes(dir / "data.bin", test::randomBytes(tamperSize, 8));
  const SealedMail other = SealedMail::split(compose(dir.path(), document, "data.bin"));

  // Untouched, the mail opens: what fails below fails by the change alone.
  fs::create_directory(dir / "out");
  writeFileBytes(dir / "mail.eml", mail.join());
  auto result = withDocument(
      dir.path(), document, {"extract", (dir / "mail.eml").string(), "-o", (dir / "out").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The successful extraction left data.bin in the target, so the directory is made anew;
  // otherwise the final check for an empty one could not hold.
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");

  c.change(mail, other);
  writeFileBytes(dir / "mail.eml", mail.join());
  // Only the reading side gets the other pass phrase. The mail itself is the same, which keeps
  // this case apart from a damaged one.
  const std::string reader =
      c.otherPassPhrase ? sealingDocument(dir.path(), "another pass phrase") : document;
  result = withDocument(dir.path(), reader,
                        {"extract", (dir / "mail.eml").string(), "-o", (dir / "out").string()});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("the file was not kept"), std::string::npos) << result.err;
  // An empty directory rules out more than the finished file: a temporary left in the target would
  // fail here as well.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Exclusive or with a nonzero mask is sure to change the byte and leaves the length as it was.
void flipBit(std::string& bytes, size_t at) { bytes[at] = static_cast<char>(bytes[at] ^ 0x10); }

// The flipped bits lie at 100 in the first segment, at 65557 in the second and in the very last
// byte, which belongs to the last tag. Cutting the body to 131104 bytes leaves two intact full
// segments, so the missing end itself has to be noticed.
INSTANTIATE_TEST_SUITE_P(
    Changes, SealedTamper,
    testing::Values(
        TamperCase{"bit_in_first_segment",
                   [](SealedMail& m, const SealedMail&) { flipBit(m.body, 100); }},
        TamperCase{"bit_in_middle_segment",
                   [](SealedMail& m, const SealedMail&) { flipBit(m.body, sealedSegment + 5); }},
        TamperCase{"bit_in_last_tag",
                   [](SealedMail& m, const SealedMail&) { flipBit(m.body, m.body.size() - 1); }},
        TamperCase{"last_segment_dropped",
                   [](SealedMail& m, const SealedMail&) { m.body.resize(2 * sealedSegment); }},
        TamperCase{"bytes_after_the_last_segment",
                   [](SealedMail& m, const SealedMail&) { m.body += m.body.substr(0, 16); }},
        TamperCase{"segments_swapped",
                   [](SealedMail& m, const SealedMail&) {
                     // Both exchanged segments are full ones of 65552 bytes, so the length and
                     // each segment's own bytes stay right. Only the position is wrong.
                     m.body = m.segmentAt(1) + m.segmentAt(0) + m.segmentAt(2);
                   }},
        TamperCase{"segment_from_another_file",
                   [](SealedMail& m, const SealedMail& other) {
                     // The foreign segment was sealed under the same pass phrase and at the same
                     // position, so neither of these may be enough to make it fit.
                     m.body = m.segmentAt(0) + other.segmentAt(1) + m.segmentAt(2);
                   }},
        TamperCase{"body_of_another_file",
                   [](SealedMail& m, const SealedMail& other) { m.body = other.body; }},
        TamperCase{"name_changed",
                   [](SealedMail& m, const SealedMail&) {
                     // The new name has the same length, so nothing but the content of the field
                     // can give the change away.
                     m.replaceHeader("X-QB-Filename: data.bin", "X-QB-Filename: keep.bin");
                   }},
        TamperCase{"size_changed",
                   [](SealedMail& m, const SealedMail&) {
                     // The true size is 2 * 65536 + 1000 = 132072. One byte less must fail as a
                     // broken seal, whereas an unsealed mail with a wrong size is only given a
                     // warning.
                     m.replaceHeader("X-QB-Filesize: 132072", "X-QB-Filesize: 132071");
                   }},
        TamperCase{"last_update_changed",
                   [](SealedMail& m, const SealedMail&) {
                     // The 17 is the length of the field name with its colon and space. The digit
                     // becomes 2 if it was 1 and otherwise 1, so it changes whatever the date of
                     // the run.
                     const size_t at = m.head.find("X-QB-LastUpdate: ") + 17;
                     m.head[at + 5] = m.head[at + 5] == '1' ? '2' : '1';  // the day
                   }},
        TamperCase{"message_id_changed",
                   [](SealedMail& m, const SealedMail&) {
                     m.replaceHeader("Message-ID: <", "Message-ID: <1");
                   }},
        TamperCase{"compression_claimed",
                   [](SealedMail& m, const SealedMail&) {
                     // The body was sealed without compression, so the added field is a false
                     // claim. It must be refused by the seal's check and not by a failing
                     // decompression.
                     m.replaceHeader(
                         "Content-Transfer-Encoding: base64\r\n",
                         "Content-Transfer-Encoding: base64\r\nX-QB-Compress: zlib\r\n");
                   }},
        TamperCase{"nonce_field_dropped",
                   [](SealedMail& m, const SealedMail&) {
                     // Renaming the field hides it from the reader while the rest of the header
                     // block stays in place.
                     m.replaceHeader("X-QB-Crypt-Nonce:", "X-Old:");
                   },
                   false, "missing or out of range"},
        TamperCase{
            "kdf_cost_raised_past_the_limit",
            [](SealedMail& m, const SealedMail&) { m.replaceHeader("N=32768", "N=1073741824"); },
            false, "missing or out of range"},
        // Costs a stranger may choose that the program never writes: 251 MiB
        // and seconds of scrypt for every read, before the pass phrase is checked.
        TamperCase{"kdf_costs_far_above_the_programs_own",
                   [](SealedMail& m, const SealedMail&) {
                     // Scrypt needs about 128 * N * r bytes. The program's own values come to
                     // 33554432 bytes and these to 251658240, with the work multiplied by p on
                     // top.
                     m.replaceHeader("N=32768; r=8; p=1", "N=131072; r=15; p=16");
                   },
                   false, "missing or out of range"},
        TamperCase{"kdf_memory_past_the_limit",
                   [](SealedMail& m, const SealedMail&) { m.replaceHeader("r=8", "r=64"); }, false,
                   "missing or out of range"},
        TamperCase{"wrong_pass_phrase", [](SealedMail&, const SealedMail&) {}, true,
                   "does not open this file"}),
    [](const testing::TestParamInfo<TamperCase>& testCase) { return testCase.param.label; });

// The same check on a real download: a sealed mail changed on its way into
// the mailbox leaves neither the target nor a working copy.
TEST_F(FileCommandsTest, AChangedSealedMailIsNoDownload) {
  makeDocument({"EncryptFile=true", "EncryptionMethod=AES-256-GCM"});
  const std::string data = test::randomBytes(tamperSize, 9);
  ASSERT_EQ(file({"upload", source("data.bin", data)}).exitCode, 0);
  // The upload holds the untouched mail. A second one is composed from the same data and document,
  // so that a changed copy can be put into the mailbox beside it.
  writeFileBytes(dir_ / "data.bin", data);
  auto composed = test::runCli({"--folder", doc_, "mail", "compose", (dir_ / "data.bin").string()},
                               {{"TMPDIR", temporary_.path().string()}});
  ASSERT_EQ(composed.exitCode, 0) << composed.err;
  SealedMail mail = SealedMail::split(composed.out);
  flipBit(mail.body, sealedSegment + 5);
  // The changed copy gets a name of its own in both places that carry it, so the download command
  // can ask for it without meeting the good file.
  mail.replaceHeader("X-QB-Filename: data.bin", "X-QB-Filename: changed.bin");
  mail.replaceHeader("Subject: Quillbox file - data.bin", "Subject: Quillbox file - changed.bin");
  server_->injectRawMail(user_, mail.join());
  // The test waits until the mailbox counts both mails; a download started earlier could miss the
  // second and fail for the wrong reason.
  ASSERT_TRUE(server_->waitForMessageCount(user_, 2));

  // The intact mail is fetched first, with the changed one already in the mailbox. This shows that
  // the document and pass phrase are right and that one bad mail does not block the others.
  auto result = file({"download", "data.bin", "-o", out_.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "data.bin"), data);
  result = file({"download", "changed.bin", "-o", out_.path().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("the encrypted file fails its check"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(out_ / "changed.bin"));
  EXPECT_FALSE(fs::exists(workingFiles() / "changed.bin"));
}

}  // namespace
}  // namespace qb
