// The queue of jobs waiting for the network thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace qb {

class Event;
class FileCatalog;
class ThreadJob;
enum class JobKind;
enum class JobSide;

// The jobs of one account waiting for the network thread, in arrival order,
// whatever session each works on. Any thread may add;
// only the network thread runs them. The lock is held only while jobs move in
// or out, never while one runs, so adding never waits for network traffic.
class JobQueue {
 public:
  JobQueue();
  ~JobQueue();  // jobs still queued are dropped without running
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  void add(std::unique_ptr<ThreadJob> job);

  // Runs every ready job of `side` once, in order, through the catalog on
  // that side's session; the follow-ups a
  // job hands on run right after it. Done and failed jobs are destroyed; jobs that answered "not
  // yet" go back behind whatever was added meanwhile. Exceptions other than the network errors
  // (which a job handles itself) leave this call; the jobs of the batch are then lost.
  // Once `stop` is set, the job running ends as it would (with its follow-ups)
  // and the rest of the batch goes back unrun.
  void runReady(FileCatalog& catalog, JobSide side, const Event* stop = nullptr);

  // When the first waiting job is ready: now when one is ready already,
  // none when nothing waits.
  std::optional<std::chrono::steady_clock::time_point> nextReady() const;

  // The user's stop of everything (the command line's SIGINT): every job
  // waiting and the one running is cancelled (ThreadJob::cancelFlag), and so
  // is every job that starts later, but the removal of the parts a failed set
  // left behind, which keeps "nothing stored" true.
  void cancelAll();

  // The jobs waiting.
  std::size_t count() const;
  // Whether a job of this kind is waiting (not yet taken into a batch).
  bool holds(JobKind kind) const;
  // The jobs waiting and those of a batch under way (until it ends): none
  // means nothing is left to run.
  std::size_t pending() const;

 private:
  mutable std::mutex lock_;
  std::list<std::unique_ptr<ThreadJob>> jobs_;
  std::size_t inBatch_ = 0;
  ThreadJob* running_ = nullptr;
  bool cancelAll_ = false;
};

}  // namespace qb
