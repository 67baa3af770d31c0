// What the mailbox holds, read with a session of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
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
#include "support/MemoryStore.h"

namespace qb::test {

// The kinds of account a test can run on.
enum class StoreKind {
  Pop3Smtp,  // POP3 + SMTP on the real servers behind the fault proxies
  InMemory,  // the in-memory store: a mailbox that appends and names the new message
  Imap,      // IMAP on the real Dovecot behind a fault proxy (plain, on loopback)
};

// A store the engine's tests run on: one row per kind of account.
struct StoreRow {
  const char* name;
  StoreKind store;
};
inline void PrintTo(const StoreRow& row, std::ostream* out) { *out << row.name; }
inline const StoreRow storeRows[] = {{"Pop3Smtp", StoreKind::Pop3Smtp},
                                     {"InMemory", StoreKind::InMemory},
                                     {"Imap", StoreKind::Imap}};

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
  // A job that ended, as its report says, and how many passes had ended then.
  struct EndedJob {
    JobKind kind;
    int result;
    int passesBefore;
    Outcome outcome;  // of its operation, as the job left it
  };

  void SetUp() override;
  void TearDown() override;

  // Starts the worker threads (after the test changed the document).
  void startThreads(bool withMonitor = false, bool withWatch = false);
  // The folder's sessions come from an in-memory store (before startThreads).
  void useMemoryStore();
  // The folder is an IMAP account on the real Dovecot, its sessions
  // through imapProxy (before startThreads).
  void useImap();
  // Either, or neither (POP3 + SMTP), as the row says.
  void useStore(StoreKind kind);
  // A mail as it arrives in the mailbox (LF line ends).
  void injectMail(const std::string& text);

  // Runs a listing and waits until its pass has ended.
  void refresh();
  // Uploads (or replaces) one file as the upload flow does and waits until
  // its outcome is settled (in lastUpload); the item, or none when no job
  // was made.
  MailRef<MailFile> upload(const std::string& name, const std::string& content);
  // Starts the rename of a row as the label edit does.
  Operation rename(const std::string& from, const std::string& to);
  // Queues jobs as one user action.
  void queue(std::vector<std::unique_ptr<ThreadJob>> jobs);
  // Waits until the operation is settled (done and its pass ended, or
  // failed); its outcome.
  Outcome waitForOutcome(const Operation& operation);
  // The jobs that have ended so far.
  std::vector<EndedJob> endedJobs() const;
  // For an upload the test did not start (the monitor's): waits until one
  // ends after the first `since` jobs (its confirmation, or its failure) and
  // its pass has ended; that job.
  std::optional<EndedJob> waitForUploadEnd(std::size_t since);
  // Waits until nothing is queued or in progress and a pass has ended since.
  void waitUntilQuiet();
  // The row labelled name (ignoring case), or -1.
  int rowOf(const std::string& name) const;
  std::string sourcePath(const std::string& name, const std::string& content);

  // The stored files as a fresh session of the folder's store sees them,
  // with their contents.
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
  std::unique_ptr<FaultProxy> imapProxy;       // when the test runs on IMAP
  std::shared_ptr<MemoryStoreAccount> memory;  // when the test runs on it
  std::unique_ptr<HeadlessFolder> owner;
  ScriptedQuestions questions;
  std::unique_ptr<FolderFlows> flows;
  std::unique_ptr<WorkerThreads> threads;
  Outcome lastUpload;

 private:
  mutable std::mutex endedLock_;
  std::vector<EndedJob> ended_;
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
