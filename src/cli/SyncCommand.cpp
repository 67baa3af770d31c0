// quillbox-cli file sync and file check: a local tree against the stored files below a prefix.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cli/FileSession.h"
#include "cli/TreeCommands.h"
#include "core/AsciiCase.h"
#include "core/Sha256.h"
#include "core/TreeSha256.h"
#include "core/UniqueFd.h"
#include "mail/FolderSignature.h"
#include "mail/MailDate.h"

namespace qb::cli {
namespace {

// What one name needs.
enum class Step { Upload, Replace, Delete, Conflict };

struct Planned {
  Step step;
  std::string name;  // stored name
  std::string path;  // local file (not for Delete)
};

// Names match ignoring ASCII case, as everywhere in the folder.
std::string keyOf(const std::string& name) { return lowerAscii(name); }

// Lower-case hex SHA-256 of a local file; empty when it cannot be read.
template <typename Hash>
std::string fileDigest(const std::string& path, Hash& digest) {
  const UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    return {};
  }
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
    if (got < 0) {
      return {};
    }
    if (got == 0) {
      return digest.hexDigest();
    }
    digest.update(buffer.data(), static_cast<size_t>(got));
  }
}

std::string fileSha256(const std::string& path) {
  Sha256 digest;
  return fileDigest(path, digest);
}

std::string fileTreeSha256(const std::string& path) {
  TreeSha256 digest;
  return fileDigest(path, digest);
}

// Whether the local file holds what is stored: by size and time (seconds,
// as the mail carries it), or with checksum by the content digest.
bool sameContent(const MailFile& stored, const std::string& path, const struct stat& local,
                 bool checksum, const std::string& folderKey) {
  if (!stored.sizeKnown() || stored.size != static_cast<std::uint64_t>(local.st_size)) {
    return false;
  }
  if (checksum) {
    if (!stored.wholeSha256.empty()) {
      return fileSha256(path) == stored.wholeSha256;
    }
    if (stored.contentDigest.empty() || folderKey.empty()) {
      return false;
    }
    if (isTreeContentDigest(stored.contentDigest)) {
      const std::string tree = fileTreeSha256(path);
      return !tree.empty() && treeContentDigestOf(folderKey, tree) == stored.contentDigest;
    }
    const std::string sha = fileSha256(path);
    return !sha.empty() && contentDigestOf(folderKey, sha) == stored.contentDigest;
  }
  timespec storedTime{};
  return instantOfLocalTime(stored.lastUpdate, storedTime) &&
         storedTime.tv_sec == local.st_mtim.tv_sec;
}

bool storedIsNewer(const MailFile& stored, const struct stat& local) {
  timespec storedTime{};
  return instantOfLocalTime(stored.lastUpdate, storedTime) &&
         storedTime.tv_sec > local.st_mtim.tv_sec;
}

// The plan for LOCALDIR [PREFIX] on a fresh listing; exitOk or the failure
// reported. Conflicts stay Conflict unless force.
int plan(FileSession& session, const Call& call, bool force, std::vector<Planned>& steps,
         std::vector<TreeSource>& sources) {
  const std::string& directory = call.operands[0];
  struct stat attributes {};
  if (::stat(directory.c_str(), &attributes) != 0 || !S_ISDIR(attributes.st_mode)) {
    return fail(Text::CliFileSyncNotDirectory, directory.c_str());
  }
  const std::string prefix = call.operands.size() > 1 ? storedPrefix(call.operands[1]) : "";
  if (const int failed = expandUploadTree({directory + "/"}, prefix, sources)) {
    return failed;
  }
  if (!session.refresh()) {
    return exitFailure;
  }
  std::map<std::string, MailRef<MailFile>> stored;
  std::vector<TreeItem> below;
  storedFilesUnder(session, {prefix}, prefix.empty(), below, false);
  for (const TreeItem& file : below) {
    stored.emplace(keyOf(file.item->fileName()), file.item);
  }
  const bool checksum = call.flag("--checksum");
  const std::string& folderKey = session.account().account.FolderKey;
  for (const TreeSource& source : sources) {
    struct stat local {};
    if (::stat(source.path.c_str(), &local) != 0) {
      return fail(Text::CliFileCannotRead, source.path.c_str(), std::strerror(errno));
    }
    const auto found = stored.find(keyOf(source.storedName));
    if (found == stored.end()) {
      steps.push_back({Step::Upload, source.storedName, source.path});
      continue;
    }
    const MailFile& file = *found->second;
    stored.erase(found);
    if (sameContent(file, source.path, local, checksum, folderKey)) {
      continue;
    }
    const bool conflict = !force && storedIsNewer(file, local);
    steps.push_back({conflict ? Step::Conflict : Step::Replace, source.storedName, source.path});
  }
  for (const auto& [key, file] : stored) {
    steps.push_back({Step::Delete, file->fileName(), {}});
  }
  return exitOk;
}

void printLine(Text id, const std::string& name) {
  std::printf("%s\n", formatText(id, printable(name).c_str()).c_str());
}

}  // namespace

int syncTree(FileSession& session, Call& call) {
  std::vector<Planned> steps;
  std::vector<TreeSource> sources;
  if (const int failed = plan(session, call, call.flag("--force"), steps, sources)) {
    return failed;
  }
  const bool dryRun = call.flag("--dry-run");
  const bool withDelete = call.flag("--delete");
  std::vector<TreeSource> uploads;
  Arguments deletions;
  int result = exitOk;
  for (const Planned& step : steps) {
    switch (step.step) {
      case Step::Upload:
        printLine(dryRun ? Text::CliFileSyncWouldUpload : Text::CliFileSyncUploading, step.name);
        uploads.push_back({step.path, step.name});
        break;
      case Step::Replace:
        printLine(dryRun ? Text::CliFileSyncWouldReplace : Text::CliFileSyncReplacing, step.name);
        uploads.push_back({step.path, step.name});
        break;
      case Step::Delete:
        if (withDelete) {
          printLine(dryRun ? Text::CliFileSyncWouldDelete : Text::CliFileSyncDeleting, step.name);
          deletions.push_back(step.name);
        }
        break;
      case Step::Conflict:
        result = fail(Text::CliFileChangedElsewhere, printable(step.name).c_str());
        break;
    }
  }
  if (uploads.empty() && deletions.empty()) {
    if (result == exitOk) {
      std::printf("%s\n", textOf(Text::CliFileSyncNothing));
    }
    return result;
  }
  if (dryRun) {
    return result;
  }
  std::fflush(stdout);
  if (!uploads.empty()) {
    // Changed files replace their stored versions without asking: that is
    // what sync is for.
    Call uploadCall = call;
    uploadCall.flags.insert("--overwrite");
    if (const int failed = uploadTree(session, uploadCall, uploads); failed != exitOk) {
      return failed;
    }
  }
  if (!deletions.empty()) {
    Call deleteCall = call;
    deleteCall.operands = deletions;
    deleteCall.values.clear();
    if (const int failed = deleteFiles(session, deleteCall); failed != exitOk) {
      return failed;
    }
  }
  return result;
}

int checkTree(FileSession& session, Call& call) {
  std::vector<Planned> steps;
  std::vector<TreeSource> sources;
  if (const int failed = plan(session, call, true, steps, sources)) {
    return failed;
  }
  for (const Planned& step : steps) {
    switch (step.step) {
      case Step::Upload:
        printLine(Text::CliFileCheckOnlyLocal, step.name);
        break;
      case Step::Replace:
      case Step::Conflict:
        printLine(Text::CliFileCheckDiffers, step.name);
        break;
      case Step::Delete:
        printLine(Text::CliFileCheckOnlyStored, step.name);
        break;
    }
  }
  if (steps.empty()) {
    std::printf("%s\n", textOf(Text::CliFileCheckSame));
    return exitOk;
  }
  return static_cast<int>(ExitCause::Differences);
}

}  // namespace qb::cli
