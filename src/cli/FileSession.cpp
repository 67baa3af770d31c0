#include "cli/FileSession.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "cli/StopSignals.h"
#include "core/Logger.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "jobs/MailboxJobs.h"
#include "jobs/NumberText.h"

namespace qb::cli {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One line per transfer on standard error, rewritten in place while it runs.
// Reports come from the network thread.
class ProgressPrinter {
 public:
  ProgressPrinter() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  void mute() { enabled_ = false; }

  void setPhase(Text phase) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
  }

  void progress(std::uint64_t done, std::uint64_t total) {
    if (!enabled_) {
      return;
    }
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!active_ || done < lastDone_) {
      finishLocked();
      active_ = true;
      start_ = now;
      lastPrint_ = {};
    }
    lastDone_ = done;
    if (done < total && now - lastPrint_ < 100ms) {
      return;
    }
    lastPrint_ = now;
    std::string line;
    if (phase_ == Text::CliFileProgressList) {
      line = formatText(Text::CliFileProgressItems, textOf(phase_),
                        formatGroupedNumber(done).c_str(), formatGroupedNumber(total).c_str());
    } else {
      const double seconds = std::chrono::duration<double>(now - start_).count();
      const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
      line =
          formatText(Text::CliFileProgressLine, textOf(phase_), formatGroupedNumber(done).c_str(),
                     formatGroupedNumber(total).c_str(), percent,
                     rate(seconds > 0 ? static_cast<double>(done) / seconds : 0).c_str());
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  void end() {
    std::lock_guard lock(mutex_);
    finishLocked();
  }

 private:
  static std::string rate(double bytesPerSecond) {
    const char* units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytesPerSecond >= 1024 && unit < 3) {
      bytesPerSecond /= 1024;
      ++unit;
    }
    return formatString("%.1f %s", bytesPerSecond, units[unit]);
  }

  void finishLocked() {
    if (active_ && enabled_) {
      std::fputc('\n', stderr);
    }
    active_ = false;
    lastDone_ = 0;
  }

  bool enabled_;
  std::mutex mutex_;
  Text phase_ = Text::CliFileProgressList;
  bool active_ = false;
  std::uint64_t lastDone_ = 0;
  Clock::time_point start_;
  Clock::time_point lastPrint_;
};

FileSession::FileSession() : progress_(std::make_unique<ProgressPrinter>()) {
  setProgressLineEnd([](void* printer) { static_cast<ProgressPrinter*>(printer)->end(); },
                     progress_.get());
}

FileSession::~FileSession() {
  setProgressLineEnd(nullptr, nullptr);
  if (threads_) {
    threads_->stop(exitFailure);
  }
  threads_.reset();
  flows_.reset();
  folder_.reset();
  setCurrentFolderDocument(nullptr);
}

int FileSession::open(const GlobalOptions& options) {
  if (!options.folderPath) {
    reportFailure(formatText(Text::CliFileNoFolder, defaultDocumentPath().c_str()));
    return exitUsage;
  }
  document_.emplace();
  if (const int failed = loadFolderDocument(options, *options.folderPath, *document_)) {
    return failed;
  }
  if (options.verbosity == Verbosity::Quiet) {
    progress_->mute();
  }

  // A command waits for its own work only: look again every second rather
  // than every thirty, and retry a confirmation as soon.
  timing().networkWait = 1s;
  timing().retryInterval = 1s;

  folder_ = std::make_unique<HeadlessFolder>(*document_);
  flows_ = std::make_unique<FolderFlows>(*folder_, questions_);
  folder_->setProgressHandler(
      [this](std::uint64_t done, std::uint64_t total) { progress_->progress(done, total); },
      [this] { progress_->end(); });
  threads_ = std::make_unique<WorkerThreads>(*folder_, false);
  return exitOk;
}

void FileSession::setPhase(Text phase) { progress_->setPhase(phase); }

void FileSession::queue(std::vector<std::unique_ptr<ThreadJob>> jobs) {
  flows_->queue(std::move(jobs));
}

bool FileSession::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const bool ended = folder_->waitUntil(
      [&] {
        if (stopSignal() != 0) {
          return stopped();
        }
        return done();
      },
      limit);
  return ended && stopSignal() == 0;
}

bool FileSession::stopped() {
  if (!stop_) {
    // Every transfer ends at its session's next send or tick: an upload cut
    // before its end-of-data line is dropped by the server, and the parts a
    // set had sent are removed again by the job that follows.
    folder_->queue.cancelAll();
    stop_ = Stop{std::chrono::steady_clock::now() + std::chrono::seconds(20), -1};
  }
  const bool late = std::chrono::steady_clock::now() >= stop_->deadline;
  if (!late && folder_->queue.pending() != 0) {
    stop_->passes = -1;
    return false;
  }
  // Nothing left to run: the pass that ran the last job ends with the
  // server's commit of its removals (POP3: at QUIT), which is the pass after
  // the one that had ended when the queue emptied.
  if (stop_->passes < 0) stop_->passes = folder_->passes();
  if (!late && folder_->passes() <= stop_->passes) {
    return false;
  }
  // Whatever still waits goes with the sessions' next tick.
  folder_->quitting = true;
  return true;
}

std::string FileSession::reasonOf(const Outcome& outcome) {
  noteCategory(outcome.category);
  const std::string& reason = outcome.message;
  if (reason.empty()) {
    return textOf(Text::CliFileUnknownError);
  }
  // A server's line comes with its line end; the user sees one line.
  return printable(reason);
}

bool FileSession::refresh(ListingContinuation next) {
  setPhase(Text::CliFileProgressList);
  const bool goesOn = static_cast<bool>(next);
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::make_unique<GetFileListJob>(*folder_, std::move(next)));
  const Operation listing = jobs.back()->operation();
  queue(std::move(jobs));
  const bool ended = waitUntil(
      [&] {
        // The jobs that go on run in the listing's pass.
        const Outcome outcome = listing.outcome();
        return goesOn ? outcome.finished() : outcome.settled();
      },
      timeout);
  if (!ended) {
    if (stopSignal() == 0) {
      fail(Text::CliFileListingFailed, textOf(Text::CliFileListingTimedOut));
    }
    return false;
  }
  if (listing.outcome().failed()) {
    fail(Text::CliFileListingFailed, reasonOf(listing.outcome()).c_str());
    return false;
  }
  if (folder_->document().account.FolderKey.empty()) {
    // The user's files signed by a key the document lost read as foreign
    // until the key is back: say so at once, not only at the next upload.
    if (const unsigned signedElsewhere = filesSignedByAnotherKey(folder_->fileRows());
        signedElsewhere != 0) {
      endProgressLine();
      std::fprintf(stderr, "%s\n", formatText(Text::JobFolderKeyMissing, signedElsewhere).c_str());
    }
  }
  return true;
}

bool TerminalQuestions::uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) {
  endProgressLine();
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "%s\n",
                 formatText(Text::CliFileWindowsNameWarning, problem.c_str()).c_str());
  }
  return true;
}

OverwriteAnswer TerminalQuestions::askOverwrite(const std::string& sourcePath, bool onlyFile) {
  const std::string name = std::filesystem::path(sourcePath).filename().string();
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) {
    needsOption = name;
    return OverwriteAnswer::Cancel;
  }
  endProgressLine();
  std::fprintf(stderr, "%s",
               formatText(onlyFile ? Text::CliFileAskOverwriteOne : Text::CliFileAskOverwriteMany,
                          name.c_str())
                   .c_str());
  std::string answer;
  if (!std::getline(std::cin, answer) || answer.empty()) {
    return onlyFile ? OverwriteAnswer::Skip : OverwriteAnswer::Cancel;
  }
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
  if (onlyFile) {
    return c == 'y' ? OverwriteAnswer::Overwrite : OverwriteAnswer::Skip;
  }
  switch (c) {
    case 'o':
      return OverwriteAnswer::Overwrite;
    case 'a':
      return OverwriteAnswer::OverwriteAll;
    case 's':
      return OverwriteAnswer::Skip;
    case 'l':
      return OverwriteAnswer::SkipAll;
    default:
      return OverwriteAnswer::Cancel;
  }
}

std::string printable(const std::string& text) { return visibleControls(text); }

}  // namespace qb::cli
