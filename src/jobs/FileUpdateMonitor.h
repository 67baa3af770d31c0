// The file update monitor thread, and the settle rule it applies to changed working copies.
#pragma once

#include <chrono>
#include <vector>

#include "mail/MailItem.h"

namespace qb {

class JobOwner;

// Working copies with a change notice that has not settled yet, each with
// the time of its latest change. A file being written gets notice after
// notice; it is checked once it has been left alone for the settle time.
class SettlingChanges {
 public:
  using Clock = std::chrono::steady_clock;

  // A change of the item at `when`; a file changed again starts its settle
  // time afresh.
  void note(MailRef<MailFile> item, Clock::time_point when);
  // The first file whose latest change is at least settleTime before `now`;
  // it leaves the list. None when no change has settled.
  MailRef<MailFile> takeSettled(Clock::time_point now, Clock::duration settleTime);
  bool contains(const MailFile& item) const;
  void clear() { pending_.clear(); }

 private:
  struct Pending {
    MailRef<MailFile> item;
    Clock::time_point changed;
  };
  std::vector<Pending> pending_;  // oldest first
};

// The body of the file update monitor thread. Three sources lead to the
// window's checkForUpdate: change notices for the working directory of the
// stored files (a file is checked once it has been left alone for the settle
// time), the end of a process that opened a stored file (the watch list), and
// a slow sweep over the rows of the file view, one row per idle tick. The
// watch follows the working directory when the owner's document changes.
// Ends when finishEvent is set, or at once when the directory cannot be
// watched at the start.
int monitorThreadMain(JobOwner& owner);

}  // namespace qb
