// quillbox-cli file commands against the real Dovecot and Postfix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/FileCliFixture.h"
#include "cli/FolderCliRun.h"
#include "support/FakeServer.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using test::readFileBytes;
using test::writeFileBytes;

// Drives the file commands of quillbox-cli and checks exit codes, both output streams and often
// what the mail server holds. Each test writes its document with makeDocument() before it calls
// file(), which names that document, and reads listings back through tsvRows(). The mailbox is new
// for each test, so exact counts of mails and rows can be compared. Parameterized tests run one
// body over the forms of a stored mail, over POP3 and IMAP, and over refused commands. Where a
// pipe, a full device or shell completion is needed, bash is started through test::runChild()
// instead.
struct FormCase {
  // Becomes the end of the test's name, so it may hold only letters and digits and must be unique
  // in the table.
  const char* name;
  std::vector<std::string> options;
  // The text expected in the "encrypted" column of list --tsv.
  const char* encrypted;
};

class FileRoundTrip : public FileCommandsTest, public testing::WithParamInterface<FormCase> {};

TEST_P(FileRoundTrip, UploadListDownloadOverwriteRenameDelete) {
  makeDocument(GetParam().options);
  // Random bytes leave compression nothing to gain, while the second content ends in a run of
  // 50000 equal letters that shrinks well. Their sizes, 300000 and 51000, tell the two versions
  // apart in the listing.
  const std::string first = randomBytes(300000, 1);
  const std::string second = randomBytes(1000, 2) + std::string(50000, 'z');

  auto result = file({"upload", source("data.bin", first)});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto& options = GetParam().options;
  if (std::find(options.begin(), options.end(), "MailboxProtocol=IMAP") != options.end()) {
    // Stored by APPEND in the folder's own mailbox: nothing went to INBOX.
    EXPECT_EQ(server_->messageCount(user_), 0u);
  }

  result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  // No sender (the account's own address), the folder's own tag, one mail.
  ASSERT_EQ(rows[0].size(), 9u);
  EXPECT_EQ(rows[0][6], "");
  EXPECT_EQ(rows[0][7], "own");
  EXPECT_EQ(rows[0][8], "no");
  EXPECT_EQ(rows[0][0], "data.bin");
  // The size of the source file in each form, not that of the compressed, encrypted or encoded
  // body.
  EXPECT_EQ(rows[0][1], "300000");
  EXPECT_EQ(rows[0][4], GetParam().encrypted);
  const std::string firstUidl = rows[0][5];

  // The name is asked for in capitals and the file is saved as data.bin: stored names match
  // without regard to case, and the saved file takes the stored spelling.
  result = file({"download", "DATA.BIN", "-o", out_.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "data.bin"), first);

  result = file({"upload", source("data.bin", second), "--overwrite"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  rows = tsvRows(file({"list", "--tsv"}).out);
  // One row means that the overwrite also removed the earlier mail.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], std::to_string(second.size()));
  // A mail is not changed in place: the new content is another mail and has another UIDL.
  EXPECT_NE(rows[0][5], firstUidl);

  result = file({"rename", "data.bin", "renamed.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  rows = tsvRows(file({"list", "--tsv"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "renamed.bin");
  // Here -o names a file that does not exist yet, so it is taken as the target's own name. The
  // first download gave an existing directory, and the file went into it.
  result = file({"download", "renamed.bin", "-o", (out_ / "copy").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "copy"), second);

  result = file({"delete", "renamed.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(file({"list", "--tsv"}).out, "");
  // Over POP3 this shows that the mail has left the server and not just the listing. In the IMAP
  // forms the count was zero from the start, as their mails are kept outside INBOX.
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

// "yes" is expected exactly where EncryptFile=true is given; compression and attachment do not
// change that column. The function at the end takes the test's suffix from name, where GoogleTest
// would otherwise use the index.
INSTANTIATE_TEST_SUITE_P(
    Forms, FileRoundTrip,
    testing::Values(
        FormCase{"Inline", {}, "no"}, FormCase{"Attachment", {"SendAsAttachment=true"}, "no"},
        FormCase{"InlineCompressed", {"CompressFile=true"}, "no"},
        FormCase{"InlineEncrypted", {"EncryptFile=true"}, "yes"},
        FormCase{"InlineCompressedEncrypted", {"CompressFile=true", "EncryptFile=true"}, "yes"},
        FormCase{"AttachmentCompressedEncrypted",
                 {"SendAsAttachment=true", "CompressFile=true", "EncryptFile=true"},
                 "yes"},
        FormCase{"InlineAes", {"EncryptFile=true", "EncryptionMethod=AES-256-GCM"}, "yes"},
        FormCase{"InlineCompressedAes",
                 {"CompressFile=true", "EncryptFile=true", "EncryptionMethod=AES-256-GCM"},
                 "yes"},
        FormCase{"AttachmentCompressedAes",
                 {"SendAsAttachment=true", "CompressFile=true", "EncryptFile=true",
                  "EncryptionMethod=AES-256-GCM"},
                 "yes"},
        // The same folder in an IMAP mailbox of its own (nothing reaches INBOX).
        FormCase{"ImapInline", {"MailboxProtocol=IMAP"}, "no"},
        FormCase{"ImapCompressedEncrypted",
                 {"MailboxProtocol=IMAP", "CompressFile=true", "EncryptFile=true"},
                 "yes"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileCommandsTest, TheTableShowsGroupedSizesAndTheTotal) {
  makeDocument({});
  ASSERT_EQ(
      file({"upload", source("a.txt", std::string(1234567, 'a')), source("b.txt", "b")}).exitCode,
      0);
  const auto result = file({"list"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Sizes are right-aligned two columns behind the longest name. "1,234,567" is nine characters
  // wide, so the single digit below it stands behind ten blanks: two of gap and eight of padding.
  EXPECT_NE(result.out.find("a.txt  1,234,567"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("b.txt          1"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 file(s), total "), std::string::npos) << result.out;
}

// A stored file's mail that does not say its size (another writer's, or a
// damaged one) lists with an empty size, not the all-ones number.
TEST_F(FileCommandsTest, AnUnknownSizeIsAnEmptyField) {
  makeDocument({});
  // The header X-QB-Filesize is left out, and nothing else in the mail states the size of the
  // file.
  server_->injectRawMail(user_,
                         "Subject: Quillbox file - nosize.txt\nX-QB-Filename: nosize.txt\n"
                         "Date: Fri, 18 Dec 2026 10:20:30 +0000\n\naGVsbG8=\n");
  auto result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  ASSERT_GE(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0], "nosize.txt");
  EXPECT_EQ(rows[0][1], "");
  result = file({"list"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The largest 64-bit number, 18,446,744,073,709,551,615, would begin like this in the table's
  // grouped form.
  EXPECT_EQ(result.out.find("18,446,744"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("nosize.txt"), std::string::npos) << result.out;
}

TEST_F(FileCommandsTest, ANameWindowsCannotSaveIsUploadedWithAWarning) {
  makeDocument({});
  const auto result = file({"upload", source("a:b.txt", "x"), source("plain.txt", "y")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The characters in question are listed between "file name: " and the semicolon, here a single
  // colon. An upload only warns of them, while rename refuses such a new name, as the case
  // RenameToAnImproperName shows.
  EXPECT_NE(result.err.find("warning: a:b.txt holds characters that Windows does not allow in a "
                            "file name: :; it is uploaded"),
            std::string::npos)
      << result.err;
  // The warning is given for the one file it concerns, not for the whole command.
  EXPECT_EQ(result.err.find("plain.txt"), std::string::npos) << result.err;
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  EXPECT_EQ(rows.size(), 2u);
}

// The commands on the account's other mails, over POP3 and over IMAP with
// INBOX as the folder's mailbox.
struct AccountCase {
  const char* name;
  std::vector<std::string> options;
};
class OnEitherProtocol : public FileCommandsTest,
                         public testing::WithParamInterface<AccountCase> {};

TEST_P(OnEitherProtocol, OrdinaryMailsAreListedAndSavedAsTheyAre) {
  makeDocument(GetParam().options);
  test::PlainMail mail;
  mail.subject = "Hello\tthere";
  server_->sendPlainMail(user_, mail);
  // The mail passes through delivery before it reaches the mailbox; without the wait the listing
  // could run too early and find nothing.
  ASSERT_TRUE(server_->waitForMessageCount(user_, 1));
  auto result = file({"mails", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  // The columns are from, subject, date, size and uidl, so index 3 below is the size and index 4
  // the UIDL that save-mail takes.
  ASSERT_EQ(rows[0].size(), 5u);
  EXPECT_EQ(rows[0][0], "someone@example.test");
  EXPECT_EQ(rows[0][1], "Hello there");  // a tab would split the line
  result = file({"save-mail", rows[0][4], "-o", (out_ / "saved.eml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string saved = readFileBytes(out_ / "saved.eml");
  EXPECT_NE(saved.find("Hello.\r\n"), std::string::npos);
  // The listed size counts the mail with its CRLF line ends, so a saved copy with altered line
  // ends would differ in length.
  EXPECT_EQ(saved.size(), std::stoul(rows[0][3]));
}

// The Windows program leaves FolderKey out of a plain document it writes
// anew. Without its key the folder's files are signed by a key the document
// does not hold: an overwrite neither doubles nor replaces them, and no new
// key is made; the copy in the configuration directory brings the key back.
TEST_F(FileCommandsTest, ALostFolderKeyComesBackFromItsCopyAndNoNameIsDoubled) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("a.txt", "first")}).exitCode, 0);
  const std::string withKey = readFileBytes(doc_);
  const size_t line = withKey.find("\r\nFolderKey=");
  ASSERT_NE(line, std::string::npos);
  // Cuts from the CRLF in front of FolderKey up to the next one; line + 2 steps over the first so
  // that it is not found again. "A=1\r\nFolderKey=k\r\nB=2" becomes "A=1\r\nB=2". A CRLF has to
  // follow the key's line, or substr() gets npos and throws.
  const std::string stripped =
      withKey.substr(0, line) + withKey.substr(withKey.find("\r\n", line + 2));
  // Read from the test process itself, because the copies are looked for where the command under
  // test put them. The check stops the test before a path is built from a null pointer.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  const std::filesystem::path copies = std::filesystem::path(config) / "quillbox";
  const std::filesystem::path away = std::filesystem::path(config) / "away";
  ASSERT_TRUE(std::filesystem::exists(copies / "folder-keys"));

  // Without the copy: a clear refusal, one mail, and no key made.
  std::filesystem::rename(copies, away);
  test::writeFileBytes(doc_, stripped);
  auto result = file({"upload", source("a.txt", "second"), "--overwrite"});
  EXPECT_NE(result.err.find("a.txt is signed by a folder key this document does not hold"),
            std::string::npos)
      << result.err;
  // The stored mail is neither joined by a second a.txt nor replaced by one.
  EXPECT_EQ(server_->messageCount(user_), 1u);
  // The refused upload must not put a new key into the document: files signed with it would stand
  // beside older ones signed with the lost key.
  EXPECT_EQ(readFileBytes(doc_).find("FolderKey="), std::string::npos);
  result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The listing itself says what happened and how to mend it.
  EXPECT_NE(result.err.find("signed by a folder key this document does not hold"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("folder set FolderKey="), std::string::npos) << result.err;
  auto rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  ASSERT_GE(rows[0].size(), 8u);
  EXPECT_EQ(rows[0][7], "foreign");

  // With the copy back the file is the folder's own again and is replaced.
  std::filesystem::rename(away, copies);
  result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  ASSERT_GE(rows[0].size(), 8u);
  // The document still had no FolderKey when this listing began, so the key can only have come
  // from the directory just moved back.
  EXPECT_EQ(rows[0][7], "own");
  result = file({"upload", source("a.txt", "second"), "--overwrite"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(file({"download", "a.txt", "-o", (out_ / "a.txt").string()}).exitCode, 0);
  EXPECT_EQ(readFileBytes(out_ / "a.txt"), "second");
  // This time the overwrite replaced the first mail, so the count is still one although the
  // content is new.
  EXPECT_EQ(server_->messageCount(user_), 1u);
}

// save-mail takes the UIDL of a stored file as well: the mail as the server
// holds it.
TEST_P(OnEitherProtocol, SaveMailSavesAStoredFilesMail) {
  makeDocument(GetParam().options);
  ASSERT_EQ(file({"upload", source("a.txt", "stored bytes")}).exitCode, 0);
  auto result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = tsvRows(result.out);
  ASSERT_EQ(rows.size(), 1u) << result.out;
  ASSERT_GE(rows[0].size(), 6u);
  result = file({"save-mail", rows[0][5], "-o", (out_ / "stored.eml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto held = server_->messages(user_);
  ASSERT_EQ(held.size(), 1u);
  std::string crlf;
  // The harness hands over the mail with bare LF line ends and save-mail writes CRLF, so "a\nb" is
  // turned into "a\r\nb" before comparing. Input that already had CRLF would get a second CR here.
  for (const char c : held[0]) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  EXPECT_EQ(readFileBytes(out_ / "stored.eml"), crlf);
}

// The IMAP case reads INBOX because ordinary mails are delivered there, and because the harness's
// count and messages are taken from it. A folder in a mailbox of its own would not see them.
INSTANTIATE_TEST_SUITE_P(Accounts, OnEitherProtocol,
                         testing::Values(AccountCase{"Pop3", {}},
                                         AccountCase{"ImapInbox",
                                                     {"MailboxProtocol=IMAP", "IMAPFolder=INBOX"}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A Windows-stored file whose body is longer or shorter than its
// X-QB-Filesize (it changed while it was sent) is the user's copy: it is
// written out, and the warning and the exit status say what happened.
TEST_F(FileCommandsTest, AFileOfAnotherSizeThanDeclaredIsDownloadedWithAWarning) {
  makeDocument({});
  // The declared sizes lie on either side of the five bytes that each body holds: 3 is too few and
  // 80 too many.
  for (const auto& [name, declared] :
       std::vector<std::pair<std::string, int>>{{"grew.txt", 3}, {"shrank.txt", 80}}) {
    server_->injectRawMail(user_, "Subject: Quillbox file - " + name + "\r\nX-QB-Filename: " +
                                      name + "\r\nX-QB-Filesize: " + std::to_string(declared) +
                                      "\r\nMime-Version: 1.0\r\n"
                                      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n");
  }
  ASSERT_TRUE(server_->waitForMessageCount(user_, 2));
  const auto result = file({"download", "grew.txt", "shrank.txt", "-o", out_.path().string()});
  // A code of its own, apart from success, although both files are written. Both warnings come
  // from one command, so the first mismatch does not keep the second file from being downloaded.
  EXPECT_EQ(result.exitCode, 10) << result.err;
  for (const char* line :
       {"warning: grew.txt: the mail declares 3 bytes (X-QB-Filesize) but holds 5",
        "warning: shrank.txt: the mail declares 80 bytes (X-QB-Filesize) but holds 5"}) {
    EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
  }
  // All five bytes are there: the content is not cut to the three that were declared, nor is the
  // other file filled up to 80.
  EXPECT_EQ(readFileBytes(out_ / "grew.txt"), "hello");
  EXPECT_EQ(readFileBytes(out_ / "shrank.txt"), "hello");
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after "file"; {src} stands for an existing source file
  int exitCode;
  // A part of the text on standard error, not the whole of it.
  const char* message;
};

class FileRefusal : public FileCommandsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(FileRefusal, ExitCodeAndOneClearLine) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("stored.txt", "x")}).exitCode, 0);
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) {
    // The path lies in a scratch directory that exists only while the test runs, so the table can
    // hold just a placeholder. The source has the stored file's name but other content, "y" in
    // place of "x".
    args.push_back(arg == "{src}" ? source("stored.txt", "y") : arg);
  }
  const auto result = file(args);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
  // Nothing changed on the server.
  EXPECT_EQ(server_->messageCount(user_), 1u);
}

// SkipLeavesTheStoredFile is the one case that ends with 0: leaving a stored file alone is what
// --skip asks for. The others end with the code of their cause, 2 for wrong usage, 3 for something
// not found, 7 for an unreadable source and 8 for a name already taken; the improper name and the
// failed copy end with 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRefusal,
    testing::Values(
        RefusalCase{"UnknownCommand", {"move"}, 2, "unknown command: move"},
        RefusalCase{"StoredNameWithoutDecision",
                    {"upload", "{src}"},
                    8,
                    "stored.txt is already stored; give --overwrite or --skip"},
        RefusalCase{
            "BothDecisions", {"upload", "{src}", "--overwrite", "--skip"}, 2, "exclude each other"},
        RefusalCase{"BadWait", {"upload", "{src}", "--wait", "soon"}, 2, "--wait takes"},
        RefusalCase{"MissingSource", {"upload", "/nonexistent/x"}, 7, "cannot read /nonexistent/x"},
        RefusalCase{"SkipLeavesTheStoredFile", {"upload", "{src}", "--skip"}, 0, ""},
        RefusalCase{"DownloadOfAnUnknownName",
                    {"download", "other.txt"},
                    3,
                    "other.txt is not stored in the folder"},
        RefusalCase{"RenameToAnImproperName",
                    {"rename", "stored.txt", "a:b"},
                    1,
                    "a:b includes an improper letter ':' for filename"},
        RefusalCase{"RenameWithoutNewName", {"rename", "stored.txt"}, 2, "wrong arguments"},
        RefusalCase{"DeleteOfAnUnknownName",
                    {"delete", "stored.txt", "other.txt"},
                    3,
                    "other.txt is not stored"},
        RefusalCase{"UnknownMail", {"save-mail", "nouidl"}, 3, "no mail with the UIDL nouidl"},
        RefusalCase{"TheCauseOfAFailedCopy",
                    {"download", "stored.txt", "-o", "/nonexistent/dir/x"},
                    1,
                    "/nonexistent/dir/x : No such file or directory"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileCommandsTest, TheTableAlignsByDisplayWidth) {
  makeDocument({});
  // Japanese letters and the emoji take two columns each on a terminal.
  ASSERT_EQ(
      file({"upload", source("日本語.txt", "1"), source("\U0001F600.bin", std::string(22, '2')),
            source("ab.txt", std::string(333, '3'))})
          .exitCode,
      0);
  const auto result = file({"list"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The longest name is 3 * 2 + 4 = 10 columns wide, and the size column is 4 wide by its heading.
  // "Name" is thus followed by 6 + 2 blanks, the Japanese name by 2 + 3 before "1", and ab.txt by
  // 4 + 2 + 1 before "333". Padding by bytes or by characters would break these lines.
  for (const char* line : {"\nName        Size", "\n日本語.txt     1  ",
                           "\n\U0001F600.bin        22  ", "\nab.txt       333  "}) {
    // The newline in front lets the heading, the first line of the output, match a pattern that
    // starts with one.
    EXPECT_NE(("\n" + result.out).find(line), std::string::npos) << line << "\n" << result.out;
  }
}

TEST_F(FileCommandsTest, TsvHeaderAndTheSenderOfAStrangersFile) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("mine.txt", "mine")}).exitCode, 0);
  // A stored file that another address sent into the mailbox.
  server_->injectRawMail(user_,
                         "From: Mallory <mallory@example.test>\r\nTo: " + user_.address +
                             "\r\nSubject: Quillbox file - theirs.txt\r\n"
                             "X-QB-Filename: theirs.txt\r\nX-QB-Filesize: 5\r\n"
                             "Mime-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n");
  ASSERT_TRUE(server_->waitForMessageCount(user_, 2));

  auto result = file({"list", "--tsv", "--header"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto rows = tsvRows(result.out);
  // The heading and the two files.
  ASSERT_EQ(rows.size(), 3u) << result.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "size", "uploaded", "modified", "encrypted",
                                               "uidl", "from", "origin", "incomplete"}));
  std::map<std::string, std::string> senders;
  // Starts behind the heading. The rows are kept by name, so the test does not depend on the order
  // in which the two files are listed.
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_GE(rows[i].size(), 6u);
    senders[rows[i][0]] = rows[i].size() > 6 ? rows[i][6] : "";
  }
  EXPECT_EQ(senders["mine.txt"], "");
  EXPECT_EQ(senders["theirs.txt"], "Mallory <mallory@example.test>");
  // Without --header the lines are the files alone, each with all nine
  // columns.
  result = file({"list", "--tsv"});
  EXPECT_EQ(tsvRows(result.out).size(), 2u);
  // Nine columns need eight tabs, twice over for two files. Tabs are counted because tsvRows()
  // drops an empty field at the end of a line, so its row lengths could not prove the number of
  // columns.
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\t'), 16) << result.out;

  // theirs.txt has no tag: "not signed", so the table has the origin column.
  result = file({"list"});
  EXPECT_NE(result.out.find("  From  "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  Origin\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Mallory <mallory@example.test>"), std::string::npos);

  result = file({"mails", "--tsv", "--header"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The mailbox holds two mails, but both are stored files, and mails lists only the others.
  EXPECT_EQ(result.out, "from\tsubject\tdate\tsize\tuidl\n");
}

TEST_F(FileCommandsTest, AFailedWriteToStandardOutputIsAFailure) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("a.txt", "a")}).exitCode, 0);
  // With bash -c the word after the script becomes $0, here "run", and the rest is "$@". exec puts
  // the command in the place of the shell, so the child's status is the command's own. Writing to
  // /dev/full fails with "No space left on device".
  std::vector<std::string> args = {
      "bash", "-c",  "exec \"$@\" > /dev/full", "run", QB_CLI_PATH, "--lang", "en", "--folder",
      doc_,   "file"};
  // The mailbox holds a stored file and no ordinary mail; mails still has to notice that its
  // output was lost.
  for (const char* command : {"list", "mails"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> all = args;
    all.push_back(command);
    test::ChildOptions options;
    options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
    const auto child = test::runChild(all, options);
    EXPECT_TRUE(child.exited);
    // The code that an unreadable local file gives too, so a script does not take a cut listing
    // for a whole one.
    EXPECT_EQ(child.status, 7) << child.err;
    EXPECT_NE(child.err.find("cannot write to standard output: No space left on device"),
              std::string::npos)
        << child.err;
  }
}

TEST_F(FileCommandsTest, DoubleDashEndsTheOptions) {
  makeDocument({});
  // Stored names that look like options.
  ASSERT_EQ(file({"upload", source("-o", "dash o"), source("--x", "dash dash x")}).exitCode, 0);
  // The first -o is the option and takes the directory. Behind the double dash the same text is
  // the name of a stored file.
  auto result = file({"download", "-o", out_.path().string(), "--", "-o", "--x"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "-o"), "dash o");
  EXPECT_EQ(readFileBytes(out_ / "--x"), "dash dash x");
  result = file({"delete", "--", "--x"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "-o");
  // Without "--" the name is taken for an option.
  result = file({"delete", "--x"});
  // By now --x has been deleted, yet the code is 2 and not 3: options are checked before a name is
  // looked up.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("unknown option: --x"), std::string::npos) << result.err;
}

TEST_F(FileCommandsTest, PasswordFileOpensAnEncryptedDocumentForEveryGroup) {
  makeDocument({"EncryptFile=true"});
  // The new password comes from the environment, so the command has nothing to ask for at a
  // terminal.
  auto result = test::runCli(
      {"folder", "encrypt", doc_},
      {{"TMPDIR", temporary_.path().string()}, {"QUILLBOX_NEW_FOLDER_PASSWORD", "folder secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The line end in the file is not part of the password: the document was encrypted with the same
  // words without it.
  const std::string passwordFile = source("password.txt", "folder secret\n");
  ASSERT_EQ(file({"upload", source("a.txt", "hello"), "--password-file", passwordFile}).exitCode,
            0);
  // The option stands before the command here and behind it in the upload above; both places are
  // accepted, as is the one in front of the group below.
  result = file({"--password-file", passwordFile, "list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(tsvRows(result.out).at(0).at(0), "a.txt");
  // The mail group encrypts with the document's PassPhrase.
  result = test::runCli({"--password-file", passwordFile, "--folder", doc_, "mail", "compose",
                         "--encrypt", source("b.txt", "b")},
                        {{"TMPDIR", temporary_.path().string()}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("X-QB-Filename"), std::string::npos);
  // Without the file there is no password (no terminal either).
  result = file({"list"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no folder password"), std::string::npos) << result.err;
}

TEST_F(FileCommandsTest, ConnectionFailuresNameTheProtocolHostPortAndCause) {
  const std::string closed = std::to_string(test::closedLoopbackPort());
  // A label longer than 63 bytes cannot be asked for, so no resolver waits.
  const std::string unknownHost = std::string(70, 'x') + ".invalid";
  // message is the start or a part of the expected line. For the unknown host it stops at the
  // opening bracket, because the resolver's own words behind it differ between systems.
  const struct {
    const char* name;
    std::vector<std::string> settings;
    bool upload;
    std::string message;
  } cases[] = {
      {"POP3 refused",
       {"POP3Port=" + closed},
       false,
       "cannot read the folder: POP3 " + server_->host() + ":" + closed + ": Connection refused"},
      {"POP3 host unknown",
       {"POP3Server=" + unknownHost},
       false,
       "cannot read the folder: POP3 " + unknownHost + ":" + std::to_string(server_->pop3Port()) +
           ": cannot resolve the host name ("},
      {"SMTP refused",
       {"SMTPPort=" + closed},
       true,
       "a.txt was not uploaded: SMTP " + server_->host() + ":" + closed + ": Connection refused"},
      {"SMTP server not set",
       {"SMTPServer="},
       true,
       "a.txt was not uploaded: SMTP: no server name is set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The options follow makeDocument()'s own settings and win over them. As it passes the ports
    // and servers anew each time, a broken value from one case is gone in the next: POP3Port is
    // right again when the host is the one unknown.
    makeDocument(c.settings);
    const auto result =
        c.upload ? file({"upload", source("a.txt", "a"), "--wait", "20"}) : file({"list"});
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A single line end means a single line: the cause is neither repeated nor followed by a
    // second message.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

TEST_F(FileCommandsTest, StandardInputAndOutputStandForFiles) {
  makeDocument({"CompressFile=true"});
  const std::string bytes = randomBytes(3000000, 7);
  const std::string piped = source("piped.bin", bytes);
  // The bytes come through a pipe, whose size nobody knows in advance.
  test::ChildOptions options;
  options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
  options.timeout = std::chrono::seconds(60);
  // The script's $0 is the source file and "$@" the whole command. A shell returns the status of
  // the last part of a pipeline, so uploaded.status is that of quillbox-cli and not of cat.
  const auto uploaded =
      test::runChild({"bash", "-c", "cat \"$0\" | exec \"$@\"", piped, QB_CLI_PATH, "--lang", "en",
                      "--folder", doc_, "file", "upload", "-", "--name", "from pipe.bin"},
                     options);
  ASSERT_EQ(uploaded.status, 0) << uploaded.err;
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "from pipe.bin");
  EXPECT_EQ(rows[0][1], "3000000");
  // Nothing of the spooled input is left behind.
  for (const auto& entry : fs::directory_iterator(temporary_.path())) {
    // rfind() with position 0 can match only at the start of the name, so 0 would mean a file with
    // this prefix.
    EXPECT_NE(entry.path().filename().string().rfind("quillbox-input-", 0), 0u) << entry.path();
  }

  auto result = file({"download", "from pipe.bin", "-o", "-"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Compared inside EXPECT_TRUE so that a failure prints the length and not three million bytes.
  // Standard output must hold the content alone; any message mixed into it would break the
  // comparison.
  EXPECT_TRUE(result.out == bytes) << result.out.size();
  // The dash must not be taken for the name of a file in the working directory.
  EXPECT_FALSE(fs::exists("-"));

  const struct {
    std::vector<std::string> args;
    const char* message;
  } refusals[] = {
      {{"upload", "-"}, "needs --name NAME"},
      {{"upload", "-", piped, "--name", "x"}, "takes standard input alone"},
      {{"upload", piped, "--name", "x"}, "--name goes with -"},
      {{"upload", "-", "--name", "a/b"}, "a/b cannot be the name of a stored file"},
      {{"download", "from pipe.bin", "other", "-o", "-"}, "-o - takes one file"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    result = file(refusal.args);
    // All of these are found from the arguments: "other" is not stored either, but the answer is 2
    // for wrong usage and not 3.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
  }
}

TEST_F(FileCommandsTest, BashCompletesStoredNamesFromTheListing) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("report one.txt", "1"), source("other.txt", "2")}).exitCode, 0);
  // Calls the completion function as bash does on the Tab key: COMP_WORDS holds the words typed
  // and COMP_CWORD the index of the last, the one to complete. For {cli, "fi"} that index is 1.
  // The words are put into the script in single quotes, so none may contain one.
  const auto complete = [&](const std::vector<std::string>& words) {
    std::string script = "source \"$0\"; COMP_WORDS=(";
    for (const auto& word : words) {
      script += "'" + word + "' ";
    }
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _quillbox_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    test::ChildOptions options;
    options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
    options.ownSession = true;
    // The script's $0 is the path of the completion file, which its first command sources.
    const auto child = test::runChild(
        {"bash", "-c", script, std::string(QB_SOURCE_DIR) + "/completion/quillbox-cli.bash"},
        options);
    EXPECT_EQ(child.status, 0) << child.err;
    std::vector<std::string> lines;
    std::istringstream stream(child.out);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    // Sorted so that the comparisons do not depend on the order in which bash gets the candidates.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::string cli = QB_CLI_PATH;
  using Lines = std::vector<std::string>;
  // Each element of COMPREPLY is printed on a line of its own, so "report one.txt" shows that a
  // name with a blank stays one candidate and is not split in two.
  EXPECT_EQ(complete({cli, "--folder", doc_, "file", "download", ""}),
            (Lines{"other.txt", "report one.txt"}));
  EXPECT_EQ(complete({cli, "--folder", doc_, "file", "delete", "rep"}), Lines{"report one.txt"});
  // Groups, commands and options are completed without a document on the line; only stored names
  // need the listing.
  EXPECT_EQ(complete({cli, "fi"}), Lines{"file"});
  EXPECT_EQ(complete({cli, "file", "up"}), Lines{"upload"});
  EXPECT_EQ(complete({cli, "file", "list", "--h"}), (Lines{"--header", "--help"}));
}

TEST_F(FileCommandsTest, VerboseAndTheLogLevelOfTheEnvironment) {
  makeDocument({});
  auto result = file({"list"});
  EXPECT_EQ(result.err, "");
  result = file({"list", "-v"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.err.find("[INFO] "), std::string::npos) << result.err;
  // The bracket is left open in the pattern so that it catches DEBUG2 as well as DEBUG: -v alone
  // goes no further than INFO.
  EXPECT_EQ(result.err.find("[DEBUG"), std::string::npos) << result.err;
  // Written in small letters here, while the log prints DEBUG2: the level is read without regard
  // to case.
  const std::map<std::string, std::string> env = {{"TMPDIR", temporary_.path().string()},
                                                  {"QUILLBOX_LOG_LEVEL", "debug2"}};
  result = test::runCli({"-v", "--folder", doc_, "file", "list"}, env);
  EXPECT_NE(result.err.find("[DEBUG2] "), std::string::npos) << result.err;
  // A wrong level is refused even without -v. It ends with 1, as it comes from the environment and
  // not from the arguments.
  result = test::runCli({"--lang", "en", "--folder", doc_, "file", "list"},
                        {{"TMPDIR", temporary_.path().string()}, {"QUILLBOX_LOG_LEVEL", "LOUD"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("QUILLBOX_LOG_LEVEL=LOUD is not a level"), std::string::npos);
}

TEST_F(FileCommandsTest, AWrongPasswordIsOneLineAndExitFour) {
  // Has to come before makeDocument(), which copies the password into the document. Only this
  // test's copy of the user changes; the account on the server keeps the right password, so the
  // login itself is what fails.
  user_.password = "not the password";
  makeDocument({});
  const auto result = file({"list"});
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_NE(result.err.find("cannot read the folder: Log in Error"), std::string::npos)
      << result.err;
  // One line also means that a failed login is reported once and not again for each step that
  // depended on it.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

}  // namespace
}  // namespace qb
