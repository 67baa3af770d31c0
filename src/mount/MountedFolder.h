// The folder as a directory: what each file system call means on the folder model and flows.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "jobs/FolderFlows.h"
#include "jobs/Operation.h"
#include "mail/MailItem.h"

namespace qb {

class HeadlessFolder;

// The questions of a mount: a stored name is replaced (writing a file is the
// user's intent), and a name a Windows installation cannot save goes up with
// a warning in the log.
class MountQuestions : public PolicyQuestions {
 public:
  MountQuestions() : PolicyQuestions(Overwrite::Replace) {}
  bool uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) override;
};

// The folder's files as one directory, for a file system front end (the
// FUSE adapter), without Qt and without FUSE. Every call returns 0 (or a
// count) or a negative errno, and may come from any thread at the same time:
// the flows run on the folder's own thread (the one that runs its loop and
// calls tick), which the calls reach through the folder's executor.
//
// What it promises:
// - attributes and the directory come from the folder model (the last
//   listing) and the names being written, never from the server;
// - a stored file is read from its working copy, downloaded once for every
//   reader that opens it meanwhile;
// - written bytes go to a staging copy below the account's working tree, in
//   the journal of unsent changes from the first write on; once the last
//   writer closed it and it stayed unchanged for the settle time, the flows
//   upload it (a new file) or replace the stored one (never neither). A
//   temporary renamed over a name within that time is one replacement of
//   that name and never uploaded on its own;
// - fsync waits until the server confirmed the version written (EIO when it
//   could not be stored; the copy stays in the journal).
class MountedFolder {
 public:
  struct Options {
    bool readOnly = false;
    // How long a closed, changed file waits before its upload.
    std::chrono::milliseconds settle{2000};
    // How often the listing is refreshed in the background.
    std::chrono::milliseconds refresh{30000};
    // How long a call waits for a download, an upload or a deletion.
    std::chrono::milliseconds wait{std::chrono::minutes(10)};
  };

  // Made on the folder's thread, after the folder's threads started.
  MountedFolder(HeadlessFolder& folder, FolderFlows& flows, Options options);
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  // ---- the folder's thread
  // The first listing, then the journal's unsent changes sent again; why
  // the listing failed, empty when it worked. `stop` ends the wait early.
  std::string start(const std::function<bool()>& stop);
  // The background work of the loop: uploads whose settle time passed,
  // finished ones dropped, the periodic listing. Cheap; called often.
  void tick();
  // Sends every changed file now and waits (at most `limit`) until each is
  // stored or failed; what is not stored stays in the journal. How many are
  // not stored.
  int finish(std::chrono::milliseconds limit, const std::function<bool()>& stop);

  // ---- the file system's calls (any thread)
  int attributes(const std::string& name, struct stat& st);
  // The directory's entries with their attributes.
  std::vector<std::pair<std::string, struct stat>> entries();
  int open(const std::string& name, int flags, std::uint64_t& handle);
  int create(const std::string& name, std::uint64_t& handle);
  // Bytes read or written, or a negative errno.
  long read(std::uint64_t handle, char* buffer, std::size_t size, off_t offset);
  long write(std::uint64_t handle, const char* bytes, std::size_t size, off_t offset);
  // handle 0: by name.
  int truncate(const std::string& name, off_t size, std::uint64_t handle);
  int setTimes(const std::string& name, const timespec times[2]);
  int release(std::uint64_t handle);
  int fsync(const std::string& name);
  int unlink(const std::string& name);
  // noReplace: RENAME_NOREPLACE.
  int rename(const std::string& from, const std::string& to, bool noReplace);
  // The names of the stored-file facts, and one fact's value.
  int factNames(const std::string& name, std::vector<std::string>& names);
  int fact(const std::string& name, const std::string& key, std::string& value);
  // The server's space as the last listing told it: used bytes, -1 unknown.
  std::int64_t usedBytes() const;
  bool readOnly() const { return options_.readOnly; }

 private:
  // A name written through the mount: its bytes in a staging copy.
  struct Pending {
    std::string name;
    std::string path;      // the staging copy
    std::string baseUidl;  // the stored version it starts from; empty: a new file
    int writers = 0;       // open handles that may write
    bool dirty = false;    // changed since its last upload was queued
    bool journaled = false;
    bool failed = false;  // its last upload failed (kept in the journal)
    std::chrono::steady_clock::time_point changed;
    bool urgent = false;  // upload without the settle time (fsync, rename over a name)
    Operation upload;     // the latest upload of it
    // Stored files it replaces on their own name: deleted once it is stored.
    std::vector<MailRef<MailFile>> deleteAfter;
  };
  struct Handle {
    std::string name;
    UniqueFd fd;
    std::shared_ptr<Pending> pending;  // none: reading a working copy
  };

  // Prepares a flow's job on the folder's thread and queues it; its
  // operation (refused when the flow said no), none when the folder stops first.
  Operation started(const std::function<PreparedJob()>& prepare);
  MailRef<MailFile> storedFile(const std::string& name) const;
  // Fills st for a pending copy or a stored file.
  void fill(struct stat& st, const Pending& pending) const;
  void fill(struct stat& st, const MailFile& file) const;
  // The stored file's working copy, downloaded when needed; 0 or -errno.
  int ensureDownloaded(const MailRef<MailFile>& file);
  // The pending entry of a name, made from the stored file (or empty) when
  // it has none; 0 or -errno.
  int pendingFor(const std::string& name, bool truncate, std::shared_ptr<Pending>& pending);
  std::string stagingPath(const std::string& name) const;
  void journal(Pending& pending);
  void forgetLocked(Pending& pending);
  int newHandle(const std::string& name, UniqueFd fd, std::shared_ptr<Pending> pending,
                std::uint64_t& handle);
  // The folder's thread: queues the upload of a pending copy.
  void queueUpload(Pending& pending);
  void settleUploads();
  void recoverJournal();

  HeadlessFolder& folder_;
  FolderFlows& flows_;
  Options options_;
  std::string stagingDirectory_;
  std::string journal_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;
  std::map<std::uint64_t, Handle> handles_;
  std::uint64_t nextHandle_ = 1;
  std::mutex makingLock_;                       // held while a staging copy is made
  std::mutex downloadLock_;                     // held while a download starts
  std::map<std::string, Operation> downloads_;  // by working copy, under downloadLock_
  std::set<const MailFile*> hidden_;            // renamed over another name
  std::vector<std::pair<std::string, Operation>> recovered_;

  Operation listing_;
  std::chrono::steady_clock::time_point lastListing_;
  std::atomic<bool> wake_{false};
};

}  // namespace qb
