// quillbox-cli mail compose|extract|headers: the stored-file mail of a file
// without a mail server, and the file back from a saved stored-file mail.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/PasswordInput.h"
#include "cli/StopSignals.h"
#include "core/DiskRoom.h"
#include "core/ReplacingFile.h"
#include "core/UniqueFd.h"
#include "folder/FolderDocument.h"
#include "mail/FileNameHeader.h"
#include "mail/MailDate.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"

namespace qb::cli {
namespace {

namespace fs = std::filesystem;

std::string systemErrorText(int error) { return std::strerror(error); }

// A write that failed, told apart from a mail that cannot be read.
struct WriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes every byte or throws with the system's reason.
void writeOrThrow(int fd, std::string_view bytes) {
  if (!writeAll(fd, bytes)) {
    throw WriteFailure(systemErrorText(errno));
  }
}

// Standard output as the receiver of a composed mail, written in large pieces.
class OutputSink : public MailSink {
 public:
  explicit OutputSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    buffer_.append(bytes);
    if (buffer_.size() >= flushSize) {
      flush();
    }
  }
  void flush() {
    writeOrThrow(fd_, buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t flushSize = 64 * 1024;
  int fd_;
  std::string buffer_;
};

// The lines of a saved mail with their line ends (LF or CR LF). A line longer
// than maxLine comes in pieces, so memory stays flat whatever the file holds.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buffer_(2 * maxLine) {}

  // False at the end of the file; throws when the file cannot be read.
  bool next(std::string_view& line) {
    for (;;) {
      const char* begin = buffer_.data() + start_;
      const size_t available = end_ - start_;
      if (const void* lf = std::memchr(begin, '\n', available)) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1;
        return take(line, length);
      }
      if (available >= maxLine) {
        return take(line, maxLine);
      }
      if (atEnd_) {
        return available != 0 && take(line, available);
      }
      std::memmove(buffer_.data(), begin, available);
      start_ = 0;
      end_ = available;
      const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) {
        if (errno == EINTR && stopSignal() == 0) {
          continue;
        }
        throw std::runtime_error(systemErrorText(errno));
      }
      atEnd_ = got == 0;
      end_ += static_cast<size_t>(got);
    }
  }

 private:
  static constexpr size_t maxLine = 64 * 1024;

  bool take(std::string_view& line, size_t length) {
    line = std::string_view(buffer_.data() + start_, length);
    start_ += length;
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
};

// The --folder document, when one is given. False (reported) when it cannot
// be used.
bool loadDocument(const Call& call, std::optional<FolderDocument>& document) {
  if (!call.options.folderPath) {
    return configureLog(call.options, nullptr);
  }
  document.emplace();
  return loadFolderDocument(call.options, *call.options.folderPath, *document) == exitOk;
}

int openMail(const std::string& path, UniqueFd& handle) {
  handle.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (handle.get() < 0) {
    return fail(Text::CliMailCannotRead, path.c_str(), systemErrorText(errno).c_str());
  }
  struct stat info {};
  if (fstat(handle.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return fail(Text::CliMailCannotRead, path.c_str(), systemErrorText(EISDIR).c_str());
  }
  return exitOk;
}

// Reads the top header block, handing each line to `body` as well when given.
StoredFileHeaderReader readTopHeaders(LineReader& lines, StoredFileBodyReader* body) {
  StoredFileHeaderReader headers;
  std::string_view line;
  while (lines.next(line)) {
    if (body != nullptr) {
      body->feedLine(line);
    }
    if (!headers.feedLine(line)) {
      break;
    }
  }
  return headers;
}

// The name a stored file is shown under: decoded and made safe.
std::string shownName(const std::string& headerText) {
  auto item = makeMail<MailFile>(std::string("."));
  item->deleteLocalOnRelease = false;
  item->setEncodedFileName(headerText);
  return item->fileName();
}

// The one file extract writes: the decoded name as a single component (a
// stored path such as a/b.txt becomes a_b.txt beside the others).
std::string extractedName(const std::string& headerText) {
  return makeSafeFileName(fileNameFromHeaderForm(headerText));
}

// The user's login or the host name as a dot-atom of RFC 5322: characters
// outside it become "_", empty or stray dots are dropped.
std::string dotAtom(std::string_view text, const char* fallback) {
  std::string atom;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '.') {
      if (!atom.empty() && atom.back() != '.') {
        atom += '.';
      }
    } else if (std::isalnum(byte) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr) {
      atom += c;
    } else {
      atom += '_';
    }
  }
  while (!atom.empty() && atom.back() == '.') {
    atom.pop_back();
  }
  return atom.empty() ? fallback : atom;
}

// Without an address of the account's, a composed mail is still valid: From
// and To name the local user at this host, and the Message-ID ends in
// "@login.host".
void fillFromLocalUser(StoredFileSettings& settings) {
  const passwd* account = getpwuid(getuid());
  const std::string login = dotAtom(account != nullptr ? account->pw_name : "", "user");
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  const std::string hostName = dotAtom(host, "localhost");
  if (settings.mailAddress.empty()) {
    settings.mailAddress = login + "@" + hostName;
  }
  if (settings.userName.empty()) {
    settings.userName = login;
  }
  if (settings.pop3Server.empty()) {
    settings.pop3Server = hostName;
  }
}

// ------------------------------------------------------------------------------

int compose(Call& call) {
  const Arguments& args = call.operands;
  if (args[0].empty()) {
    return call.usageError(formatText(Text::CliWrongArguments, "mail", "compose"));
  }
  std::optional<FolderDocument> document;
  if (!loadDocument(call, document)) {
    return exitFailure;
  }
  StoredFileSettings settings;
  if (document) {
    settings = StoredFileSettings::fromAccount(document->account);
  }
  settings.sendAsAttachment = settings.sendAsAttachment || call.flag("--attachment");
  settings.compress = settings.compress || call.flag("--compress");
  settings.encrypt = settings.encrypt || call.flag("--encrypt");
  if (settings.encrypt && !document) {
    return fail(Text::CliMailEncryptNeedsFolder);
  }
  fillFromLocalUser(settings);

  const fs::path path(args[0]);
  const std::string name = path.filename().string();
  if (name.empty() || makeSafeFileName(name) != name) {
    return fail(Text::CliMailUnsafeName, args[0].c_str());
  }
  const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";

  auto file = makeMail<MailFile>(directory, name);
  file->deleteLocalOnRelease = false;  // the local copy is the user's own file
  OutputSink sink(STDOUT_FILENO);
  try {
    errno = 0;
    if (!composeStoredFileMail(sink, *file, settings)) {
      return fail(Text::CliMailCannotRead, args[0].c_str(), systemErrorText(errno).c_str());
    }
    sink.flush();
  } catch (const std::exception& error) {
    return fail(Text::CliMailCannotWriteOutput, error.what());
  }
  return exitOk;
}

// Where an extracted file goes, written first under a temporary name beside
// it so that a failure leaves nothing half-written and nothing replaced.
class ExtractTarget {
 public:
  // A name chosen by the mail never replaces an existing file; a file named
  // with -o does. "-o -" is standard output, written as it comes.
  int choose(const std::optional<std::string>& output, const std::string& name) {
    if (output == "-") {
      finalPath_ = textOf(Text::CliStandardOutput);
      toStandardOutput_ = true;
      return exitOk;
    }
    std::error_code ignored;
    std::string finalPath;
    if (output && fs::is_directory(*output, ignored)) {
      finalPath = (fs::path(*output) / name).string();
    } else if (output) {
      finalPath = *output;
      mayReplace_ = true;
    } else {
      finalPath = name;
    }
    struct stat info {};
    if (!mayReplace_ && lstat(finalPath.c_str(), &info) == 0) {
      return fail(Text::CliMailTargetExists, finalPath.c_str());
    }
    if (!file_.open(finalPath)) {
      return fail(Text::CliMailCannotWrite, finalPath.c_str(), systemErrorText(errno).c_str());
    }
    return exitOk;
  }

  int fd() const { return toStandardOutput_ ? STDOUT_FILENO : file_.fd(); }
  const std::string& finalPath() const { return toStandardOutput_ ? finalPath_ : file_.target(); }
  bool toStandardOutput() const { return toStandardOutput_; }

  // Gives the file the stored last-update time and ordinary permissions and
  // moves it into place.
  int commit(const SystemTime& lastUpdate) {
    if (toStandardOutput_) {
      return exitOk;
    }
    timespec when{};
    const bool dated = instantOfLocalTime(lastUpdate, when);
    if (!file_.commit(ordinaryFileMode(), dated ? &when : nullptr, mayReplace_)) {
      if (errno == EEXIST) {
        return fail(Text::CliMailTargetExists, finalPath().c_str());
      }
      return fail(Text::CliMailCannotWrite, finalPath().c_str(), systemErrorText(errno).c_str());
    }
    return exitOk;
  }

 private:
  bool mayReplace_ = false;
  bool toStandardOutput_ = false;
  std::string finalPath_;  // the name of standard output
  ReplacingFile file_;
};

int extract(Call& call) {
  const Arguments& args = call.operands;
  const std::optional<std::string> output = call.value("--output");
  if (args[0].empty() || (output && output->empty())) {
    return call.usageError(formatText(Text::CliWrongArguments, "mail", "extract"));
  }
  std::optional<FolderDocument> document;
  if (!loadDocument(call, document)) {
    return exitFailure;
  }
  const std::string& mailPath = args[0];
  UniqueFd mail;
  if (const int result = openMail(mailPath, mail); result != exitOk) {
    return result;
  }

  try {
    LineReader lines(mail.get());
    const std::uint64_t ceiling = std::uint64_t{document ? document->account.MaxDownloadMB
                                                         : MailAccount::defaultMaxDownloadMB}
                                  << 20;
    StoredFileBodyReader body(document ? document->account.PassPhrase : std::string(), 64 * 1024,
                              ceiling, document ? document->account.FolderKey : std::string());
    const StoredFileHeaderReader headerReader = readTopHeaders(lines, &body);
    const StoredFileHeaders& headers = headerReader.headers();
    if (!headers.isStoredFile) {
      return fail(Text::CliMailNotStoredFile, mailPath.c_str());
    }
    if (headers.encrypted && !document) {
      return fail(Text::CliMailEncryptedNeedsFolder, mailPath.c_str());
    }

    ExtractTarget target;
    if (const int result = target.choose(output, extractedName(headers.filename));
        result != exitOk) {
      return result;
    }
    // The temporary lies beside the target, on the target's file system.
    const fs::path parent = fs::path(target.finalPath()).parent_path();
    DiskRoom room(parent.empty() ? std::string(".") : parent.string(),
                  body.declaredSize() >= 0 ? 0 : DiskRoom::defaultReserve);
    std::uint64_t written = 0;
    const auto put = [&](std::string_view bytes) {
      const std::uint64_t declared =
          body.declaredSize() >= 0 ? static_cast<std::uint64_t>(body.declaredSize()) : 0;
      const std::uint64_t after = written + bytes.size();
      if (!target.toStandardOutput() &&
          !room.allows(bytes.size(), declared > after ? declared - after : 0)) {
        throw WriteFailure(
            formatText(Text::BodyNoRoom, static_cast<unsigned long long>(room.freeBytes() >> 20)));
      }
      writeOrThrow(target.fd(), bytes);
      written = after;
    };
    try {
      put({});  // the room for a declared size, before the first byte
      std::string_view line;
      while (!body.stopped() && stopSignal() == 0 && lines.next(line)) {
        put(body.feedLine(line));
      }
      if (stopSignal() != 0) {
        return exitFailure;  // the temporary goes with the target
      }
      put(body.finish());
    } catch (const WriteFailure& error) {
      return fail(Text::CliMailCannotWrite, target.finalPath().c_str(), error.what());
    }
    if (const std::string fault = body.faultText(); !fault.empty()) {
      return fail(Text::CliMailFileFault, mailPath.c_str(), fault.c_str());
    }
    if (const int result = target.commit(parseMailDate(headers.lastUpdate)); result != exitOk) {
      return result;
    }
    if (!target.toStandardOutput() && call.options.verbosity != Verbosity::Quiet) {
      std::printf("%s\n", formatText(Text::CliMailExtracted, target.finalPath().c_str()).c_str());
    }
    if (body.sizeDiffers()) {
      std::fprintf(
          stderr, "%s\n",
          formatText(Text::CliMailKeptWithWarning, mailPath.c_str(), body.sizeWarningText().c_str())
              .c_str());
      return exitKeptWithWarning;
    }
  } catch (const std::exception& error) {
    return fail(Text::CliMailCannotRead, mailPath.c_str(), error.what());
  }
  return exitOk;
}

int headers(Call& call) {
  const Arguments& args = call.operands;
  if (args[0].empty()) {
    return call.usageError(formatText(Text::CliWrongArguments, "mail", "headers"));
  }
  UniqueFd mail;
  if (const int result = openMail(args[0], mail); result != exitOk) {
    return result;
  }
  try {
    LineReader lines(mail.get());
    const StoredFileHeaders headers = readTopHeaders(lines, nullptr).headers();
    if (!headers.isStoredFile) {
      return fail(Text::CliMailNotStoredFile, args[0].c_str());
    }
    std::printf("filename=%s\nsize=%lld\nlastupdate=%s\ndate=%s\nmessageid=%s\nencrypted=%s\n",
                shownName(headers.filename).c_str(), static_cast<long long>(headers.fileSize),
                headers.lastUpdate.c_str(), headers.date.c_str(), headers.messageId.c_str(),
                headers.encrypted ? "true" : "false");
  } catch (const std::exception& error) {
    return fail(Text::CliMailCannotRead, args[0].c_str(), error.what());
  }
  return exitOk;
}

}  // namespace

const GroupRule mailGroup = {
    "mail",
    Text::CliMailSummary,
    {
        {"compose",
         Text::CliMailComposeSynopsis,
         Text::CliMailComposeHelp,
         {{"--attachment"}, {"--compress"}, {"--encrypt"}},
         1,
         1,
         compose},
        {"extract",
         Text::CliMailExtractSynopsis,
         Text::CliMailExtractHelp,
         {{"--output", "-o", true}},
         1,
         1,
         extract},
        {"headers", Text::CliMailHeadersSynopsis, Text::CliMailHeadersHelp, {}, 1, 1, headers},
    }};

}  // namespace qb::cli
