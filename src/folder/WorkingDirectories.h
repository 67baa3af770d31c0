// The names of a folder's private working directories.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/UniqueFd.h"

namespace qb {

// The mail address as a single directory name: no "/", no NUL or control
// characters, never "." or "..", at most 255 bytes (cut on a character
// boundary), so that it cannot lead outside the directory it is put in.
std::string addressDirectoryName(std::string_view address);

// ${TMPDIR:-/tmp}/Quillbox-<uid>, the per-user private base of the working
// directories (not created here).
std::string privateBaseDirectory(const std::string& temporaryDirectory);

// One process at a time owns an account's working copies: the first to lock
// "<account>/.lock" keeps its copies in "<account>/file" and "<account>/mail";
// any other process (a second command, the window beside a command) gets a
// private tree "<account>/private-<random>" of its own, removed when it goes,
// so that no process ever writes over, or deletes, another's copies. The lock
// goes with the process, also when it crashes; the private trees of processes
// that ended so are removed by the next one to take a tree, unless they hold
// copies with changes not on the server. Copies of a document share it.
class WorkingTreeLock {
 public:
  // Throws std::runtime_error with the user's text when no tree can be had.
  static std::shared_ptr<WorkingTreeLock> take(const std::string& accountDirectory);
  ~WorkingTreeLock();
  WorkingTreeLock(const WorkingTreeLock&) = delete;
  WorkingTreeLock& operator=(const WorkingTreeLock&) = delete;

  // Whether the working tree that holds the copy (".../<tree>/file/<name>")
  // is one another running process holds: its copies are that process's to
  // send.
  bool copyHeldElsewhere(const std::string& copyPath) const;

  const std::string& accountDirectory() const { return account_; }
  // Where "file" and "mail" go: the account directory or the private tree.
  const std::string& treeDirectory() const { return tree_; }
  bool isPrivate() const { return tree_ != account_; }

 private:
  WorkingTreeLock() = default;

  std::string account_;
  std::string tree_;
  UniqueFd lock_;
};

}  // namespace qb
