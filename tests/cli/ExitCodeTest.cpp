// quillbox-cli's exit codes by cause, each made to happen against the real servers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/FileCliFixture.h"

namespace qb {
namespace {

// A loopback port nothing listens on (bound, then let go).
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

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
      {"connection", {"POP3Port=" + std::to_string(closedPort())}, {"list"}, 5},
      {"local file", {}, {"upload", (dir_ / "no such file").string()}, 7},
      {"conflict", {}, {"upload", stored}, 8},
      {"differences", {}, {"check", out_.path().string()}, 9},
  };
  for (const Case& c : cases) {
    if (!c.settings.empty()) {
      makeDocument(c.settings);
    }
    const auto result = file(c.command);
    EXPECT_EQ(result.exitCode, c.code) << c.cause << ": " << result.err;
    if (!c.settings.empty()) {
      makeDocument({});
    }
  }
}

}  // namespace
}  // namespace qb
