// quillbox-cli's exit codes by cause, each made to happen against the real servers.
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "support/FakeServer.h"

namespace qb {
namespace {

// Runs a table of commands on one mailbox that holds stored.txt and compares the exit code of each
// with the one meant for its cause. A case with settings writes them into the document before its
// command, and the plain settings are put back afterwards.
class ExitCodeTest : public FileCommandsTest {};

TEST_F(ExitCodeTest, EachCauseHasItsCode) {
  makeDocument({});
  const std::string stored = source("stored.txt", "x");
  ASSERT_EQ(file({"upload", stored}).exitCode, 0);
  struct Case {
    const char* cause;
    std::vector<std::string> settings;  // folder set before the command
    std::vector<std::string> command;
    int code;
  };
  const std::vector<Case> cases = {
      {"usage", {}, {"upload", "--no-such-option", stored}, 2},
      {"not found", {}, {"download", "missing.txt", "-o", out_.path().string()}, 3},
      {"not found (tree)", {}, {"download", "-r", "nothing", "-o", out_.path().string()}, 3},
      {"authentication", {"Password=wrong"}, {"list"}, 4},
      {"connection", {"POP3Port=" + std::to_string(test::closedLoopbackPort())}, {"list"}, 5},
      {"local file", {}, {"upload", (dir_ / "no such file").string()}, 7},
      {"conflict", {}, {"upload", stored}, 8},
      {"differences", {}, {"check", out_.path().string()}, 9},
      // Last: the document keeps the token login afterwards.
      {"token refused",
       {"Pop3AuthMechanism=xoauth2", "TokenCommand=/bin/echo not-a-token"},
       {"list"},
       4},
  };
  for (const Case& c : cases) {
    if (!c.settings.empty()) {
      makeDocument(c.settings);
    }
    const auto result = file(c.command);
    EXPECT_EQ(result.exitCode, c.code) << c.cause << ": " << result.err;
    if (!c.settings.empty()) {
      // Undoes only what makeDocument() itself passes, such as Password and POP3Port.
      // Pop3AuthMechanism and TokenCommand are not among these, so a case added behind the token
      // one would still log in by token.
      makeDocument({});
    }
  }
}

}  // namespace
}  // namespace qb
