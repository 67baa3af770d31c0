// A connection lost at any stage of a replacement or a rename leaves the old
// or the new version on the server, never neither.
#include <gtest/gtest.h>

#include <set>

#include "ServerFixture.h"
#include "core/Language.h"
#include "jobs/ThreadJob.h"

namespace qb {
namespace {

using Fault = test::FaultProxy::Fault;

enum class Operation { Replace, Rename };
enum class Server { Pop3, Smtp };

struct StageCase {
  const char* name;
  Operation operation;
  Server server;
  const char* line;
  Fault fault;
};

class LostConnection : public test::ServerFixture, public testing::WithParamInterface<StageCase> {};

TEST_P(LostConnection, LeavesTheOldOrTheNewVersion) {
  const auto& c = GetParam();
  uiEnglish = true;
  startThreads();
  refresh();
  auto item = upload("a.txt", "v1");
  ASSERT_TRUE(item);

  (c.server == Server::Pop3 ? *pop3Proxy : *smtpProxy).arm(c.line, c.fault);
  std::set<std::string> allowed;
  if (c.operation == Operation::Replace) {
    flows->upload({sourcePath("a.txt", "v2")}, OverwriteAnswer::OverwriteAll);
    allowed = {"a.txt=v1", "a.txt=v2"};
  } else {
    rename("a.txt", "b.txt");
    allowed = {"a.txt=v1", "b.txt=v1"};
  }
  waitUntilQuiet();
  EXPECT_TRUE((c.server == Server::Pop3 ? *pop3Proxy : *smtpProxy).faultDone());

  const auto stored = storedFiles();
  ASSERT_FALSE(stored.empty()) << "both versions are gone";
  for (const auto& file : stored) {
    EXPECT_TRUE(allowed.count(file.name + "=" + file.content)) << file.name << "=" << file.content;
  }
}

#define QB_STAGES(op, prefix)                                                                      \
  StageCase{prefix "AtMailFrom", op, Server::Smtp, "MAIL FROM", Fault::CutBeforeLine},             \
      StageCase{prefix "InTheMiddleOfTheData", op, Server::Smtp, "X-QB-Filename",                  \
                Fault::CutBeforeLine},                                                             \
      StageCase{prefix "AfterTheEndOfData", op, Server::Smtp, ".\r\n", Fault::CutAfterLine},       \
      StageCase{prefix "DuringTheConfirmation", op, Server::Pop3, "TOP", Fault::CutBeforeLine},    \
      StageCase{prefix "BeforeTheOldMailIsDeleted", op, Server::Pop3, "DELE",                      \
                Fault::CutBeforeLine},                                                             \
      StageCase{prefix "AfterTheDeleteBeforeQuit", op, Server::Pop3, "DELE", Fault::CutAfterLine}, \
      StageCase {                                                                                  \
    prefix "AtTheQuitThatCommitsTheDelete", op, Server::Pop3, "QUIT", Fault::CutBeforeLine         \
  }

INSTANTIATE_TEST_SUITE_P(Stages, LostConnection,
                         testing::Values(QB_STAGES(Operation::Replace, "Replace"),
                                         StageCase{"RenameDuringTheDownload", Operation::Rename,
                                                   Server::Pop3, "RETR", Fault::CutBeforeLine},
                                         QB_STAGES(Operation::Rename, "Rename")),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
