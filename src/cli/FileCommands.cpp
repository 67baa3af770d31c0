// quillbox-cli file list|mails|upload|download|delete|rename|save-mail
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "cli/CommandLine.h"
#include "cli/FileSession.h"
#include "cli/JsonOutput.h"
#include "cli/StopSignals.h"
#include "cli/TextTable.h"
#include "cli/TreeCommands.h"
#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/UniqueFd.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/LocalCopy.h"
#include "jobs/MailboxJobs.h"
#include "jobs/NumberText.h"
#include "jobs/UploadJobs.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"
#include "net/FileSets.h"

namespace qb::cli {
namespace {

namespace fs = std::filesystem;

std::string dateText(const SystemTime& time) {
  if (time.isZero()) {
    return {};
  }
  return formatString("%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                      time.minute, time.second);
}

// The form of list and mails: --tsv, with --header.
TableForm tableForm(const Call& call) {
  if (!call.flag("--tsv")) {
    return TableForm::Aligned;
  }
  return call.flag("--header") ? TableForm::TsvWithHeader : TableForm::Tsv;
}

// The sender of a stored file that the account did not send itself; empty
// for its own.
std::string foreignSender(const MailBase& item, const std::string& ownAddress) {
  std::string address = item.from();
  const size_t open = address.rfind('<');
  if (const size_t close = address.find('>', open);
      open != std::string::npos && close != std::string::npos) {
    address = address.substr(open + 1, close - open - 1);
  }
  const size_t first = address.find_first_not_of(" \t");
  const size_t last = address.find_last_not_of(" \t");
  address = first == std::string::npos ? "" : address.substr(first, last - first + 1);
  return address.empty() || equalsNoCase(address, ownAddress) ? "" : printable(item.from());
}

// The origin column: fixed words for programs, the user's language for people.
std::string originText(FileOrigin origin, bool tsv) {
  switch (origin) {
    case FileOrigin::Own:
      return tsv ? "own" : textOf(Text::CliFileOriginOwn);
    case FileOrigin::NotSigned:
      return tsv ? "unsigned" : textOf(Text::CliFileOriginNotSigned);
    case FileOrigin::Foreign:
      break;
  }
  return tsv ? "foreign" : textOf(Text::CliFileOriginForeign);
}

int listFiles(FileSession& session, Call& call) {
  const TableForm form = tableForm(call);
  const bool tsv = form != TableForm::Aligned;
  if (!session.refresh()) {
    return exitFailure;
  }
  if (call.flag("--json")) {
    return printFilesJson(session);
  }
  // Programs read fixed column names; people read their language.
  std::vector<std::string> names =
      tsv ? std::vector<std::string>{"name", "size", "uploaded", "modified",  "encrypted",
                                     "uidl", "from", "origin",   "incomplete"}
          : std::vector<std::string>{
                textOf(Text::CliFileHeaderName),      textOf(Text::CliFileHeaderSize),
                textOf(Text::CliFileHeaderUploaded),  textOf(Text::CliFileHeaderModified),
                textOf(Text::CliFileHeaderEncrypted), "UIDL",
                textOf(Text::CliFileHeaderFrom),      textOf(Text::CliFileHeaderOrigin)};
  const auto fileRows = session.folder().fileRows();
  const std::string& ownAddress = session.account().account.MailAddress;
  // The table has a sender column only when some file has a foreign sender,
  // and an origin column only when some file is not the folder's own.
  bool anyForeign = false;
  bool anyNotOwn = false;
  for (const auto& row : fileRows) {
    anyForeign = anyForeign || !foreignSender(*row.item, ownAddress).empty();
    anyNotOwn = anyNotOwn || row.item->origin != FileOrigin::Own;
  }
  const auto dropColumns = [&](std::vector<std::string>& row) {
    if (tsv) return;
    if (!anyNotOwn) row.pop_back();
    if (!anyForeign) row.erase(row.begin() + 6);
  };
  dropColumns(names);
  // Each row is made as it is printed: a large folder is never held as text.
  const auto rowAt = [&](std::size_t r) {
    const MailFile& file = *fileRows[r].item;
    const char* encrypted = tsv ? (file.encrypted ? "yes" : "no")
                                : textOf(file.encrypted ? Text::CliFileYes : Text::CliFileNo);
    // An unknown size is an empty field, never the all-ones number.
    std::string size;
    if (file.sizeKnown()) {
      size = tsv ? std::to_string(file.size) : formatGroupedNumber(file.size);
    }
    // An incomplete set can only be deleted (or its parts saved one by one).
    std::string name = printable(file.fileName());
    if (file.incompleteSet && !tsv) {
      name += " ";
      name += textOf(Text::CliFileIncompleteSet);
    }
    std::vector<std::string> row = {name,
                                    size,
                                    dateText(file.date),
                                    dateText(file.lastUpdate),
                                    encrypted,
                                    printable(file.uidl),
                                    foreignSender(file, ownAddress),
                                    originText(file.origin, tsv)};
    if (tsv) row.push_back(file.incompleteSet ? "yes" : "no");
    dropColumns(row);
    return row;
  };
  printTable(names, fileRows.size(), rowAt, form, {1});
  if (!tsv) {
    std::printf("%s\n", session.folder().statusText().c_str());
  }
  return exitOk;
}

int listMails(FileSession& session, Call& call) {
  const TableForm form = tableForm(call);
  const bool tsv = form != TableForm::Aligned;
  if (!session.refresh()) {
    return exitFailure;
  }
  if (call.flag("--json")) {
    return printMailsJson(session);
  }
  std::vector<std::vector<std::string>> rows = {
      tsv ? std::vector<std::string>{"from", "subject", "date", "size", "uidl"}
          : std::vector<std::string>{
                textOf(Text::CliFileHeaderFrom), textOf(Text::CliFileHeaderSubject),
                textOf(Text::CliFileHeaderDate), textOf(Text::CliFileHeaderSize), "UIDL"}};
  for (const auto& mail : session.folder().mailRows()) {
    rows.push_back({printable(mail->from()), printable(mail->subject()), dateText(mail->date),
                    tsv ? std::to_string(mail->size) : formatGroupedNumber(mail->size),
                    printable(mail->uidl)});
  }
  printTable(rows, form, {3});
  return exitOk;
}

// The items of the named files; reports the first name that is not stored.
bool findFiles(FileSession& session, const Arguments& names,
               std::vector<MailRef<MailFile>>& items) {
  for (const auto& name : names) {
    MailRef<MailFile> item = session.folder().findFileByName(name);
    if (!item) {
      fail(Text::CliFileNotStored, name.c_str());
      return false;
    }
    items.push_back(std::move(item));
  }
  return true;
}

// The stored file of the UIDL (a name may stand for several: `file list`
// shows each with its UIDL).
MailRef<MailFile> fileWithUidl(FileSession& session, const std::string& uidl) {
  for (const auto& row : session.folder().fileRows()) {
    if (row.item->uidl == uidl) {
      return row.item;
    }
  }
  return {};
}

// Whether the listing still shows any of the UIDLs (a mail, or a part of a
// set).
bool stillStored(FileSession& session, const std::vector<std::string>& uidls) {
  for (const auto& row : session.folder().fileRows()) {
    for (const std::string& uidl : storedUidls(*row.item)) {
      if (std::find(uidls.begin(), uidls.end(), uidl) != uidls.end()) {
        return true;
      }
    }
  }
  return false;
}

// Waits until every operation is settled (an upload confirmed or not, and
// its pass ended), or the session's time-out.
void waitForAll(FileSession& session, const std::vector<Operation>& operations) {
  session.waitUntil(
      [&] {
        return std::all_of(operations.begin(), operations.end(), [](const Operation& operation) {
          return operation.outcome().settled();
        });
      },
      session.timeout);
}

// An upload whose pass has not ended is not confirmed; one that ended with
// an error failed. Says which on standard error; exitOk otherwise.
int reportUploadFailure(const MailFile& item, const Outcome& outcome) {
  if (!outcome.settled()) {
    return fail(Text::CliFileUnconfirmed, item.fileName().c_str());
  }
  if (outcome.failed()) {
    return fail(Text::CliFileUploadFailed, item.fileName().c_str(),
                FileSession::reasonOf(outcome).c_str());
  }
  return exitOk;
}

// After a stop signal: what became of the upload, whatever its job said.
int reportStoppedUpload(const MailFile& item, const Outcome& outcome) {
  endProgressLine();
  const char* name = item.fileName().c_str();
  if (outcome.finished() && !outcome.failed()) {
    std::fprintf(stderr, "%s\n", formatText(Text::CliFileStopStored, name).c_str());
    return exitOk;
  }
  if (outcome.sent || !outcome.finished()) {
    return fail(Text::CliFileStopUnconfirmed, name);
  }
  if (outcome.category == ErrorCategory::Cancelled) {
    return fail(Text::CliFileStopNotStored, name);
  }
  return fail(Text::CliFileUploadFailed, name, FileSession::reasonOf(outcome).c_str());
}

// A stored file's previous version, and the outcome of the upload that was
// to delete it.
struct Superseded {
  std::string name;
  std::vector<std::string> uidls;  // its mail, or every part of its set
  Outcome upload;
};

// Whether the previous versions went: sure when the server took each
// deletion and the pass committed it at QUIT; otherwise a fresh listing
// tells. Reports each one left; exitOk when none is.
int checkOldVersionsGone(FileSession& session, const std::vector<Superseded>& replaced) {
  std::vector<const Superseded*> doubtful;
  for (const Superseded& old : replaced) {
    if (old.upload.keptSuperseded || old.upload.state != OperationState::Committed) {
      doubtful.push_back(&old);
    }
  }
  if (doubtful.empty()) {
    return exitOk;
  }
  session.timeout = std::chrono::seconds(60);
  if (!session.refresh()) {
    return exitFailure;
  }
  int result = exitOk;
  for (const Superseded* old : doubtful) {
    if (!stillStored(session, old->uidls)) {
      continue;
    }
    const std::string& why = old->upload.message;
    result = why.empty()
                 ? fail(Text::CliFileOldVersionLeft, old->name.c_str())
                 : fail(Text::CliFileOldVersionLeftWhy, old->name.c_str(), printable(why).c_str());
  }
  return result;
}

// Standard input spooled, in pieces, into a private temporary directory under
// the name it is to be stored with: the upload reads a file of known size,
// and memory stays flat whatever comes in. Removed when it goes.
class SpooledInput {
 public:
  SpooledInput() = default;
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;
  ~SpooledInput() {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
    if (!directory_.empty()) {
      ::rmdir(directory_.c_str());
    }
  }

  // exitOk, or the exit code of the failure reported.
  int take(const std::string& name) {
    std::error_code ignored;
    std::string directory = (fs::temp_directory_path(ignored) / "quillbox-input-XXXXXX").string();
    if (::mkdtemp(directory.data()) == nullptr) {
      return fail(Text::CliMailCannotWrite, directory.c_str(), std::strerror(errno));
    }
    directory_ = directory;
    path_ = directory + "/" + name;
    const UniqueFd output(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) {
      return fail(Text::CliMailCannotWrite, path_.c_str(), std::strerror(errno));
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR && stopSignal() == 0) {
        continue;
      }
      if (got < 0) {
        return fail(Text::CliFileCannotReadInput, std::strerror(errno));
      }
      if (got == 0) {
        return exitOk;
      }
      if (!writeAll(output.get(), std::string_view(buffer.data(), static_cast<size_t>(got)))) {
        return fail(Text::CliMailCannotWrite, path_.c_str(), std::strerror(errno));
      }
    }
  }

  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

int uploadFiles(FileSession& session, Call& call) {
  // "upload - --name NAME" stores standard input as NAME.
  const std::optional<std::string> name = call.value("--name");
  const bool fromInput = std::count(call.operands.begin(), call.operands.end(), "-") > 0;
  if (fromInput && (call.operands.size() != 1 || !name)) {
    return call.usageError(textOf(Text::CliFileInputNeedsName));
  }
  if (name && !fromInput) {
    return call.usageError(textOf(Text::CliFileNameNeedsInput));
  }
  SpooledInput input;
  Arguments sources = call.operands;
  if (fromInput) {
    if (name->empty() || makeSafeFileName(*name) != *name) {
      return call.usageError(formatText(Text::CliFileBadName, name->c_str()));
    }
    if (const int failed = input.take(*name)) {
      return failed;
    }
    sources = {input.path()};
  }
  std::vector<TreeSource> tree;
  if (call.flag("--recursive")) {
    if (const int failed = expandUploadTree(sources, {}, tree)) {
      return failed;
    }
  } else {
    for (const std::string& path : sources) {
      tree.push_back({path, {}});
    }
  }
  return uploadTree(session, call, tree);
}

}  // namespace

int uploadTree(FileSession& session, const Call& call, const std::vector<TreeSource>& tree) {
  Arguments args;
  std::vector<std::string> storedNames;
  for (const TreeSource& source : tree) {
    args.push_back(source.path);
    storedNames.push_back(source.storedName);
  }
  const bool overwrite = call.flag("--overwrite");
  const bool skip = call.flag("--skip");
  const std::optional<std::string> wait = call.value("--wait");
  if (wait) {
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(wait->c_str(), &end, 10);
    if (wait->empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > 86400 * 7) {
      return call.usageError(textOf(Text::CliFileBadWait));
    }
    session.timeout = std::chrono::seconds(seconds);
  }
  // Every file must be readable before anything is sent.
  for (const auto& path : args) {
    struct stat attributes;
    if (::stat(path.c_str(), &attributes) != 0 || ::access(path.c_str(), R_OK) != 0) {
      return fail(Text::CliFileCannotRead, path.c_str(), std::strerror(errno));
    }
    if (S_ISDIR(attributes.st_mode)) {
      return fail(Text::CliFileDirectoryNeedsRecursive, path.c_str());
    }
    if (!S_ISREG(attributes.st_mode)) {
      return fail(Text::CliFileNotRegular, path.c_str());
    }
  }
  // Listing with a short wait; the upload wait applies to the uploads.
  const auto uploadWait = session.timeout;
  session.timeout = std::max(uploadWait, std::chrono::milliseconds(std::chrono::seconds(60)));
  if (!session.refresh()) {
    return exitFailure;
  }
  session.timeout = uploadWait;

  HeadlessFolder& folder = session.folder();
  std::map<const MailBase*, std::vector<std::string>> superseded;
  for (const TreeSource& source : tree) {
    const auto item = folder.findFileByName(
        source.storedName.empty() ? makeSafeFileName(fs::path(source.path).filename().string())
                                  : source.storedName);
    if (item && item->origin != FileOrigin::Foreign) {
      superseded[item.get()] = storedUidls(*item);
    }
  }
  // --fragment-mb N: this command's part unit (0: the largest the server takes).
  if (const std::optional<std::string> unit = call.value("--fragment-mb")) {
    char* end = nullptr;
    errno = 0;
    const unsigned long megabytes = std::strtoul(unit->c_str(), &end, 10);
    if (unit->empty() || *end != '\0' || errno != 0 || megabytes > 1024 * 1024 ||
        unit->front() == '-') {
      return call.usageError(textOf(Text::CliFileBadFragmentUnit));
    }
    folder.changeDocument([megabytes](FolderDocument& document) {
      document.account.Fragmentation = true;
      document.account.FragmentUnit = static_cast<std::uint32_t>(megabytes);
    });
  }
  std::optional<OverwriteAnswer> preset;
  if (overwrite || skip) {
    preset = overwrite ? OverwriteAnswer::OverwriteAll : OverwriteAnswer::SkipAll;
  }
  session.setPhase(Text::CliFileProgressUpload);
  const auto uploads = session.flows().upload(args, preset, storedNames);
  const auto& items = uploads.items;
  if (!session.questions().needsOption.empty()) {
    // The command line has to say what to do with a stored name.
    return fail(Text::CliFileExistsNeedsOption, session.questions().needsOption.c_str());
  }
  if (uploads.cancelled) {
    return fail(Text::CliFileUploadsCancelled);
  }

  waitForAll(session, uploads.operations);

  // A stored name the folder would neither replace nor double.
  int result =
      session.questions().refusal.empty() ? exitOk : reportFailure(session.questions().refusal);
  std::vector<Superseded> replaced;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MailFile& item = *items[i];
    const Outcome outcome = uploads.operations[i].outcome();
    if (stopSignal() != 0) {
      if (const int failed = reportStoppedUpload(item, outcome); failed != exitOk) result = failed;
    } else if (const int failed = reportUploadFailure(item, outcome); failed != exitOk) {
      result = failed;
    } else if (const auto old = superseded.find(&item); old != superseded.end()) {
      replaced.push_back({item.fileName(), old->second, outcome});
    }
  }
  if (stopSignal() != 0) {
    return result;
  }
  if (const int left = checkOldVersionsGone(session, replaced); left != exitOk) {
    result = left;
  }
  return result;
}

namespace {

// Writes the file at `path` to standard output in pieces; false with the
// reason in `failure` when it could not be read or written.
bool sendToStandardOutput(const std::string& path, std::string& failure) {
  std::fflush(stdout);
  const UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    failure = formatText(Text::CliFileCannotRead, path.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      failure = formatText(Text::CliFileCannotRead, path.c_str(), std::strerror(errno));
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (!writeAll(STDOUT_FILENO, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      failure = formatText(Text::CliCannotWriteOutput, std::strerror(errno));
      return false;
    }
  }
}

int downloadFiles(FileSession& session, const Call& call, bool mails) {
  const Arguments& args = call.operands;
  const std::optional<std::string> output = call.value("--output");
  // "-o -": the one file's bytes on standard output.
  const bool toStandardOutput = output == "-";
  if (toStandardOutput && args.size() > 1) {
    return call.usageError(textOf(Text::CliFileOneToStandardOutput));
  }
  // -r PREFIX... and --all write a tree below the directory, made as needed.
  const bool tree = !mails && (call.flag("--recursive") || call.flag("--all"));
  if (!mails && (call.flag("--all") ? !args.empty() || call.flag("--recursive") : args.empty())) {
    return call.usageError(textOf(Text::CliFileRecursiveOrAll));
  }
  std::error_code error;
  if (tree && output && !toStandardOutput) {
    fs::create_directories(*output, error);
  }
  if (tree && toStandardOutput) {
    return call.usageError(textOf(Text::CliFileOneToStandardOutput));
  }
  const bool toDirectory = output ? fs::is_directory(*output, error) : true;
  if ((args.size() > 1 || tree) && !toDirectory) {
    return fail(Text::CliFileDestinationNotDirectory, output->c_str());
  }
  HeadlessFolder& folder = session.folder();
  struct Copy {
    MailRef<MailBase> item;
    Operation download;
    std::atomic<int> copied{0};  // 1 copied, -1 not
    std::string failure;         // why the copy was not made
  };
  std::vector<Copy> copies;
  bool found = false;
  // The items of the fresh listing and their downloads, which run on the
  // listing's connection.
  auto prepare = [&] {
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    std::vector<MailRef<MailBase>> items;
    std::vector<std::string> relativeNames;
    if (tree) {
      std::vector<TreeItem> below;
      if (!storedFilesUnder(session, args, call.flag("--all"), below)) {
        return jobs;
      }
      for (TreeItem& file : below) {
        items.emplace_back(file.item.get());
        relativeNames.push_back(std::move(file.relativeName));
      }
    } else if (mails) {
      const auto list = folder.mailRows();
      const auto it = std::find_if(list.begin(), list.end(),
                                   [&](const MailRef<Eml>& mail) { return mail->uidl == args[0]; });
      if (it != list.end()) {
        items.emplace_back(it->get());
      } else {
        // A stored file's mail, or a part of a stored set, is saved as the
        // mail it is.
        for (const auto& row : folder.fileRows()) {
          const auto& parts = row.item->parts;
          if (row.item->uidl == args[0] ||
              std::any_of(parts.begin(), parts.end(),
                          [&](const StoredPart& part) { return part.uidl == args[0]; })) {
            auto part = makeMail<Eml>(session.account().account.mailDirectory);
            part->uidl = args[0];
            part->makeTempFileName();
            items.emplace_back(part.get());
            break;
          }
        }
        if (items.empty()) {
          fail(Text::CliFileNoSuchMail, args[0].c_str());
          return jobs;
        }
      }
    } else {
      std::vector<MailRef<MailFile>> files;
      if (!findFiles(session, args, files)) {
        return jobs;
      }
      for (const auto& file : files) {
        items.emplace_back(file.get());
      }
    }
    found = true;
    copies = std::vector<Copy>(items.size());
    const std::string directory = output ? *output : std::string(".");
    for (std::size_t i = 0; i < items.size(); ++i) {
      copies[i].item = items[i];
      std::string destination;
      if (toStandardOutput) {
        destination.clear();  // the copy goes out below, from the local copy
      } else if (mails) {
        destination = output && !toDirectory
                          ? *output
                          : (fs::path(directory) / makeSafeFileName(args[0] + ".eml")).string();
      } else {
        destination = toDirectory ? directory + "/" : *output;
      }
      if (!session.flows().downloadable(*items[i])) {
        continue;
      }
      logText(LogLevel::Info, textOf(Text::JobGoingToDownload), items[i]->fileName().c_str(),
              destination.c_str());
      if (const auto* file = dynamic_cast<const MailFile*>(items[i].get());
          file != nullptr && file->origin == FileOrigin::Foreign) {
        endProgressLine();
        std::fprintf(stderr, "%s\n",
                     formatText(Text::CliFileForeignWarning, file->fileName().c_str()).c_str());
      }
      // Set on the window's thread (a copy) or on the network thread (a
      // failed download).
      auto followUp = makeMail<CopyLocalFile>(
          *items[i], destination,
          [&copies, i, toStandardOutput](bool done, const std::string& failure) {
            Copy& copy = copies[i];
            copy.failure = failure;
            if (done && toStandardOutput) {
              done = sendToStandardOutput(copy.item->fullPath(), copy.failure);
            }
            copy.copied = done ? 1 : -1;
          },
          i < relativeNames.size() ? relativeNames[i] : std::string());
      PreparedJob step = session.flows().prepareDownload(*items[i], std::move(followUp));
      copies[i].download = std::move(step.operation);
      jobs.push_back(std::move(step.job));
    }
    session.setPhase(Text::CliFileProgressDownload);
    return jobs;
  };
  if (!session.refresh(prepare) || !found) {
    return exitFailure;
  }
  session.waitUntil(
      [&] {
        return std::all_of(copies.begin(), copies.end(), [&](const Copy& copy) {
          const Outcome outcome = copy.download.outcome();
          return outcome.failed() || (outcome.finished() && copy.copied != 0);
        });
      },
      session.timeout);

  int result = exitOk;
  for (const Copy& copy : copies) {
    const Outcome outcome = copy.download.outcome();
    const std::string name = mails ? copy.item->uidl : copy.item->fileName();
    if (!outcome.finished()) {
      result =
          fail(Text::CliFileDownloadFailed, name.c_str(), textOf(Text::CliFileListingTimedOut));
    } else if (outcome.failed() || copy.copied != 1) {
      const std::string reason = !outcome.failed() && !copy.failure.empty()
                                     ? copy.failure
                                     : FileSession::reasonOf(outcome);
      result = fail(Text::CliFileDownloadFailed, name.c_str(), reason.c_str());
    } else if (const auto* file = dynamic_cast<const MailFile*>(copy.item.get());
               file != nullptr && !file->downloadWarning.empty()) {
      std::fprintf(
          stderr, "%s\n",
          formatText(Text::CliFileKeptWithWarning, name.c_str(), file->downloadWarning.c_str())
              .c_str());
      result = result == exitOk ? exitKeptWithWarning : result;
    }
  }
  return result;
}

}  // namespace

int deleteFiles(FileSession& session, Call& call) {
  const Arguments& args = call.operands;
  const std::optional<std::string> uidl = call.value("--uidl");
  if (uidl ? !args.empty() : args.empty()) {
    return call.usageError(textOf(Text::CliFileDeleteNamesOrUidl));
  }
  std::vector<MailRef<MailFile>> items;
  std::vector<Operation> deletions;
  bool found = false;
  // The deletions run on the listing's connection.
  if (!session.refresh([&] {
        std::vector<std::unique_ptr<ThreadJob>> jobs;
        if (uidl) {
          MailRef<MailFile> item = fileWithUidl(session, *uidl);
          if (!item) {
            fail(Text::CliFileNoSuchStoredUidl, uidl->c_str());
            return jobs;
          }
          items.push_back(std::move(item));
        } else if (!findFiles(session, args, items)) {
          return jobs;
        }
        found = true;
        for (const auto& item : items) {
          PreparedJob step = session.flows().prepareDelete(*item);
          deletions.push_back(std::move(step.operation));
          jobs.push_back(std::move(step.job));
        }
        return jobs;
      })) {
    return exitFailure;
  }
  if (!found) {
    return exitFailure;
  }
  waitForAll(session, deletions);
  std::map<std::string, std::string> failures;   // name -> reason
  std::map<std::string, std::string> uncertain;  // name -> why the pass was not clean
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Outcome outcome = deletions[i].outcome();
    const std::string name = items[i]->fileName();
    if (!outcome.finished() || outcome.failed()) {
      failures[name] = outcome.failed() ? FileSession::reasonOf(outcome)
                                        : std::string(textOf(Text::CliFileListingTimedOut));
    } else if (outcome.state != OperationState::Committed) {
      uncertain[name] = outcome.message;
    }
  }
  // A deletion counts once the server has committed it at QUIT; when that
  // is in doubt, a fresh listing tells.
  if (!uncertain.empty()) {
    session.timeout = std::chrono::seconds(60);
    if (!session.refresh()) {
      return exitFailure;
    }
    for (const auto& item : items) {
      const auto why = uncertain.find(item->fileName());
      if (why != uncertain.end() && stillStored(session, storedUidls(*item))) {
        failures[item->fileName()] =
            why->second.empty() ? textOf(Text::CliFileStillListed) : printable(why->second);
      }
    }
  }
  for (const auto& [name, reason] : failures) {
    fail(Text::CliFileDeleteFailed, name.c_str(), reason.c_str());
  }
  return failures.empty() ? exitOk : exitFailure;
}

namespace {

int renameFile(FileSession& session, Call& call) {
  const Arguments& args = call.operands;
  const std::string& newName = args[1];
  if (args[0] == newName) {
    return fail(Text::CliFileNoRename);
  }
  MailRef<MailFile> item;
  std::string oldName;
  std::vector<std::string> oldUidls;
  Operation rename;
  bool started = false;
  // The download that starts the rename runs on the listing's connection.
  if (!session.refresh([&] {
        std::vector<std::unique_ptr<ThreadJob>> jobs;
        std::vector<MailRef<MailFile>> found;
        if (!findFiles(session, {args[0]}, found)) {
          return jobs;
        }
        item = found.front();
        oldName = item->fileName();
        oldUidls = storedUidls(*item);
        PreparedJob step = session.flows().prepareRename(*item, newName);
        if (!step.job) {
          reportFailure(session.questions().refusal);
          return jobs;
        }
        rename = std::move(step.operation);
        jobs.push_back(std::move(step.job));
        started = true;
        session.setPhase(Text::CliFileProgressUpload);
        return jobs;
      }) ||
      !started) {
    return exitFailure;
  }
  // The operation runs from the download to the confirmation (or the
  // revert); the old mail goes at the end of the confirmation's pass.
  const bool settled =
      session.waitUntil([&] { return rename.outcome().settled(); }, session.timeout);
  if (!settled) {
    return fail(Text::CliFileUnconfirmed, newName.c_str());
  }
  const Outcome outcome = rename.outcome();
  if (outcome.failed()) {
    return fail(Text::CliFileRenameFailed, oldName.c_str(), FileSession::reasonOf(outcome).c_str());
  }
  return checkOldVersionsGone(session, {{oldName, oldUidls, outcome}});
}

// The working copies with changes the server does not hold yet; --upload sends them.
int pendingFiles(FileSession& session, Call& call) {
  if (call.flag("--json")) {
    return printPendingJson(session.account().account.unsentEditsFile);
  }
  const std::vector<UnsentEdit> edits =
      UnsentEdits(session.account().account.unsentEditsFile).pending();
  if (!call.flag("--upload")) {
    if (edits.empty()) {
      std::printf("%s\n", textOf(Text::CliFileNoPending));
      return exitOk;
    }
    std::vector<std::vector<std::string>> rows = {{textOf(Text::CliFileHeaderName), "UIDL",
                                                   textOf(Text::CliFileHeaderModified),
                                                   textOf(Text::CliFileHeaderPath)}};
    for (const UnsentEdit& edit : edits) {
      timespec modified{};
      regularFileTime(edit.path, modified);
      const std::time_t seconds = modified.tv_sec;
      std::tm local{};
      localtime_r(&seconds, &local);
      rows.push_back(
          {printable(edit.name), printable(edit.uidl),
           formatString("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec),
           printable(edit.path)});
    }
    printTable(rows, TableForm::Aligned, {});
    return exitOk;
  }
  if (edits.empty()) {
    return exitOk;
  }
  if (!session.refresh()) {
    return exitFailure;
  }
  int result = exitOk;
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  std::vector<MailRef<MailFile>> items;
  std::vector<Operation> uploads;
  for (const UnsentEdit& edit : edits) {
    PreparedJob step = session.flows().prepareUnsentUpload(edit);
    if (!step.job) {
      result = fail(Text::CliFileUploadFailed, edit.name.c_str(),
                    step.operation.outcome().message.c_str());
      continue;
    }
    items.emplace_back(&static_cast<FileUploadJob&>(*step.job).item());
    uploads.push_back(std::move(step.operation));
    jobs.push_back(std::move(step.job));
  }
  session.setPhase(Text::CliFileProgressUpload);
  session.queue(std::move(jobs));
  waitForAll(session, uploads);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const int failed = reportUploadFailure(*items[i], uploads[i].outcome()); failed != exitOk) {
      result = failed;
    }
  }
  return result;
}

int downloadNamed(FileSession& session, Call& call) { return downloadFiles(session, call, false); }
int saveMail(FileSession& session, Call& call) { return downloadFiles(session, call, true); }

// A file command runs on an open session of the folder.
template <int (*command)(FileSession&, Call&)>
int inSession(Call& call) {
  if (call.flag("--overwrite") && call.flag("--skip")) {
    return call.usageError(textOf(Text::CliFileBothModes));
  }
  FileSession session;
  if (const int failed = session.open(call.options)) {
    return failed;
  }
  return command(session, call);
}

const std::vector<OptionRule> tableOptions = {{"--tsv"}, {"--header"}, {"--json"}};
const OptionRule outputOption = {"--output", "-o", true};

}  // namespace

const GroupRule fileGroup = {"file",
                             Text::CliFileSummary,
                             {
                                 {"list", Text::CliFileListSynopsis, Text::CliFileListHelp,
                                  tableOptions, 0, 0, inSession<listFiles>},
                                 {"mails", Text::CliFileMailsSynopsis, Text::CliFileMailsHelp,
                                  tableOptions, 0, 0, inSession<listMails>},
                                 {"upload",
                                  Text::CliFileUploadSynopsis,
                                  Text::CliFileUploadHelp,
                                  {{"--overwrite"},
                                   {"--skip"},
                                   {"--recursive", "-r"},
                                   {"--wait", nullptr, true},
                                   {"--name", nullptr, true},
                                   {"--fragment-mb", nullptr, true}},
                                  1,
                                  -1,
                                  inSession<uploadFiles>},
                                 {"download",
                                  Text::CliFileDownloadSynopsis,
                                  Text::CliFileDownloadHelp,
                                  {outputOption, {"--recursive", "-r"}, {"--all"}},
                                  0,
                                  -1,
                                  inSession<downloadNamed>},
                                 {"delete",
                                  Text::CliFileDeleteSynopsis,
                                  Text::CliFileDeleteHelp,
                                  {{"--uidl", nullptr, true}},
                                  0,
                                  -1,
                                  inSession<deleteFiles>},
                                 {"rename",
                                  Text::CliFileRenameSynopsis,
                                  Text::CliFileRenameHelp,
                                  {},
                                  2,
                                  2,
                                  inSession<renameFile>},
                                 {"save-mail",
                                  Text::CliFileSaveMailSynopsis,
                                  Text::CliFileSaveMailHelp,
                                  {outputOption},
                                  1,
                                  1,
                                  inSession<saveMail>},
                                 {"sync",
                                  Text::CliFileSyncSynopsis,
                                  Text::CliFileSyncHelp,
                                  {{"--checksum"}, {"--delete"}, {"--dry-run"}, {"--force"}},
                                  1,
                                  2,
                                  inSession<syncTree>},
                                 {"check",
                                  Text::CliFileCheckSynopsis,
                                  Text::CliFileCheckHelp,
                                  {{"--checksum"}},
                                  1,
                                  2,
                                  inSession<checkTree>},
                                 {"pending",
                                  Text::CliFilePendingSynopsis,
                                  Text::CliFilePendingHelp,
                                  {{"--upload"}, {"--json"}},
                                  0,
                                  0,
                                  inSession<pendingFiles>},
                             }};

}  // namespace qb::cli
