// The journal of working copies whose changes have not reached the server yet.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qb {

// One working copy with changes of the user's that the server does not hold.
struct UnsentEdit {
  std::string path;  // the local copy
  std::string name;  // the stored file's name
  std::string uidl;  // the mail whose version the changes start from
  // The copy's last-write time while it still held that version: a copy
  // whose time moved on holds changes.
  timespec storedTime{};
  std::int64_t noted = 0;  // when the change was first seen (seconds since the epoch)
};

// "<account>/unsent-edits": the account's working copies with changes not yet
// on the server, so that no refresh, failed upload, exit or crash deletes
// them, and the next start can offer them again. Every process on the
// account shares it: each change is made under an flock of "<journal>.lock"
// and written through a ReplacingFile, owner-only. A damaged line is ignored
// with a log line. The journal only ever keeps files: nothing is deleted
// because of what it says, and only a copy below the journal's own directory
// that is a regular file of this user counts.
class UnsentEdits {
 public:
  // An empty path: no journal (nothing is kept or offered).
  explicit UnsentEdits(std::string journalPath) : path_(std::move(journalPath)) {}
  static std::string pathFor(const std::string& accountDirectory);

  bool enabled() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // The copies that still hold changes, oldest first.
  std::vector<UnsentEdit> pending() const;
  bool isPending(const std::string& copyPath) const;
  // A change of the copy was seen; an entry that is there already keeps the
  // version it starts from.
  void note(const UnsentEdit& edit);
  // The copy was sent as it was at sentTime and is stored now as `uidl`: its
  // entry goes when the copy is still as sent, else it starts from there.
  void sent(const std::string& copyPath, const timespec& sentTime, const std::string& uidl);
  // The user gave up the changes (the stored file was deleted).
  void forget(const std::string& copyPath);

 private:
  std::string path_;
};

// The last-write time of a regular file (not through a link); false when it
// has none.
bool regularFileTime(const std::string& path, timespec& time);

}  // namespace qb
