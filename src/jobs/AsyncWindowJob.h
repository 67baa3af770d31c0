// The follow-up a download hands to the window: what happens to the local copy once it is in.
#pragma once

#include <atomic>

namespace qb {

class JobOwner;

// What to do with an item's local copy once its download is done. The
// network thread hands it to the window, which marks it ready and runs it on
// its own thread. Starts with one reference for its creator.
class AsyncWindowJob {
 public:
  AsyncWindowJob() = default;
  AsyncWindowJob(const AsyncWindowJob&) = delete;
  AsyncWindowJob& operator=(const AsyncWindowJob&) = delete;

  int addRef() { return ++refCount_; }
  int release() {
    const int count = --refCount_;
    if (count == 0) {
      delete this;
    }
    return count;
  }

  // Whether the work was done; callers may ignore it.
  virtual bool run(JobOwner& window) = 0;
  // The download it waited for failed, so it will not run for it; called on
  // the network thread before the download job gives its reference back.
  virtual void downloadFailed(JobOwner& window) { (void)window; }

  // After a failed download it may wait for the next one of the same item
  // (a Retry): it works on that one item alone and kept no state of the
  // failed try.
  virtual bool repeatable() const { return false; }

  bool ready() const { return ready_; }
  void markReady() { ready_ = true; }

 protected:
  virtual ~AsyncWindowJob() = default;

 private:
  std::atomic<int> refCount_{1};
  std::atomic<bool> ready_{false};
};

}  // namespace qb
