// The uploads and downloads the window shows, as the jobs report them.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

#include "jobs/AsyncWindowJob.h"
#include "jobs/Operation.h"
#include "mail/MailItem.h"

namespace qb {
class ThreadJob;
}

namespace qb::ui {

// One upload or download, from its queueing to its end.
struct Transfer {
  enum class Direction { Upload, Download };
  enum class State { Queued, Sending, Receiving, Confirming, Done, Failed, Cancelled };
  int id = 0;
  Direction direction = Direction::Upload;
  QString name;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  double bytesPerSecond = 0;
  State state = State::Queued;
  QString reason;             // why it failed or what the cancel left
  QString sourcePath;         // an upload's local file, for Retry
  const void* key = nullptr;  // the item it moves (identity only)
  std::shared_ptr<std::atomic<bool>> cancel;
  std::chrono::steady_clock::time_point started{};
  // A download's Retry: the item and what was to happen to its copy; kept
  // only while a Retry can use them.
  MailRef<MailBase> item;
  MailRef<AsyncWindowJob> followUp;

  bool finished() const {
    return state == State::Done || state == State::Failed || state == State::Cancelled;
  }
  // Queued or moving bytes: a cancel still changes what is stored.
  bool cancellable() const {
    return state == State::Queued || state == State::Sending || state == State::Receiving;
  }
  // Failed or cancelled, and the window can start it again.
  bool retryable() const {
    return (state == State::Failed || state == State::Cancelled) &&
           (direction == Direction::Upload ? !sourcePath.isEmpty() : item.get() != nullptr);
  }
};

// What a job tells of its transfer, taken while the job is certain to live:
// its kind, the item it moves and its operation, whose outcome says how the
// transfer ended.
struct TransferReport {
  bool isTransfer = false;
  Transfer::Direction direction = Transfer::Direction::Upload;
  bool confirmation = false;  // the wait for the server to confirm an upload
  QString name;
  std::uint64_t size = 0;
  QString sourcePath;
  const void* key = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel;
  Operation operation;
  // A download that a Retry can start again: the item and its follow-up.
  MailRef<MailBase> retryItem;
  MailRef<AsyncWindowJob> followUp;
};
TransferReport reportOf(const ThreadJob& job);

// The transfers in progress and the last ones finished, fed on the window's
// thread. The panel, the rows' tooltips and the status bar read it.
class TransferList : public QObject {
  Q_OBJECT

 public:
  // At most this many finished transfers stay listed.
  static constexpr std::size_t keptFinished = 20;

  using QObject::QObject;

  void queued(const TransferReport& report);
  void started(const TransferReport& report);
  // The running transfer's bytes.
  void progress(std::uint64_t done, std::uint64_t total);
  // The job ended: its operation's outcome says how (done, handed on to the
  // confirmation, failed with its reason, or cancelled).
  void finished(const TransferReport& report);

  const std::deque<Transfer>& all() const { return transfers_; }
  const Transfer* find(int id) const;
  // The transfer under way or waiting for the item, or none.
  const Transfer* forItem(const void* key) const;
  void cancel(int id);
  void cancelAll();
  // Drops a finished transfer from the list.
  void remove(int id);
  // Drops the finished transfers from the list.
  void clearFinished();
  // "sending", "waiting for the server to confirm", ... in the language now chosen.
  static QString stateText(const Transfer& transfer);
  // "report.txt: sending, 3.4 of 30.0 MB" for the status bar and tooltips.
  static QString summary(const Transfer& transfer);

 signals:
  void changed();
  // A cancel was asked for: the network thread should look at its flags.
  void cancelRequested();

 private:
  Transfer* open(const void* key);
  void trim();
  // A debug line per change of state, for whoever reads the log.
  void noteState(const Transfer& transfer);

  std::deque<Transfer> transfers_;
  int nextId_ = 1;
  int running_ = 0;  // the id of the transfer moving bytes
  int loggedId_ = 0;
  Transfer::State loggedState_ = Transfer::State::Queued;
};

}  // namespace qb::ui
