// The folder a quillbox-cli file command works on, with its network thread and progress.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "folder/FolderDocument.h"
#include "jobs/FolderFlows.h"
#include "jobs/HeadlessFolder.h"
#include "jobs/MailboxJobs.h"
#include "jobs/Operation.h"
#include "jobs/WorkerThreads.h"

namespace qb::cli {

class ProgressPrinter;

// The folder flows' questions for a command: an overwrite is asked on the
// terminal when standard input and standard error are one; otherwise the
// command line has to say what to do with a stored name (its options), so
// the batch is cancelled and the name kept for the message. A refusal is kept
// for the command's one line.
class TerminalQuestions : public FlowQuestions {
 public:
  OverwriteAnswer askOverwrite(const std::string& sourcePath, bool onlyFile) override;
  void reportRefusal(const std::string& reason) override { refusal = reason; }
  // A warning line on standard error for each; the upload goes ahead.
  bool uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) override;

  std::string needsOption;  // the file name no option answered for
  std::string refusal;
};

// The folder of one file command: the document, a headless folder with its
// network thread, and progress lines on a terminal. The calling thread plays
// the window's thread while it waits.
class FileSession {
 public:
  FileSession();
  ~FileSession();  // stops the network thread
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // Loads the document and starts the thread; exitOk, or the exit code of
  // the failure it reported.
  int open(const GlobalOptions& options);

  HeadlessFolder& folder() { return *folder_; }
  const FolderDocument& account() const { return *document_; }
  // The folder flows on it, asking through questions().
  FolderFlows& flows() { return *flows_; }
  TerminalQuestions& questions() { return questions_; }

  // Lists the folder; false (reported) when that failed or took too long.
  // With next, the command goes on on this thread once the rows are in; the
  // jobs it returns that read the mailbox run on the listing's connection
  // (see GetFileListJob), and the call returns when next has run.
  bool refresh(ListingContinuation next = {});
  // Queues the jobs as one action; null jobs (refused, logged) are left out.
  void queue(std::vector<std::unique_ptr<ThreadJob>> jobs);
  // Plays the window's thread until done() holds or the time-out passes;
  // false when it did not hold, or on a stop signal: every job is then
  // cancelled (the removal of a set's parts sent still runs) and the call
  // returns once the queue is empty and its last pass ended (at most 20 s).
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // What progress lines are about from now on (a Text label).
  void setPhase(Text phase);
  // The reason an operation failed, for the one line the user sees.
  static std::string reasonOf(const Outcome& outcome);

  std::chrono::milliseconds timeout = std::chrono::seconds(300);

 private:
  std::optional<FolderDocument> document_;
  std::unique_ptr<HeadlessFolder> folder_;
  TerminalQuestions questions_;
  std::unique_ptr<FolderFlows> flows_;
  std::unique_ptr<WorkerThreads> threads_;
  std::unique_ptr<ProgressPrinter> progress_;
  // After a stop signal: whether its cancel has run its course.
  bool stopped();
  struct Stop {
    std::chrono::steady_clock::time_point deadline;
    int passes;  // the passes ended when the queue was first seen empty, or -1
  };
  std::optional<Stop> stop_;
};

// A field of a mail header or a server's text as printed: control characters
// made visible (visibleControls), so that a line stays one line and a
// terminal shows it as text.
std::string printable(const std::string& text);

}  // namespace qb::cli
