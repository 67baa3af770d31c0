// Directory trees on the command line: the files below an uploaded directory,
// the stored files below a prefix, and the sync and check commands.
#pragma once

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "mail/MailItem.h"

namespace qb::cli {

class FileSession;

// One local file of an upload and the name it is stored under (empty: its
// own name).
struct TreeSource {
  std::string path;
  std::string storedName;
};

// The operands of `upload -r`: a directory's regular files (links are not
// followed, other entries are left out with a warning), stored under the
// directory's own name, or with a trailing "/" under the prefix alone, as
// rsync does; a file operand is itself. exitOk, or the failure reported.
int expandUploadTree(const Arguments& operands, const std::string& prefix,
                     std::vector<TreeSource>& sources);

// The rest of an upload command once its sources are known (file upload,
// upload -r, sync): one listing, one batch, the confirmations, the old
// versions gone.
int uploadTree(FileSession& session, const Call& call, const std::vector<TreeSource>& tree);

// The stored file under a relative path for a download.
struct TreeItem {
  MailRef<MailFile> item;
  std::string relativeName;  // where it goes below the target directory
};

// `download -r PREFIX...` (every stored file named PREFIX or PREFIX/...;
// with a trailing "/" written without the prefix) or `--all` (prefixes
// empty). Reports a prefix nothing lies under (unless not reportEmpty);
// false then.
bool storedFilesUnder(FileSession& session, const Arguments& prefixes, bool all,
                      std::vector<TreeItem>& items, bool reportEmpty = true);

// The name below a prefix in its stored form: "" for none.
std::string storedPrefix(const std::string& prefix);

// `file delete NAME...` (or --uidl UIDL) on the session.
int deleteFiles(FileSession& session, Call& call);

int syncTree(FileSession& session, Call& call);
int checkTree(FileSession& session, Call& call);

}  // namespace qb::cli
