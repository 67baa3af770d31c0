// What the mailbox holds, read with a session of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "jobs/FolderFlows.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/ThreadJob.h"
#include "jobs/WorkerThreads.h"
#include "support/CapturingLog.h"
#include "support/FaultProxy.h"
#include "support/MailServer.h"

namespace qb::test {

// What the mailbox holds for one stored file, read with a session of its own.
struct StoredFile {
  std::string name;
  std::string uidl;
  std::string content;
};

// The engine against the real Dovecot and Postfix: a headless folder for a
// fresh mailbox, its network thread (and, if asked, its update monitor), and
// a fault proxy in front of each server that relays faithfully until armed.
class ServerFixture : public testing::Test {
 protected:
  using JobKind = HeadlessFolder::JobKind;

  void SetUp() override;
  void TearDown() override;

  // Starts the worker threads (after the test changed the document).
  void startThreads(bool withMonitor = false);

  // Runs a listing and waits until its pass has ended.
  void refresh();
  // Uploads (or replaces) one file as the upload flow does and waits for the
  // outcome; the item, or none when no job was made.
  MailRef<MailFile> upload(const std::string& name, const std::string& content);
  // Starts the rename of a row as the label edit does.
  void rename(const std::string& from, const std::string& to);
  // Queues jobs as one user action.
  void queue(std::vector<std::unique_ptr<ThreadJob>> jobs);
  // Waits until the item's upload, replacement or rename has its outcome and
  // that pass has ended.
  std::optional<HeadlessFolder::FinishedJob> waitForOutcome(const MailFile& item,
                                                            std::size_t since = 0);
  // Waits until nothing is queued or in progress and a pass has ended since.
  void waitUntilQuiet();
  // The row labelled name (ignoring case), or -1.
  int rowOf(const std::string& name) const;
  std::string sourcePath(const std::string& name, const std::string& content);

  // The stored files as a fresh session sees them, with their contents.
  std::vector<StoredFile> storedFiles() const;
  MailAccount directAccount() const;

  std::unique_ptr<ShortTiming> shortTiming_;
  std::unique_ptr<CapturingLog> log;
  const MailServer* server = nullptr;
  MailUser user;
  ScratchFolder folder;
  ScratchDir sources;
  ScratchDir readBack;
  std::unique_ptr<FaultProxy> pop3Proxy;
  std::unique_ptr<FaultProxy> smtpProxy;
  std::unique_ptr<HeadlessFolder> owner;
  ScriptedQuestions questions;
  std::unique_ptr<FolderFlows> flows;
  std::unique_ptr<WorkerThreads> threads;
};

#define QB_SERVER_FIXTURE_SETUP()                   \
  do {                                              \
    std::string whyNot;                             \
    server = ::qb::test::MailServer::find(&whyNot); \
    if (server == nullptr) {                        \
      if (::qb::test::MailServer::requiredByCi()) { \
        FAIL() << whyNot;                           \
      }                                             \
      GTEST_SKIP() << whyNot;                       \
    }                                               \
  } while (false)

}  // namespace qb::test
