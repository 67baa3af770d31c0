// A file command lists the folder once and acts on the listing's POP3
// connection; a deletion counts only once the server committed it at QUIT.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>

#include "cli/FileCliFixture.h"
#include "support/FaultProxy.h"

namespace qb {
namespace {

using Fault = test::FaultProxy::Fault;
using Lines = std::vector<std::string>;

bool sends(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// A mailbox holding a.txt (2 bytes) and a folder document that reaches its
// POP3 server through a proxy.
class ThroughProxy : public FileCommandsTest {
 protected:
  void SetUp() override {
    FileCommandsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    makeDocument({});
    ASSERT_EQ(file({"upload", source("a.txt", "v1")}).exitCode, 0);
    proxy_ = std::make_unique<test::FaultProxy>(server_->pop3Port());
    pop3Port(proxy_->port());
  }

  void pop3Port(int port) {
    const auto result = test::runCli({"folder", "set", doc_, "POP3Port=" + std::to_string(port)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Every stored file as name=size, as the server lists them.
  std::multiset<std::string> stored() {
    pop3Port(server_->pop3Port());
    std::multiset<std::string> files;
    for (const auto& row : tsvRows(file({"list", "--tsv"}).out)) {
      files.insert(row[0] + "=" + row[1]);
    }
    return files;
  }

  // The arguments with "@new" made a new a.txt of 9 bytes.
  std::vector<std::string> withSource(std::vector<std::string> args) {
    for (auto& arg : args) {
      arg = arg == "@new" ? source("a.txt", "version 2") : arg;
    }
    return args;
  }

  std::unique_ptr<test::FaultProxy> proxy_;
};

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // after "file"
  // What the command sends on the listing's connection after the listing
  // (none: nothing more goes there).
  const char* onListingConnection;
  bool oneConnection;  // false: an upload's confirmation needs a fresh one
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class OneListing : public ThroughProxy, public testing::WithParamInterface<CommandCase> {};

TEST_P(OneListing, ActsOnTheListingsConnection) {
  const auto& c = GetParam();
  const auto result = file(withSource(c.args));
  ASSERT_EQ(result.exitCode, 0) << result.err;

  const auto connections = proxy_->clientLines();
  ASSERT_FALSE(connections.empty());
  const auto listings = std::count_if(connections.begin(), connections.end(),
                                      [](const Lines& lines) { return sends(lines, "LIST\r\n"); });
  EXPECT_EQ(listings, 1) << "the command listed the folder more than once";
  EXPECT_TRUE(sends(connections.front(), "LIST\r\n"));
  if (c.onListingConnection != nullptr) {
    EXPECT_TRUE(sends(connections.front(), c.onListingConnection))
        << c.onListingConnection << " went on another connection";
  }
  if (c.oneConnection) {
    EXPECT_EQ(connections.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OneListing,
    testing::Values(CommandCase{"Download", {"download", "a.txt", "-o", "/dev/null"}, "RETR", true},
                    CommandCase{"Delete", {"delete", "a.txt"}, "DELE", true},
                    CommandCase{"Rename", {"rename", "a.txt", "b.txt"}, "RETR", false},
                    CommandCase{"Replace", {"upload", "@new", "--overwrite"}, nullptr, false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct RefusedQuitCase {
  const char* name;
  std::vector<std::string> args;
  std::multiset<std::string> left;  // what stays stored, name=size
};

void PrintTo(const RefusedQuitCase& c, std::ostream* out) { *out << c.name; }

class RefusedQuit : public ThroughProxy, public testing::WithParamInterface<RefusedQuitCase> {};

// The server answers -ERR to the QUIT that would commit a deletion (the
// proxy answers for it; the real server never sees that QUIT, so it removes
// nothing): the command fails saying so, and nothing is lost.
TEST_P(RefusedQuit, FailsTheCommandAndKeepsTheMail) {
  const auto& c = GetParam();
  proxy_->armAfter("DELE", "QUIT", Fault::Refuse, "-ERR [SYS/TEMP] maildrop is busy\r\n");
  const auto result = file(withSource(c.args));
  EXPECT_TRUE(proxy_->faultDone());
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("a.txt"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("did not remove the deleted mails at QUIT: -ERR [SYS/TEMP] maildrop"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(stored(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedQuit,
    testing::Values(RefusedQuitCase{"Delete", {"delete", "a.txt"}, {"a.txt=2"}},
                    RefusedQuitCase{"Rename", {"rename", "a.txt", "b.txt"}, {"a.txt=2", "b.txt=2"}},
                    RefusedQuitCase{
                        "Replace", {"upload", "@new", "--overwrite"}, {"a.txt=2", "a.txt=9"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
