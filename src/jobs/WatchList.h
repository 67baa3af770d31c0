// Processes that opened a stored file, watched until they end.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "core/UniqueFd.h"
#include "mail/MailItem.h"

namespace qb {

class MailFile;

// Processes started to open a stored file, each with that file. The window's
// thread adds entries; the file update monitor takes out those whose process
// has ended. Every access is under the one lock; nobody waits while holding it.
class WatchList {
 public:
  struct Ended {
    MailRef<MailFile> item;
  };

  WatchList() = default;
  ~WatchList() = default;  // closes every handle that is still watched
  WatchList(const WatchList&) = delete;
  WatchList& operator=(const WatchList&) = delete;

  // Takes over processFd, a pidfd (readable once the process has ended).
  void add(int processFd, MailFile& item);
  bool empty() const;
  std::size_t size() const;

  // Tests every process without waiting (on a copy of the handles, outside
  // the lock). The first ended one leaves the list, its handle closed; its
  // item comes back. Nothing when none ended; errno is set when the test
  // itself failed (then failed is true).
  std::optional<Ended> takeEnded(bool& failed);

 private:
  mutable std::mutex lock_;
  std::vector<UniqueFd> watchedProcesses_;
  std::vector<MailRef<MailFile>> watchedItems_;
};

}  // namespace qb
