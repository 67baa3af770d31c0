// quillbox-cli mail compose|extract|headers, run as a user runs them. Python's
// own email package reads the composed mails as an independent mail client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/UniqueFd.h"
#include "folder/PasswordScrambler.h"
#include "mail/Converter.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  bool exited = false;  // ended by itself, not by a signal or the time-out
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in `directory` with TMPDIR there too (the working
// directories of a loaded folder document land in the scratch directory),
// without the caller's QUILLBOX_ variables but with `extraEnvironment`.
RunResult run(const std::vector<std::string>& args, const fs::path& directory,
              const std::vector<std::string>& extraEnvironment = {}) {
  std::vector<std::string> environment{"TMPDIR=" + directory.string(), "LANG=C"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0 &&
        std::string_view(*e).rfind("LANG=", 0) != 0 && std::string_view(*e).rfind("LC_", 0) != 0 &&
        std::string_view(*e).rfind("QUILLBOX_", 0) != 0) {
      environment.emplace_back(*e);
    }
  }
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  test::ChildOptions options;
  options.environment = std::move(environment);
  options.directory = directory;
  options.timeout = std::chrono::seconds(60);
  const test::ChildResult child = test::runChild(args, options);
  RunResult result;
  if (!child.started) {
    ADD_FAILURE() << "cannot start " << args[0];
    return result;
  }
  if (child.timedOut) {
    ADD_FAILURE() << args[0] << " did not end in time";
    return result;
  }
  result.exited = child.exited;
  result.status = child.status;
  result.out = child.out;
  result.err = child.err;
  return result;
}

RunResult cli(const fs::path& directory, std::vector<std::string> args,
              const std::vector<std::string>& extraEnvironment = {}) {
  args.insert(args.begin(), QB_CLI_PATH);
  return run(args, directory, extraEnvironment);
}

const std::string passPhrase = "pass phrase ü";

// A plain folder document with the account's address and the pass phrase.
fs::path writeDocument(const fs::path& directory) {
  std::string scrambled;
  EXPECT_TRUE(scramblePassword(passPhrase, scrambled));
  fs::path path = directory / "account.qb";
  test::writeFileBytes(path,
                       "[Account]\r\nPOP3Server=pop.example.com\r\nUserName=me@example.com\r\n"
                       "MailAddress=me@example.com\r\nPassPhrase=" +
                           scrambled + "\r\n");
  return path;
}

std::string fileContent() {
  std::string data;
  for (int i = 0; data.size() < 40000; ++i) {
    data += "row " + std::to_string(i) + ";" + std::string(1, static_cast<char>(i * 7));
  }
  return data;
}

const std::string sampleNames[] = {"report.txt", "日本語の資料.doc", "ｶﾀｶﾅﾌｧｲﾙ.txt",
                                   "한국어 ☃ 😀.bin"};

std::vector<std::string> composeArgs(const fs::path& document, const std::string& name,
                                     int options) {
  std::vector<std::string> args{"--folder", document.string(), "mail", "compose", name};
  if ((options & 1) != 0) {
    args.emplace_back("--attachment");
  }
  if ((options & 2) != 0) {
    args.emplace_back("--compress");
  }
  if ((options & 4) != 0) {
    args.emplace_back("--encrypt");
  }
  return args;
}

// Probed in the test's own directory: run() keeps its output files there.
bool pythonAvailable(const fs::path& directory) {
  return run({"python3", "-c", "import email"}, directory).status == 0;
}

TEST(MailCli, ComposedMailsAreValidMimeHoldingTheFile) {
  test::ScratchDir dir;
  if (!pythonAvailable(dir.path())) {
    GTEST_SKIP() << "python3 is not available";
  }
  const fs::path document = writeDocument(dir.path());
  const std::string data = fileContent();
  for (int options = 0; options < 8; ++options) {
    const std::string& name = sampleNames[options % 4];
    SCOPED_TRACE(testing::Message() << "options " << options << ", " << name);
    test::writeFileBytes(dir / name, data);
    const RunResult composed = cli(dir.path(), composeArgs(document, name, options));
    ASSERT_EQ(composed.status, 0) << composed.err;
    test::writeFileBytes(dir / "mail.eml", composed.out);
    std::vector<std::string> check{"python3", QB_SOURCE_DIR "/tests/mail/check_mime.py", "mail.eml",
                                   name, name};
    if ((options & 4) != 0) {
      check.push_back(passPhrase);
    }
    const RunResult checked = run(check, dir.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(test::readFileBytes(dir / name), data);  // the input stays
  }
}

// Without a folder document the mail names the local user at this host.
TEST(MailCli, AMailComposedWithoutADocumentIsValid) {
  test::ScratchDir dir;
  if (!pythonAvailable(dir.path())) {
    GTEST_SKIP() << "python3 is not available";
  }
  test::writeFileBytes(dir / "notes.txt", fileContent());
  const RunResult composed = cli(dir.path(), {"mail", "compose", "notes.txt"});
  ASSERT_EQ(composed.status, 0) << composed.err;
  EXPECT_EQ(composed.out.find("From: \r\n"), std::string::npos);
  EXPECT_EQ(composed.out.find("@.>"), std::string::npos);
  test::writeFileBytes(dir / "mail.eml", composed.out);
  const RunResult checked = run(
      {"python3", QB_SOURCE_DIR "/tests/mail/check_mime.py", "mail.eml", "notes.txt", "notes.txt"},
      dir.path());
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(MailCli, NamesAndContentSurviveComposeAndExtract) {
  test::ScratchDir dir;
  const fs::path document = writeDocument(dir.path());
  const std::string data = fileContent();
  for (const std::string& name : sampleNames) {
    for (int options : {0, 7}) {
      SCOPED_TRACE(testing::Message() << name << ", options " << options);
      test::writeFileBytes(dir / name, data);
      const RunResult composed = cli(dir.path(), composeArgs(document, name, options));
      ASSERT_EQ(composed.status, 0) << composed.err;
      std::string mail = composed.out;
      if (options == 7) {  // saved by a client with LF line ends
        for (size_t at = mail.find("\r\n"); at != std::string::npos; at = mail.find("\r\n", at)) {
          mail.erase(at, 1);
        }
      }
      test::writeFileBytes(dir / "mail.eml", mail);
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      const RunResult extracted = cli(
          dir.path(), {"--folder", document.string(), "mail", "extract", "mail.eml", "-o", "out"});
      ASSERT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(test::readFileBytes(dir / "out" / name), data);

      const RunResult headers = cli(dir.path(), {"mail", "headers", "mail.eml"});
      EXPECT_EQ(headers.status, 0) << headers.err;
      EXPECT_NE(headers.out.find("filename=" + name + "\nsize=40000\n"), std::string::npos)
          << headers.out;
      EXPECT_NE(headers.out.find(options == 7 ? "encrypted=true\n" : "encrypted=false\n"),
                std::string::npos);
    }
  }
}

TEST(MailCli, TheFolderDocumentChoosesTheFormAndTheAddresses) {
  test::ScratchDir dir;
  if (!pythonAvailable(dir.path())) {
    GTEST_SKIP() << "python3 is not available";
  }
  const fs::path document = writeDocument(dir.path());
  test::writeFileBytes(document, test::readFileBytes(document) +
                                     "SendAsAttachment=true\r\nCompressFile=true\r\n"
                                     "EncryptFile=true\r\n");
  const std::string data = fileContent();
  test::writeFileBytes(dir / "notes.txt", data);
  const std::vector<std::string> folderPassword{"QUILLBOX_FOLDER_PASSWORD=folder pass"};
  for (const bool encryptedDocument : {false, true}) {
    SCOPED_TRACE(encryptedDocument ? "encrypted document" : "plain document");
    const std::vector<std::string> env =
        encryptedDocument ? folderPassword : std::vector<std::string>{};
    if (encryptedDocument) {
      const RunResult encrypted = cli(dir.path(), {"folder", "encrypt", document.string()},
                                      {"QUILLBOX_NEW_FOLDER_PASSWORD=folder pass"});
      ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    }
    // No option flags: every option comes from the document.
    const RunResult composed =
        cli(dir.path(), {"--folder", document.string(), "mail", "compose", "notes.txt"}, env);
    ASSERT_EQ(composed.status, 0) << composed.err;
    for (const char* line : {"\r\nFrom: me@example.com\r\n", "\r\nTo: me@example.com\r\n",
                             "@me.example.com.pop.example.com>\r\n", "\r\nX-QB-Crypt: RC4-56\r\n",
                             "\r\nX-QB-Compress: zlib\r\n", "Content-Type: multipart/mixed;"}) {
      EXPECT_NE(composed.out.find(line), std::string::npos) << line;
    }
    test::writeFileBytes(dir / "mail.eml", composed.out);
    const RunResult checked = run({"python3", QB_SOURCE_DIR "/tests/mail/check_mime.py", "mail.eml",
                                   "notes.txt", "notes.txt", passPhrase},
                                  dir.path());
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;

    const RunResult extracted =
        cli(dir.path(),
            {"--folder", document.string(), "mail", "extract", "mail.eml", "-o", "out.txt"}, env);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(test::readFileBytes(dir / "out.txt"), data);
  }
  // A wrong folder password is a clear error.
  const RunResult refused =
      cli(dir.path(), {"--folder", document.string(), "mail", "compose", "notes.txt"},
          {"QUILLBOX_FOLDER_PASSWORD=wrong"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err, "");
}

// A stored-file mail written by hand: the name as it goes into X-QB-Filename,
// the body lines as they stand.
std::string handMail(const std::string& headerName, const std::string& extraHeaders,
                     const std::string& body, size_t size) {
  return "Subject: Quillbox file - x\r\nX-QB-Filename: " + headerName +
         "\r\nX-QB-Filesize: " + std::to_string(size) + "\r\n" + extraHeaders +
         "Mime-Version: 1.0\r\nContent-Type: application/octet-stream\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         body + "\r\n";
}

struct ExtractCase {
  const char* label;
  std::string mail;
  int status;
  std::string written;  // the name inside the target directory, unless status is 1
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.label; }

class HostileMails : public testing::TestWithParam<ExtractCase> {};

const std::string helloBody = base64EncodeString("hello");

TEST_P(HostileMails, ClearErrorOrSafeResultInsideTheTarget) {
  const ExtractCase& c = GetParam();
  test::ScratchDir dir;
  fs::create_directories(dir / "deep" / "box");
  const fs::path work = dir / "deep";
  test::writeFileBytes(work / "mail.eml", c.mail);
  const RunResult result = cli(work, {"mail", "extract", "mail.eml", "-o", "box"});
  ASSERT_TRUE(result.exited) << "ended by a signal";
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status != 0) {
    EXPECT_NE(result.err, "");
  }
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    entries.push_back(fs::relative(entry.path(), dir.path()).string());
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected{"deep", "deep/box", "deep/mail.eml"};
  if (c.status != 1) {
    expected.push_back("deep/box/" + c.written);
  }
  if (c.status == 0) {
    EXPECT_EQ(test::readFileBytes(work / "box" / c.written), "hello");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Mails, HostileMails,
    testing::Values(
        ExtractCase{"parent", handMail("../x", "", helloBody, 5), 0, ".._x"},
        ExtractCase{"absolute", handMail("/etc/x", "", helloBody, 5), 0, "_etc_x"},
        ExtractCase{"subdirectory", handMail("a/b", "", helloBody, 5), 0, "a_b"},
        ExtractCase{"empty_name", handMail("", "", helloBody, 5), 0, "_"},
        ExtractCase{"dotdot", handMail("..", "", helloBody, 5), 0, "__"},
        ExtractCase{"encoded_parent",
                    handMail("=?UTF-8?B?" + base64EncodeString("../../x") + "?=", "", helloBody, 5),
                    0, ".._.._x"},
        ExtractCase{"encoded_nul", handMail("=?UTF-8?Q?a=00b.txt?=", "", helloBody, 5), 0,
                    "a_b.txt"},
        ExtractCase{"malformed_word", handMail("=?utf-8?X?abc?=", "", helloBody, 5), 0,
                    "=?utf-8?X?abc?="},
        ExtractCase{
            "invalid_utf8_word",
            handMail("=?UTF-8?B?" + base64EncodeString("a\xff\xfe.txt") + "?=", "", helloBody, 5),
            0, "a.txt"},
        // What decodes is shorter than declared: kept, with the warning.
        ExtractCase{"broken_base64", handMail("a.txt", "", "aGVs!!!!bG8", 5), 10, "a.txt"},
        ExtractCase{"inflate_fails", handMail("a.txt", "X-QB-Compress: zlib\r\n", helloBody, 5), 1,
                    ""},
        ExtractCase{
            "multipart_without_its_boundary",
            handMail("a.txt", "Content-Type: multipart/mixed;\r\n  boundary=\"B1\"\r\n\r\n--B2\r\n",
                     helloBody, 5),
            1, ""},
        ExtractCase{"not_a_stored_file", "Subject: hello\r\n\r\naGVsbG8=\r\n", 1, ""},
        ExtractCase{"encrypted_without_folder",
                    handMail("a.txt", "X-QB-Crypt: RC4-56\r\n", helloBody, 5), 1, ""}),
    [](const testing::TestParamInfo<ExtractCase>& testCase) { return testCase.param.label; });

// The Windows writer declares the size it saw when it opened the file, in
// 32 bits: a file that changed while it was sent comes out whole, with a
// warning and its own exit status; a wrapped size is no difference at all.
TEST(MailCli, ADeclaredSizeThatDiffersIsWrittenOutWithAWarning) {
  struct Case {
    std::uint64_t declared;
    int status;
  };
  const Case cases[] = {{5, 0}, {3, 10}, {8, 10}, {(std::uint64_t{1} << 32) + 5, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declared);
    test::ScratchDir dir;
    test::writeFileBytes(dir / "mail.eml", handMail("a.txt", "", helloBody, c.declared));
    const RunResult result = cli(dir.path(), {"--lang", "en", "mail", "extract", "mail.eml"});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(test::readFileBytes(dir / "a.txt"), "hello");
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find("warning: mail.eml: the mail declares " +
                                std::to_string(c.declared) + " bytes (X-QB-Filesize) but holds 5"),
                std::string::npos)
          << result.err;
    }
  }
}

TEST(MailCli, ExtractNeverReplacesAFileTheMailNamed) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "mail.eml", handMail("a.txt", "", helloBody, 5));
  test::writeFileBytes(dir / "a.txt", "mine");
  RunResult result = cli(dir.path(), {"mail", "extract", "mail.eml"});
  EXPECT_EQ(result.status, 8);
  EXPECT_EQ(test::readFileBytes(dir / "a.txt"), "mine");
  // A file the user names is replaced.
  result = cli(dir.path(), {"mail", "extract", "mail.eml", "-o", "a.txt"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(test::readFileBytes(dir / "a.txt"), "hello");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST(MailCli, AFailedWriteNamesTheTargetAndLeavesNothing) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "big.bin", fileContent());
  const RunResult composed = cli(dir.path(), {"mail", "compose", "big.bin"});
  ASSERT_EQ(composed.status, 0) << composed.err;
  test::writeFileBytes(dir / "mail.eml", composed.out);
  // A one-block file-size limit makes the write fail (also for root).
  const RunResult result = run({"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"",
                                QB_CLI_PATH, "mail", "extract", "mail.eml", "-o", "out.bin"},
                               dir.path());
  EXPECT_EQ(result.status, 7);
  EXPECT_NE(result.err.find("cannot write out.bin"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // big.bin and mail.eml only
}

// Nothing but the two files of the test in the directory: no temporary left.
std::vector<std::string> entriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MailCli, AnExtractEndedBySignalLeavesNoPartialFile) {
  test::ScratchDir dir;
  test::writeFileBytes(dir / "big.bin", fileContent());
  const RunResult composed = cli(dir.path(), {"mail", "compose", "big.bin"});
  ASSERT_EQ(composed.status, 0) << composed.err;
  test::writeFileBytes(dir / "mail.eml", composed.out);

  // Past the file-size limit: SIGXFSZ, then the failed write's own path.
  const RunResult limited = run({"bash", "-c", "ulimit -f 1; exec \"$0\" \"$@\"", QB_CLI_PATH,
                                 "mail", "extract", "mail.eml", "-o", "out.bin"},
                                dir.path());
  EXPECT_EQ(limited.status, 128 + SIGXFSZ) << limited.err;
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big.bin", "mail.eml"}));

  // SIGINT and SIGTERM while the mail still comes in through a pipe.
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    test::ChildOptions options;
    options.directory = dir.path();
    options.environment = std::vector<std::string>{"LANG=C", "TMPDIR=" + dir.path().string()};
    test::RunningChild extract({QB_CLI_PATH, "mail", "extract", "pipe", "-o", "out.bin"}, options);
    const UniqueFd writer(open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(writer.get(), 0);
    ASSERT_TRUE(writeAll(writer.get(), composed.out.substr(0, composed.out.size() / 2)));
    // The temporary is there once the header block has been read.
    const auto partial = [&] {
      const auto names = entriesOf(dir.path());
      return std::any_of(names.begin(), names.end(),
                         [](const std::string& name) { return name.rfind(".quillbox-", 0) == 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!partial() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(partial());
    extract.signal(signalNumber);
    const test::ChildResult ended = extract.wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 128 + signalNumber) << ended.err;
    fs::remove(pipe);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"big.bin", "mail.eml"}));
  }
}

TEST(MailCli, UsageAndMissingFiles) {
  test::ScratchDir dir;
  EXPECT_EQ(cli(dir.path(), {"mail"}).status, 2);
  EXPECT_EQ(cli(dir.path(), {"mail", "frobnicate"}).status, 2);
  EXPECT_EQ(cli(dir.path(), {"mail", "compose"}).status, 2);
  EXPECT_EQ(cli(dir.path(), {"mail", "extract", "m.eml", "-o"}).status, 2);
  EXPECT_EQ(cli(dir.path(), {"mail", "compose", "missing.txt"}).status, 7);
  EXPECT_EQ(cli(dir.path(), {"mail", "compose", "x", "--encrypt"}).status, 1);
  EXPECT_EQ(cli(dir.path(), {"mail", "extract", "missing.eml"}).status, 7);
  EXPECT_EQ(cli(dir.path(), {"mail", "headers", "."}).status, 7);
}

}  // namespace
}  // namespace qb
