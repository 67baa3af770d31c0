#include "jobs/JobQueue.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "jobs/Event.h"
#include "jobs/FileCatalog.h"
#include "jobs/ThreadJob.h"
#include "net/MailStore.h"

namespace qb {
namespace {

void cancelUnlessCleanup(ThreadJob& job) {
  if (job.kind() != JobKind::DropParts) job.cancelFlag()->store(true);
}

}  // namespace

JobQueue::JobQueue() = default;
JobQueue::~JobQueue() = default;

void JobQueue::add(std::unique_ptr<ThreadJob> job) {
  std::lock_guard lock(lock_);
  jobs_.push_back(std::move(job));
}

void JobQueue::runReady(FileCatalog& catalog, JobSide side, const Event* stop) {
  std::list<std::unique_ptr<ThreadJob>> batch;
  {
    std::lock_guard lock(lock_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      const auto next = std::next(it);
      if ((*it)->side(catalog) == side && (*it)->isReady()) {
        batch.splice(batch.end(), jobs_, it);
      }
      it = next;
    }
    inBatch_ = batch.size();
  }
  // Also when a job's exception ends the batch.
  struct BatchEnd {
    JobQueue& queue;
    ~BatchEnd() {
      std::lock_guard lock(queue.lock_);
      queue.inBatch_ = 0;
      queue.running_ = nullptr;
    }
  } batchEnd{*this};
  std::size_t followUpsLeft = 0;
  for (auto it = batch.begin(); it != batch.end();) {
    // A stop lets the job under way end, with what it hands on.
    if (stop != nullptr && stop->isSet() && followUpsLeft == 0) {
      break;
    }
    followUpsLeft = followUpsLeft > 0 ? followUpsLeft - 1 : 0;
    {
      std::lock_guard lock(lock_);
      running_ = it->get();
      if (cancelAll_) cancelUnlessCleanup(**it);
    }
    if (MailTransport* transport = catalog.transport(); transport && side == JobSide::Transport) {
      transport->moreMailsFollow(std::any_of(std::next(it), batch.end(), [](const auto& job) {
        const JobKind kind = job->kind();
        return kind == JobKind::Upload || kind == JobKind::Replace || kind == JobKind::Rename;
      }));
    }
    const int result = (*it)->execute(catalog);
    {
      std::lock_guard lock(lock_);
      running_ = nullptr;
    }
    // What the job hands on runs next, on the connection it leaves open.
    const auto next = std::next(it);
    for (auto& followUp : (*it)->takeFollowUps()) {
      batch.insert(next, std::move(followUp));
      ++followUpsLeft;
    }
    if (result != 0) {
      it = batch.erase(it);
    } else {
      ++it;
    }
  }
  std::lock_guard lock(lock_);
  jobs_.splice(jobs_.end(), batch);
}

std::optional<std::chrono::steady_clock::time_point> JobQueue::nextReady() const {
  std::lock_guard lock(lock_);
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& job : jobs_) {
    const auto at = job->readyAt().value_or(std::chrono::steady_clock::time_point::min());
    if (!first || at < *first) first = at;
  }
  return first;
}

void JobQueue::cancelAll() {
  std::lock_guard lock(lock_);
  cancelAll_ = true;
  for (const auto& job : jobs_) cancelUnlessCleanup(*job);
  if (running_ != nullptr) cancelUnlessCleanup(*running_);
}

std::size_t JobQueue::count() const {
  std::lock_guard lock(lock_);
  return jobs_.size();
}

bool JobQueue::holds(JobKind kind) const {
  std::lock_guard lock(lock_);
  for (const auto& job : jobs_) {
    if (job->kind() == kind) return true;
  }
  return false;
}

std::size_t JobQueue::pending() const {
  std::lock_guard lock(lock_);
  return jobs_.size() + inBatch_;
}

}  // namespace qb
