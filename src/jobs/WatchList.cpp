#include "jobs/WatchList.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "mail/MailItem.h"

namespace qb {

void WatchList::add(int processFd, MailFile& item) {
  std::lock_guard lock(lock_);
  watchedProcesses_.emplace_back(processFd);
  watchedItems_.push_back(MailRef<MailFile>(&item));
}

bool WatchList::empty() const {
  std::lock_guard lock(lock_);
  return watchedProcesses_.empty();
}

std::size_t WatchList::size() const {
  std::lock_guard lock(lock_);
  return watchedProcesses_.size();
}

std::optional<WatchList::Ended> WatchList::takeEnded(bool& failed) {
  failed = false;
  std::vector<pollfd> fds;
  {
    std::lock_guard lock(lock_);
    for (const UniqueFd& fd : watchedProcesses_) {
      fds.push_back({fd.get(), POLLIN, 0});
    }
  }
  if (fds.empty()) {
    return std::nullopt;
  }
  const int ready = ::poll(fds.data(), fds.size(), 0);
  if (ready < 0) {
    failed = true;
    return std::nullopt;
  }
  const auto ended = std::find_if(fds.begin(), fds.end(), [](const pollfd& fd) {
    return (fd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  });
  if (ended == fds.end()) {
    return std::nullopt;
  }
  std::lock_guard lock(lock_);
  // Only this thread removes entries, but look the handle up again anyway.
  const auto it = std::find_if(watchedProcesses_.begin(), watchedProcesses_.end(),
                               [&](const UniqueFd& fd) { return fd.get() == ended->fd; });
  if (it == watchedProcesses_.end()) {
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(it - watchedProcesses_.begin());
  Ended result{std::move(watchedItems_[index])};
  // The last entry moves into the freed place, closing the ended handle.
  watchedProcesses_[index] = std::move(watchedProcesses_.back());
  watchedItems_[index] = std::move(watchedItems_.back());
  watchedProcesses_.pop_back();
  watchedItems_.pop_back();
  return result;
}

}  // namespace qb
