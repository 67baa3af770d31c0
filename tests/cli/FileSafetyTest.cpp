// quillbox-cli runs that must never lose or mix up a file: parallel processes, interrupted
// commands, full disks, planted links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/FileCliFixture.h"
#include "folder/FolderDocument.h"
#include "support/ChildProcess.h"
#include "support/FaultProxy.h"
#include "support/SilentServer.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using test::readFileBytes;

TEST_F(FileCommandsTest, ParallelUploadsFromSeparateProcessesAreEachConfirmed) {
  makeDocument({});
  constexpr int count = 6;
  std::vector<std::string> contents;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    contents.push_back(randomBytes(3000 + static_cast<size_t>(i), 40 + static_cast<unsigned>(i)));
    names.push_back("part" + std::to_string(i) + ".bin");
    paths.push_back(source(names.back(), contents.back()));
  }
  std::vector<test::CliResult> results(count);
  {
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i) {
      runs.emplace_back([&, i] { results[i] = file({"upload", paths[i]}); });
    }
    for (auto& run : runs) {
      run.join();
    }
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].exitCode, 0) << names[i] << ": " << results[i].err;
  }
  // Each process's confirmation finds its own mail only if no two share a
  // Message-ID (and a server may drop a second mail with the same one).
  std::set<std::string> messageIds;
  for (const std::string& mail : server_->messages(user_)) {
    const size_t start = mail.find("\nMessage-ID: ");
    ASSERT_NE(start, std::string::npos);
    const size_t end = mail.find_first_of("\r\n", start + 1);
    messageIds.insert(mail.substr(start + 1, end - start - 1));
  }
  EXPECT_EQ(messageIds.size(), static_cast<size_t>(count));
  std::vector<std::string> args = {"download"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"-o", out_.path().string()});
  const auto result = file(args);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(readFileBytes(out_ / names[i]), contents[i]) << names[i];
  }
}

// A name chosen by whoever mailed the file must not lead a write elsewhere:
// a link planted at the target or at the working copy is replaced, never
// written through.
TEST_F(FileCommandsTest, APlantedLinkIsReplacedNotWrittenThrough) {
  makeDocument({});
  const std::string content = randomBytes(5000, 7);
  ASSERT_EQ(file({"upload", source("note.txt", content)}).exitCode, 0);

  test::ScratchDir elsewhere;
  test::writeFileBytes(elsewhere / "victim", "keep me");
  fs::create_symlink(elsewhere / "victim", out_ / "note.txt");
  auto result = file({"download", "note.txt", "-o", out_.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(elsewhere / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(out_ / "note.txt"));
  EXPECT_EQ(readFileBytes(out_ / "note.txt"), content);

  fs::create_symlink(elsewhere / "victim", workingFiles() / "other.txt");
  result = file({"upload", source("other.txt", "other")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(elsewhere / "victim"), "keep me");
  ASSERT_EQ(file({"download", "other.txt", "-o", out_.path().string()}).exitCode, 0);
  EXPECT_EQ(readFileBytes(out_ / "other.txt"), "other");
}

// The file's own last-write time goes up with it (X-QB-LastUpdate, shown as
// Modified) and comes down onto the downloaded file.
TEST_F(FileCommandsTest, TheFilesOwnModificationTimeTravelsBothWays) {
  makeDocument({});
  const std::string path = source("dated.txt", "dated");
  const time_t when = 1577934245;  // 2020-01-02 03:04:05 UTC
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(file({"upload", path}).exitCode, 0);

  tm local{};
  localtime_r(&when, &local);
  char shown[32];
  std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &local);
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], shown);

  ASSERT_EQ(file({"download", "dated.txt", "-o", out_.path().string()}).exitCode, 0);
  struct stat info {};
  ASSERT_EQ(stat((out_ / "dated.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, when);
}

// A target on a full file system: the download fails with the reason and the
// old target stays whole, with no temporary beside it.
TEST_F(FileCommandsTest, AFullDiskLeavesTheOldTargetWhole) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("big.bin", randomBytes(70000, 9))}).exitCode, 0);
  // A 64 KiB file system of its own, mounted in a private mount namespace:
  // the old target (20 KB) and the new file (70 KB) do not both fit.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77; shift\n"
      "head -c 20000 /dev/urandom > \"$0/big.bin\"; before=$(md5sum < \"$0/big.bin\")\n"
      "\"$@\"; echo \"exit=$?\"\n"
      "[ \"$(md5sum < \"$0/big.bin\")\" = \"$before\" ] && echo old-kept\n"
      "ls -A \"$0\"";
  const fs::path mountPoint = out_ / "small";
  fs::create_directory(mountPoint);
  std::vector<std::string> args = {"unshare",
                                   "-rm",
                                   "sh",
                                   "-c",
                                   script,
                                   mountPoint.string(),
                                   mountPoint.string(),
                                   QB_CLI_PATH,
                                   "--lang",
                                   "en",
                                   "--folder",
                                   doc_,
                                   "file",
                                   "download",
                                   "big.bin",
                                   "-o",
                                   mountPoint.string()};
  test::ChildOptions options;
  options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
  options.ownSession = true;
  const auto run = test::runChild(args, options);
  if (!run.exited || run.status == 77 || run.out.find("exit=") == std::string::npos) {
    GTEST_SKIP() << "no private tmpfs here: " << run.err;
  }
  EXPECT_NE(run.out.find("exit=1\n"), std::string::npos) << run.out << run.err;
  EXPECT_NE(run.out.find("old-kept\nbig.bin\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("big.bin was not downloaded"), std::string::npos) << run.err;
}

// Ctrl-C while a new file is being sent: the command ends, and the working
// copy it made goes with it.
TEST_F(FileCommandsTest, AStopSignalDuringAnUploadRemovesTheNewWorkingCopy) {
  makeDocument({});
  test::SilentServer smtp;  // the upload waits in the SMTP greeting
  ASSERT_EQ(test::runCli({"folder", "set", doc_, "SMTPPort=" + std::to_string(smtp.port())},
                         {{"TMPDIR", temporary_.path().string()}})
                .exitCode,
            0);
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    const std::string path = source("new.txt", randomBytes(10000, 3));
    test::ChildOptions options;
    options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
    options.ownSession = true;
    test::RunningChild upload(test::cliArguments({"--folder", doc_, "file", "upload", path}),
                              options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (smtp.connections() < 1 + (signalNumber == SIGTERM ? 1 : 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(workingFiles() / "new.txt"));
    upload.signal(signalNumber);
    const auto ended = upload.wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 128 + signalNumber) << ended.err;
    EXPECT_FALSE(fs::exists(workingFiles() / "new.txt"));
  }
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

// SIGINT while the mail's data is under way, and while a set's part waits
// for the server after another was taken: the data goes without its
// end-of-data line, the parts taken are removed again, and the command says
// per file that nothing was stored.
TEST_F(FileCommandsTest, AStopSignalDuringTheDataSaysWhatWasStored) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* heldLine;  // the proxy holds the connection there
    int skip;              // lines with its prefix that pass before
  };
  for (const Case& c : {Case{"one mail", {}, "X-QB-Filename", 0},
                        // One part is taken while the next waits for the answer to DATA.
                        Case{"a set", {"Fragmentation=true", "FragmentUnit=1"}, "DATA", 1}}) {
    SCOPED_TRACE(c.name);
    server_->emptyMailbox(user_);
    makeDocument(c.options);
    test::FaultProxy smtp(server_->smtpNoStartTlsPort());
    ASSERT_EQ(test::runCli({"folder", "set", doc_, "SMTPPort=" + std::to_string(smtp.port())},
                           {{"TMPDIR", temporary_.path().string()}})
                  .exitCode,
              0);
    smtp.arm(c.heldLine, test::FaultProxy::Fault::HoldAtLine, {}, c.skip);
    const std::string path = source("big.bin", randomBytes(3000000, 5));
    test::ChildOptions options;
    options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
    options.ownSession = true;
    test::RunningChild upload(
        test::cliArguments({"--lang", "en", "--folder", doc_, "file", "upload", path}), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!smtp.faultDone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(smtp.faultDone());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the sends stall
    upload.signal(SIGINT);
    const auto ended = upload.wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 128 + SIGINT) << ended.err;
    EXPECT_NE(ended.err.find("big.bin: not stored"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("partial files were removed"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.err.find("not confirmed on the server in time"), std::string::npos)
        << ended.err;
    EXPECT_EQ(server_->messageCount(user_), 0u);
  }
}

// Two processes on one account never share a working copy: parallel
// downloads of one name all complete with the whole file.
TEST_F(FileCommandsTest, ParallelDownloadsOfOneNameAreAllWhole) {
  makeDocument({});
  const std::string content = randomBytes(1500000, 11);
  ASSERT_EQ(file({"upload", source("shared.bin", content)}).exitCode, 0);
  constexpr int count = 3;
  std::vector<test::ScratchDir> targets(count);
  std::vector<test::CliResult> results(count);
  {
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i) {
      runs.emplace_back([&, i] {
        results[i] = file({"download", "shared.bin", "-o", targets[i].path().string()});
      });
    }
    for (auto& run : runs) {
      run.join();
    }
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].exitCode, 0) << results[i].err;
    EXPECT_TRUE(readFileBytes(targets[i] / "shared.bin") == content) << i;
  }
}

// The window holds the account's working tree (here: this test process with
// the document loaded); a command on the same account neither writes over
// nor removes the window's copies.
TEST_F(FileCommandsTest, ACommandLeavesTheCopiesOfTheProcessThatHoldsTheAccount) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("note.txt", "stored")}).exitCode, 0);
  setenv("TMPDIR", temporary_.path().c_str(), 1);
  FolderDocument window;
  window.path = doc_;
  ASSERT_TRUE(window.load(nullptr));
  unsetenv("TMPDIR");
  const fs::path copy = fs::path(window.account.fileDirectory) / "note.txt";
  test::writeFileBytes(copy, "edited in the window");
  auto result = file({"download", "note.txt", "-o", out_.path().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "note.txt"), "stored");
  ASSERT_EQ(file({"list"}).exitCode, 0);
  EXPECT_EQ(readFileBytes(copy), "edited in the window");
}

}  // namespace
}  // namespace qb
