// quillbox-cli mount keeps every version: an editor's save, another client's replace, a refusing
// server, kill -9.
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>

#include "mount/MountFixture.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// A loopback port nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Polls until the shell command prints `expected`; what it printed last.
std::string printsInTime(MountTest& test, const std::function<test::ChildResult()>& run,
                         const std::string& expected) {
  std::string last;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    last = run().out;
    if (last == expected) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  (void)test;
  return last;
}

TEST_F(MountTest, AnEditorsSaveIsOneReplaceAndAnotherClientsReplaceShows) {
  ASSERT_EQ(file({"upload", source("doc.txt", "first version")}).exitCode, 0);
  ASSERT_EQ(file({"upload", source("other.txt", "theirs 1")}).exitCode, 0);
  const std::string firstUidl = tsvRows(file({"list", "--tsv"}).out).at(0).at(5);
  ASSERT_NO_FATAL_FAILURE(mount({"--settle", "3"}));

  // Write a temporary, rename it over the file: fsync of the result waits
  // for the one replacement.
  auto run = sh(
      "printf 'second version' > \"$MNT\"/.doc.txt.swp && mv \"$MNT\"/.doc.txt.swp \"$MNT\"/doc.txt"
      " && sync \"$MNT\"/doc.txt && cat \"$MNT\"/doc.txt");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "second version");

  // Another client replaces a file: one refresh later the mount shows it.
  EXPECT_EQ(sh("cat \"$MNT\"/other.txt").out, "theirs 1");
  ASSERT_EQ(file({"upload", "--overwrite", source("other.txt", "theirs, version 2")}).exitCode, 0);
  EXPECT_EQ(printsInTime(
                *this, [&] { return sh("cat \"$MNT\"/other.txt"); }, "theirs, version 2"),
            "theirs, version 2");

  EXPECT_EQ(endMount(), 0) << mountLog_;
  // The temporary never went up on its own; the old version is gone.
  EXPECT_EQ(mountLog_.find(".doc.txt.swp"), std::string::npos) << mountLog_;
  const auto rows = tsvRows(file({"list", "--tsv"}).out);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_NE(row.at(5), firstUidl);
  }
  EXPECT_EQ(server_->messageCount(user_), 2u);
  ASSERT_EQ(file({"download", "-o", (out_ / "doc.txt").string(), "doc.txt"}).exitCode, 0);
  EXPECT_EQ(test::readFileBytes(out_ / "doc.txt"), "second version");
}

TEST_F(MountTest, AChangeTheServerRefusesOrAKilledMountLosesIsSentAtTheNextMount) {
  // The SMTP server cannot be reached: fsync says EIO, the copy stays.
  const std::string smtpPort = std::to_string(server_->smtpNoStartTlsPort());
  ASSERT_EQ(test::runCli({"folder", "set", doc_, "SMTPPort=" + std::to_string(closedPort())},
                         {{"TMPDIR", temporary_.path().string()}})
                .exitCode,
            0);
  ASSERT_NO_FATAL_FAILURE(mount());
  auto run = sh("printf refused > \"$MNT\"/refused.txt && sync \"$MNT\"/refused.txt");
  const auto refused = run;
  EXPECT_EQ(sh("cat \"$MNT\"/refused.txt").out, "refused");
  EXPECT_NE(endMount(), 0);
  EXPECT_NE(refused.status, 0) << mountLog_;
  EXPECT_NE(refused.err.find("Input/output error"), std::string::npos) << refused.err;
  EXPECT_NE(mountLog_.find("file pending"), std::string::npos) << mountLog_;
  EXPECT_NE(file({"pending"}).out.find("refused.txt"), std::string::npos);

  // A mount killed before its upload: the journal holds the change (the
  // refused one may be sent meanwhile: the mount sends the journal's changes).
  ASSERT_EQ(test::runCli({"folder", "set", doc_, "SMTPPort=" + smtpPort},
                         {{"TMPDIR", temporary_.path().string()}})
                .exitCode,
            0);
  ASSERT_NO_FATAL_FAILURE(mount({"--settle", "60"}));
  ASSERT_EQ(sh("printf killed > \"$MNT\"/killed.txt").status, 0);
  endMount(SIGKILL);
  ASSERT_EQ(sh("fusermount3 -u -z \"$MNT\"").status, 0);
  const auto pending = file({"pending"});
  EXPECT_NE(pending.out.find("killed.txt"), std::string::npos) << pending.out;

  // The next mount sends both.
  ASSERT_NO_FATAL_FAILURE(mount());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (storedNames().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(storedNames(), (std::set<std::string>{"killed.txt", "refused.txt"}));
  EXPECT_EQ(sh("cat \"$MNT\"/killed.txt \"$MNT\"/refused.txt").out, "killedrefused");
  EXPECT_EQ(endMount(), 0) << mountLog_;
  EXPECT_EQ(file({"pending"}).out.find("killed.txt"), std::string::npos);
}

}  // namespace
}  // namespace qb
