// A connection lost at any stage of a replacement or a rename leaves the old
// or the new version on the server, never neither; for a file stored in
// parts, never a part of a set without the rest, and a set's deletion
// removes every part or none. A stranger's mail neither spoils nor blocks
// the folder's own set.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>

#include "ServerFixture.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "jobs/ThreadJob.h"
#include "support/RandomBytes.h"

namespace qb {
namespace {

using Fault = test::FaultProxy::Fault;

enum class Operation { Replace, Rename, Delete };
// Where the fault is: POP3 or SMTP of a POP3 account, or an IMAP account's
// one session.
enum class Server { Pop3, Smtp, Imap };

struct StageCase {
  const char* name;
  Operation operation;
  Server server;
  const char* line;
  Fault fault;
  int skip = 0;      // lines with the prefix that pass before the fault
  bool set = false;  // the file is stored as a set of three part mails
  // The SMTP server refuses the part mail after this many (none when
  // negative): the fault then hits the deletion of the parts it took.
  int refusedAfterParts = -1;
};

class LostConnection : public test::ServerFixture, public testing::WithParamInterface<StageCase> {};

TEST_P(LostConnection, LeavesTheOldOrTheNewVersion) {
  const auto& c = GetParam();
  uiEnglish = true;
  if (c.set) {
    // Parts of 1 MB: three of them.
    folder.document.account.Fragmentation = true;
    folder.document.account.FragmentUnit = 1;
  }
  const std::string v1 = c.set ? test::randomBytes(2500000, 1) : "v1";
  const std::string v2 = c.set ? test::randomBytes(2600000, 2) : "v2";
  if (c.server == Server::Imap) useImap();
  startThreads();
  refresh();
  auto item = upload("a.txt", v1);
  ASSERT_TRUE(item);
  if (c.set && c.server != Server::Imap) {
    ASSERT_EQ(server->messageCount(user), 3u);
  }

  auto& proxy = c.server == Server::Pop3   ? *pop3Proxy
                : c.server == Server::Smtp ? *smtpProxy
                                           : *imapProxy;
  proxy.arm(
      c.line, c.fault,
      c.fault == Fault::AnswerBefore ? "+OK\r\n" : "552 5.3.4 Message size exceeds fixed limit\r\n",
      c.skip);
  if (c.refusedAfterParts >= 0) {
    smtpProxy->arm("MAIL FROM", Fault::Refuse, "452 4.3.1 Insufficient system storage\r\n",
                   c.refusedAfterParts);
  }
  std::set<std::string> allowed;
  if (c.operation == Operation::Replace) {
    flows->upload({sourcePath("a.txt", v2)}, OverwriteAnswer::OverwriteAll);
    allowed = {"a.txt=v1", "a.txt=v2"};
  } else if (c.operation == Operation::Rename) {
    rename("a.txt", "b.txt");
    allowed = {"a.txt=v1", "b.txt=v1"};
  } else {
    const auto stored = owner->findFileByName("a.txt");
    ASSERT_TRUE(stored);
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(flows->prepareDelete(*stored).job);
    queue(std::move(jobs));
    allowed = {"a.txt=v1"};
  }
  waitUntilQuiet();
  EXPECT_TRUE(proxy.faultDone());

  const auto stored = storedFiles();
  if (c.operation != Operation::Delete) {
    ASSERT_FALSE(stored.empty()) << "both versions are gone";
  }
  // A part left of a set that failed or was superseded shows as a set that
  // does not download whole.
  for (const auto& file : stored) {
    const std::string version = file.content == v1 ? "v1" : file.content == v2 ? "v2" : "other";
    EXPECT_TRUE(allowed.count(file.name + "=" + version)) << file.name << "=" << version;
  }
  if (HasFailure()) {
    // What the jobs said, without the protocol trace: a fault that hit
    // another stage than meant shows here.
    std::istringstream lines(log->fileText());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[DEBUG") == std::string::npos) std::cerr << line << '\n';
    }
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

// A set: the stages between its parts.
#define QB_SET_STAGES(op, prefix, name)                                                         \
  StageCase{prefix "InTheFirstPart", op, Server::Smtp, "X-QB-Filename: " name ".001",           \
            Fault::CutBeforeLine,    0,  true},                                                 \
      StageCase{prefix "AtTheSecondPartsMailFrom",                                              \
                op,                                                                             \
                Server::Smtp,                                                                   \
                "MAIL FROM",                                                                    \
                Fault::CutBeforeLine,                                                           \
                1,                                                                              \
                true},                                                                          \
      StageCase{prefix "WhenTheServerRefusesTheSecondPart",                                     \
                op,                                                                             \
                Server::Smtp,                                                                   \
                "MAIL FROM",                                                                    \
                Fault::Refuse,                                                                  \
                1,                                                                              \
                true},                                                                          \
      StageCase{prefix "AfterTheSecondPartsEndOfData",                                          \
                op,                                                                             \
                Server::Smtp,                                                                   \
                ".\r\n",                                                                        \
                Fault::CutAfterLine,                                                            \
                1,                                                                              \
                true},                                                                          \
      StageCase{prefix "InTheLastPart", op, Server::Smtp, "X-QB-Filename: " name ".003",        \
                Fault::CutBeforeLine,   0,  true},                                              \
      StageCase{prefix "DuringTheConfirmation", op, Server::Pop3, "TOP",                        \
                Fault::CutBeforeLine,           1,  true},                                      \
      StageCase{prefix "BetweenTheDeletesOfTheOldParts",                                        \
                op,                                                                             \
                Server::Pop3,                                                                   \
                "DELE",                                                                         \
                Fault::CutBeforeLine,                                                           \
                1,                                                                              \
                true},                                                                          \
      StageCase{prefix "AfterTheLastDeleteBeforeQuit",                                          \
                op,                                                                             \
                Server::Pop3,                                                                   \
                "DELE",                                                                         \
                Fault::CutAfterLine,                                                            \
                2,                                                                              \
                true},                                                                          \
      StageCase {                                                                               \
    prefix "AtTheQuitThatCommitsTheDeletes", op, Server::Pop3, "QUIT", Fault::CutBeforeLine, 0, \
        true                                                                                    \
  }

INSTANTIATE_TEST_SUITE_P(
    SetStages, LostConnection,
    testing::Values(QB_SET_STAGES(Operation::Replace, "SetReplace", "a.txt"),
                    StageCase{"SetRenameDuringTheSecondPartsDownload", Operation::Rename,
                              Server::Pop3, "RETR", Fault::CutBeforeLine, 1, true},
                    QB_SET_STAGES(Operation::Rename, "SetRename", "b.txt"),
                    StageCase{"SetDeleteBetweenTheParts", Operation::Delete, Server::Pop3, "DELE",
                              Fault::CutBeforeLine, 1, true},
                    StageCase{"SetDeleteAtTheQuit", Operation::Delete, Server::Pop3, "QUIT",
                              Fault::CutBeforeLine, 0, true},
                    // The answers are out of step from the first DELE on: no
                    // QUIT commits what a shifted listing may have named.
                    StageCase{"SetDeleteWithAnAnswerBeforeTheServers", Operation::Delete,
                              Server::Pop3, "DELE", Fault::AnswerBefore, 0, true},
                    StageCase{"SetReplaceRefusedAndCutWhileItsPartsAreDropped", Operation::Replace,
                              Server::Pop3, "DELE", Fault::CutBeforeLine, 1, true, 2},
                    StageCase{"SetRenameRefusedAndCutWhileItsPartsAreDropped", Operation::Rename,
                              Server::Pop3, "DELE", Fault::CutAfterLine, 1, true, 2},
                    StageCase{"SetReplaceRefusedAndCutAtTheQuitThatDropsItsParts",
                              Operation::Replace, Server::Pop3, "QUIT", Fault::CutBeforeLine, 0,
                              true, 2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// An IMAP account: the mail goes by APPEND (its literal ends with the
// command's own empty line, after the mail's one blank line), the old one
// by UID STORE and UID EXPUNGE of its UID.
#define QB_IMAP_STAGES(op, prefix)                                                           \
  StageCase{prefix "AtTheAppend", op, Server::Imap, "$ APPEND", Fault::CutBeforeLine},       \
      StageCase{prefix "InTheMiddleOfTheLiteral", op, Server::Imap, "X-QB-Filename",         \
                Fault::CutBeforeLine},                                                       \
      StageCase{prefix "AfterTheLiteral", op, Server::Imap, "\r\n", Fault::CutAfterLine, 1}, \
      StageCase{prefix "BeforeTheOldMailIsFlagged", op, Server::Imap, "$ UID STORE",         \
                Fault::CutBeforeLine},                                                       \
      StageCase{prefix "AfterTheFlagBeforeTheExpunge", op, Server::Imap, "$ UID STORE",      \
                Fault::CutAfterLine},                                                        \
      StageCase {                                                                            \
    prefix "AfterTheExpunge", op, Server::Imap, "$ UID EXPUNGE", Fault::CutAfterLine         \
  }

INSTANTIATE_TEST_SUITE_P(
    ImapStages, LostConnection,
    testing::Values(QB_IMAP_STAGES(Operation::Replace, "ImapReplace"),
                    StageCase{"ImapRenameDuringTheDownload", Operation::Rename, Server::Imap,
                              "$ UID FETCH", Fault::CutBeforeLine},
                    QB_IMAP_STAGES(Operation::Rename, "ImapRename"),
                    StageCase{"ImapSetReplaceInTheFirstPart", Operation::Replace, Server::Imap,
                              "X-QB-Filename: a.txt.001", Fault::CutBeforeLine, 0, true},
                    StageCase{"ImapSetReplaceAtTheSecondPartsAppend", Operation::Replace,
                              Server::Imap, "$ APPEND", Fault::CutBeforeLine, 1, true},
                    StageCase{"ImapSetReplaceInTheLastPart", Operation::Replace, Server::Imap,
                              "X-QB-Filename: a.txt.003", Fault::CutBeforeLine, 0, true},
                    StageCase{"ImapSetReplaceBeforeTheOldPartsAreExpunged", Operation::Replace,
                              Server::Imap, "$ UID EXPUNGE", Fault::CutBeforeLine, 0, true},
                    StageCase{"ImapSetRenameDuringTheSecondPartsDownload", Operation::Rename,
                              Server::Imap, "$ UID FETCH", Fault::CutBeforeLine, 1, true},
                    StageCase{"ImapSetDeleteAtTheFlags", Operation::Delete, Server::Imap,
                              "$ UID STORE", Fault::CutAfterLine, 0, true},
                    StageCase{"ImapSetDeleteAtTheExpunge", Operation::Delete, Server::Imap,
                              "$ UID EXPUNGE", Fault::CutBeforeLine, 0, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

INSTANTIATE_TEST_SUITE_P(Stages, LostConnection,
                         testing::Values(QB_STAGES(Operation::Replace, "Replace"),
                                         StageCase{"RenameDuringTheDownload", Operation::Rename,
                                                   Server::Pop3, "RETR", Fault::CutBeforeLine},
                                         StageCase{"DeleteWithAnAnswerBeforeTheServers",
                                                   Operation::Delete, Server::Pop3, "DELE",
                                                   Fault::AnswerBefore},
                                         QB_STAGES(Operation::Rename, "Rename")),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A copy of the folder's own part mail as a stranger who read it sends it:
// the same set identifier and fields, without the folder's signature.
std::string strangersCopy(const std::string& raw, int number) {
  std::istringstream lines(raw);
  std::string copy;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("X-QB-Tag:", 0) == 0 || line.rfind("X-QB-Content-Digest:", 0) == 0) continue;
    if (line.rfind("Message-ID:", 0) == 0) {
      line = "Message-ID: <stranger-" + std::to_string(number) + "@elsewhere.test>";
    }
    copy += line + "\n";
  }
  return copy;
}

// The raw mail of the folder's own part `partName` (its first stored copy).
std::string ownPart(const test::MailServer& server, const test::MailUser& user,
                    const std::string& partName) {
  for (const std::string& raw : server.messages(user)) {
    if (raw.find("X-QB-Filename: " + partName) != std::string::npos &&
        raw.find("X-QB-Tag:") != std::string::npos) {
      return raw;
    }
  }
  return {};
}

class StrangersPart : public test::ServerFixture {};

// A stranger mails a part with the folder's set identifier: the own set stays
// whole and the folder's own (also when only signed files count as the
// folder's), a replace supersedes the own parts and a rename moves them; the
// stranger's part stays, listed apart.
TEST_F(StrangersPart, NeitherSpoilsNorBlocksTheOwnSet) {
  uiEnglish = true;
  folder.document.account.FolderKey = FolderDocument::newFolderKey();
  folder.document.account.RequireSigned = true;
  folder.document.account.Fragmentation = true;
  folder.document.account.FragmentUnit = 1;
  const std::string v1 = test::randomBytes(2500000, 1);
  const std::string v2 = test::randomBytes(2600000, 2);
  startThreads();
  refresh();
  ASSERT_TRUE(upload("a.txt", v1));
  ASSERT_EQ(server->messageCount(user), 3u);
  injectMail(strangersCopy(ownPart(*server, user, "a.txt.002"), 1));
  refresh();
  auto own = owner->findFileByName("a.txt");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->origin, FileOrigin::Own);
  EXPECT_FALSE(own->incompleteSet);
  EXPECT_EQ(owner->fileRows().size(), 2u);

  // The replace takes the own parts away, never the stranger's.
  ASSERT_TRUE(upload("a.txt", v2));
  EXPECT_EQ(lastUpload.state, OperationState::Committed) << lastUpload.message;
  EXPECT_EQ(server->messageCount(user), 4u);

  injectMail(strangersCopy(ownPart(*server, user, "a.txt.001"), 2));
  refresh();
  EXPECT_EQ(waitForOutcome(rename("a.txt", "b.txt")).state, OperationState::Committed);
  waitUntilQuiet();
  std::multiset<std::string> stored;
  for (const auto& file : storedFiles()) {
    stored.insert(file.name + "=" + (file.content == v2 ? "v2" : file.content.empty() ? "" : "?"));
  }
  EXPECT_EQ(stored, (std::multiset<std::string>{"a.txt=", "a.txt=", "b.txt=v2"}));
}

}  // namespace
}  // namespace qb
