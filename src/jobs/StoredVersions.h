// The versions of a stored name: the newest own one the folder has seen, the older ones marked, and
// what a replace supersedes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "jobs/FolderModel.h"
#include "mail/MailItem.h"

namespace qb {

// Per name (ignoring case), the newest of the folder's own versions that any
// listing has seen: its mail's Date and Message-ID, both under the folder's
// signature. Anyone can mail the account an old own mail again (a replay: its
// signature stays valid); such a version, and any own version older than the
// newest listed with it, is marked MailFile::olderVersion and never stands
// for the name without a word, also after the newest one was deleted. Kept
// in a private file beside the header cache (an empty path: in memory only).
class NewestVersions {
 public:
  // Makes `path` current; reads it when it changed.
  void use(const std::string& path);
  // Marks the own files of a listing older than the newest own version of
  // their name (listed now or seen before), remembers the newest, and warns
  // for each name that only an older version stands for now.
  void mark(const std::vector<MailRef<MailFile>>& files);

  // The file form, for the reader and the tests.
  static std::string serialize(const std::map<std::string, std::string>& newest);
  static std::map<std::string, std::string> parse(const std::string& text);

 private:
  void save() const;

  std::string path_;
  bool loaded_ = false;
  // Lower-case name -> "YYYYMMDDhhmmss <Message-ID>" of its newest own version.
  std::map<std::string, std::string> newest_;
};

// The order of two own versions of a name: the Date of the mail, then its
// Message-ID (the folder's own are unique). "YYYYMMDDhhmmss <Message-ID>".
std::string versionKey(const MailFile& file);

// The UIDLs a replace of `item` (an upload over it, its edited copy, its
// rename) supersedes: its own, and those of every other idle own version of
// `name` (the item's, or the old one of a rename) among `rows` that is not newer than it, so that
// no stale copy is left to take the name later. An own version newer than `item` (a later Date) is
// kept unless everyOwnVersion (the user's overwrite): a change made elsewhere meanwhile, which the
// user must weigh; `keptNewer` counts them. The local copy those rows share with `item` stays
// theirs no longer.
std::vector<std::string> supersededVersions(const MailFile& item, const std::string& name,
                                            const std::vector<FileRow>& rows, bool everyOwnVersion,
                                            int& keptNewer);

}  // namespace qb
