#include "jobs/FileCatalog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/DiskRoom.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Sha256.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "mail/FolderSignature.h"
#include "mail/MailDate.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"
#include "net/Errors.h"
#include "net/FileSets.h"
#include "net/SessionObserver.h"

namespace qb {

FileCatalog::FileCatalog(Mailbox& mailbox, MailTransport* transport, MailAccount account,
                         const MailStoreAccount* store, SessionContext context)
    : mailbox_(mailbox),
      transport_(transport),
      account_(std::move(account)),
      store_(store),
      context_(std::move(context)) {}

FileCatalog::~FileCatalog() { mailbox_.listedFromCache(nullptr); }

void FileCatalog::setAccount(const MailAccount& account) {
  // A new pass: its sessions show the mailbox anew.
  lookedUp_.clear();
  arrived_.clear();
  lookedUpTotal_.reset();
  account_ = account;
  mailbox_.setAccount(account);
  if (transport_ != nullptr) transport_->setAccount(account);
}

MailService& FileCatalog::session(JobSide side) const {
  if (side == JobSide::Transport && transport_ != nullptr) return *transport_;
  return mailbox_;
}

void FileCatalog::progressEnd() const {
  if (context_.observer != nullptr) context_.observer->progressEnd();
}

// ---- listing

// What every item of one listing shares: the paths and the derived keys.
struct FileCatalog::ListingShared {
  explicit ListingShared(const MailAccount& account)
      : fileDirectory(account.fileDirectory),
        mailDirectory(account.mailDirectory),
        journal(account.unsentEditsFile),
        signature(account.FolderKey, account.RequireSigned) {}
  SharedText fileDirectory;
  SharedText mailDirectory;
  SharedText journal;
  FolderSignature signature;
};

MailRef<MailFile> FileCatalog::listedFile(const MessageId& id, const StoredFileHeaders& mail,
                                          const ListingShared& shared) const {
  auto file = makeMail<MailFile>(shared.fileDirectory);
  file->noLocalCopyYet();
  file->unsentEditsJournal = shared.journal;
  file->uidl = id;
  file->setEncodedFileName(mail.filename);
  file->size = mail.fileSize < 0 ? MailBase::unknownSize : static_cast<uint64_t>(mail.fileSize);
  file->date = parseMailDate(mail.date);
  file->lastUpdate = parseMailDate(mail.lastUpdate);
  file->encrypted = mail.encrypted;
  file->cryptMethod = cryptMethodOfField(mail.crypt);
  file->executable = mail.executable;
  file->contentDigest = mail.contentDigest;
  file->origin = shared.signature.originOf(mail);
  file->signedFile = !mail.tag.empty();
  file->setFrom(mail.from);
  file->fragment = fragmentOf(mail);
  return file;
}

int FileCatalog::list(std::vector<MailRef<MailFile>>& files, std::vector<MailRef<Eml>>& mails,
                      std::uint64_t& totalBytes) {
  const MailboxListing listing = mailbox_.list();
  quota_ = listing.quota;
  logText(LogLevel::Notice, textOf(Text::ReceivingFileList));
  totalBytes = listing.totalBytes;
  cache_.use(account_.headerCacheFile,
             HeaderCache::accountKey(account_.POP3Server, account_.POP3Port, account_.UserName));
  const auto& entries = listing.entries;
  const size_t count = entries.size();
  if (count > 0) logText(LogLevel::Info, textOf(Text::ServerHasMails), static_cast<int>(count));
  // An id the server gives twice names no message for sure: it is neither
  // cached nor taken from the cache.
  std::vector<size_t> byId(count);
  for (size_t i = 0; i < count; ++i) byId[i] = i;
  std::sort(byId.begin(), byId.end(),
            [&](size_t a, size_t b) { return entries[a].id < entries[b].id; });
  std::vector<bool> repeated(count);
  for (size_t k = 1; k < count; ++k) {
    if (entries[byId[k]].id == entries[byId[k - 1]].id) {
      repeated[byId[k]] = repeated[byId[k - 1]] = true;
    }
  }
  byId = {};
  auto cacheable = [&](size_t i, const std::optional<std::uint64_t>& size) {
    return size.has_value() && !repeated[i];
  };

  // Each mail becomes its item as soon as its headers are known (from the
  // cache or the server): no header block is kept beside the items.
  const ListingShared shared(account_);
  std::vector<MailRef<MailFile>> fileAt(count);
  std::map<size_t, StoredFileHeaders> otherMails;  // their size may be asked for first
  HeaderCache::Listing cached(cache_);
  auto take = [&](size_t i, StoredFileHeaders&& headers) {
    if (headers.isStoredFile) {
      fileAt[i] = listedFile(entries[i].id, headers, shared);
    } else {
      otherMails.emplace(i, std::move(headers));
    }
  };
  size_t settled = 0;
  auto report = [&] {
    if (context_.observer != nullptr) context_.observer->progress(settled, count);
  };
  std::vector<size_t> asked;
  for (size_t i = 0; i < count; ++i) {
    if (cacheable(i, entries[i].size)) {
      if (const auto place = cache_.find(entries[i].id, *entries[i].size)) {
        cached.keep(*place);
        take(i, cache_.headersAt(*place));
        ++settled;
        continue;
      }
    }
    asked.push_back(i);
  }
  if (settled > 0) report();
  mailbox_.fetchHeaders(asked, [&](size_t k, StoredFileHeaders read) {
    const size_t i = asked[k];
    if (cacheable(i, entries[i].size)) cached.add(entries[i].id, *entries[i].size, read);
    take(i, std::move(read));
    ++settled;
    report();
  });
  // A listing that left a message's size out is asked for that one alone.
  std::vector<size_t> unsized;
  for (const auto& [i, headers] : otherMails) {
    if (!entries[i].size) unsized.push_back(i);
  }
  const std::vector<std::uint64_t> sizes = mailbox_.fetchSizes(unsized);
  std::map<size_t, std::uint64_t> sizeOf;
  for (size_t k = 0; k < unsized.size() && k < sizes.size(); ++k) {
    sizeOf[unsized[k]] = sizes[k];
    if (!repeated[unsized[k]]) cached.add(entries[unsized[k]].id, sizes[k], otherMails[unsized[k]]);
  }
  cached.commit();
  mailbox_.listedFromCache(&cache_);

  int mailCount = 0;
  for (size_t i = 0; i < count; ++i) {
    if (fileAt[i]) {
      files.push_back(std::move(fileAt[i]));
      continue;
    }
    const auto other = otherMails.find(i);
    if (other == otherMails.end()) continue;
    const StoredFileHeaders& mail = other->second;
    auto eml = makeMail<Eml>(shared.mailDirectory);
    eml->uidl = entries[i].id;
    eml->date = parseMailDate(mail.date);
    eml->setSubject(mail.subject);
    eml->setFrom(mail.from);
    eml->makeTempFileName();
    const auto sized = sizeOf.find(i);
    eml->size = entries[i].size ? *entries[i].size : sized != sizeOf.end() ? sized->second : 0;
    mails.push_back(std::move(eml));
    ++mailCount;
  }
  joinFileSets(files);
  const int fileCount = static_cast<int>(files.size());
  progressEnd();
  logText(LogLevel::Info, textOf(Text::FilesAndMailsFound), fileCount, mailCount);
  if (account_.FolderKey.empty()) {
    // Signed files and no key: the document lost its FolderKey (the Windows
    // program leaves it out of a plain document it writes anew). Said at
    // every listing, not only when an upload meets one of them.
    const auto signedElsewhere = static_cast<unsigned>(std::count_if(
        files.begin(), files.end(), [](const auto& file) { return file->signedByAnotherKey(); }));
    if (signedElsewhere != 0) {
      logText(LogLevel::Warning, textOf(Text::JobFolderKeyMissing), signedElsewhere);
    }
  }
  return fileCount;
}

// ---- download

// Where a fetched message goes: a stored file through the body rules into
// its local copy (or, for a part of a set, the joined file), an ordinary
// mail as it is. The disk's room is looked up before the first byte and
// while writing; a declared size must fit whole, an unknown one stops before
// the disk is full.
class FileCatalog::BodySink : public MessageSink {
 public:
  BodySink(const FileCatalog& catalog, MailBase& item) : catalog_(catalog), item_(item) {
    if (dynamic_cast<MailFile*>(&item) != nullptr) {
      const MailAccount& account = catalog.account_;
      reader_.emplace(account.PassPhrase, 64 * 1024, std::uint64_t{account.MaxDownloadMB} << 20,
                      account.FolderKey);
    }
  }

  // Opens the destination once the message is there: none by default (the
  // item's local copy is opened by the caller's begin).
  std::function<bool()> onBegin;
  // Where the decoded bytes go; null: the item's open local copy.
  std::function<bool(std::string_view)> target;
  std::uint64_t before = 0;  // bytes of the file written before this body
  std::uint64_t after = 0;   // bytes still to come after it

  bool begin() override { return !onBegin || onBegin(); }

  bool write(std::string_view piece) override {
    if (reader_) {
      deliver(reader_->feedLine(piece));
      if (writeFailed_) return false;
      // Past its bound the rest of the answer is not read at all.
      if (reader_->stopped()) throw DamagedMail(reader_->faultText());
      reportProgress();
    } else if (!writeFailed_) {
      // An ordinary mail is kept as it is; a failed write is noticed at the end.
      deliver(piece);
    }
    return true;
  }

  // After the whole message came: whether the file is whole (a damaged,
  // cut or empty body throws the reason).
  bool finish() {
    if (!reader_) return !writeFailed_;
    deliver(reader_->finish());
    if (writeFailed_) return false;
    reportProgress();
    if (const std::string fault = reader_->faultText(); !fault.empty()) throw DamagedMail(fault);
    sizeWarning_ = reader_->sizeWarningText();
    return true;
  }
  // After finish(): a length other than the declared one, or empty.
  const std::string& sizeWarning() const { return sizeWarning_; }

  std::uint64_t produced() const { return decoded_; }
  StoredFileHeaders headers() const { return reader_ ? reader_->headers() : StoredFileHeaders(); }

 private:
  void deliver(std::string_view bytes) {
    const int64_t declared = reader_ ? reader_->declaredSize() : -1;
    if (!room_ && (!reader_ || reader_->topEnded())) {
      room_.emplace(item_.fullPath(), declared >= 0 ? 0 : DiskRoom::defaultReserve);
    }
    if (!room_) return;
    const uint64_t total = decoded_ + bytes.size();
    const uint64_t toCome =
        (declared >= 0 && static_cast<uint64_t>(declared) > total ? declared - total : 0) + after;
    if (!room_->allows(bytes.size(), toCome)) {
      throw NoRoom(
          formatText(Text::BodyNoRoom, static_cast<unsigned long long>(room_->freeBytes() >> 20)));
    }
    if (bytes.empty()) return;
    const bool written = target ? target(bytes) : item_.writeLocal(bytes.data(), bytes.size());
    if (!written) writeFailed_ = true;
    decoded_ = total;
  }
  void reportProgress() const {
    if (catalog_.context_.observer != nullptr) {
      catalog_.context_.observer->progress(before + decoded_, item_.size);
    }
  }

  const FileCatalog& catalog_;
  MailBase& item_;
  std::optional<StoredFileBodyReader> reader_;
  std::optional<DiskRoom> room_;
  std::uint64_t decoded_ = 0;
  bool writeFailed_ = false;
  std::string sizeWarning_;
};

bool FileCatalog::download(MailBase& item) {
  if (auto* set = dynamic_cast<MailFile*>(&item); set != nullptr && !set->parts.empty()) {
    return downloadSet(*set);
  }
  logText(LogLevel::Notice, textOf(Text::DownloadingFile), item.fileName().c_str());
  BodySink sink(*this, item);
  bool opened = false;
  sink.onBegin = [&] {
    if (!item.openLocal(true)) return false;
    opened = true;
    item.setState(MailState::Downloading);
    return true;
  };
  bool result = false;
  try {
    result = mailbox_.fetchMessage(item.uidl, sink) && sink.finish();
  } catch (...) {
    if (opened) {
      // A broken or refused transfer leaves no half file behind.
      item.deleteLocal();
      item.setState(MailState::DownloadFailed);
    }
    throw;
  }
  // A message that is gone, or a local copy that cannot be made: nothing
  // was asked for.
  if (!opened) return false;
  item.closeLocal();
  if (!result) item.deleteLocal();
  auto* file = dynamic_cast<MailFile*>(&item);
  if (file != nullptr) {
    // The Windows reader keeps such a file too: it may be the user's only copy.
    file->downloadWarning = result ? sink.sizeWarning() : std::string();
    if (!file->downloadWarning.empty()) {
      logText(LogLevel::Warning, textOf(Text::FileKeptWithWarning), file->fileName().c_str(),
              file->downloadWarning.c_str());
    }
  }
  timespec written{};
  if (result && file != nullptr && instantOfLocalTime(file->lastUpdate, written)) {
    // The copy carries the file's own last-write time, as uploaded.
    const timespec times[2] = {{0, UTIME_OMIT}, written};
    utimensat(AT_FDCWD, item.fullPath().c_str(), times, 0);
  }
  item.setState(result ? MailState::Downloaded : MailState::DownloadFailed);
  logText(LogLevel::Notice, textOf(Text::FileDownloadResult), item.fileName().c_str(),
          textOf(result ? Text::DownloadSucceededWord : Text::DownloadFailedWord));
  progressEnd();
  return result;
}

bool FileCatalog::downloadSet(MailFile& file) {
  if (file.incompleteSet)
    throw DamagedMail(formatText(Text::SetIncomplete, file.fileName().c_str()));
  logText(LogLevel::Notice, textOf(Text::DownloadingFile), file.fileName().c_str());
  ReplacingFile joined;
  bool opened = false;
  Sha256 hash;
  bool result = true;
  try {
    std::uint64_t before = 0;
    for (size_t i = 0; i < file.parts.size() && result; ++i) {
      const StoredPart& part = file.parts[i];
      // Each part decodes on its own, into the one joined file.
      BodySink sink(*this, file);
      sink.before = before;
      sink.after = file.size > before + part.size ? file.size - before - part.size : 0;
      sink.onBegin = [&] {
        if (opened) return true;
        if (!joined.open(file.fullPath())) {
          logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToOpenFile),
                                 file.fullPath().c_str(), textOf(Text::OpenModeWrite));
          return false;
        }
        opened = true;
        file.setState(MailState::Downloading);
        return true;
      };
      sink.target = [&](std::string_view bytes) {
        hash.update(bytes.data(), bytes.size());
        if (writeAll(joined.fd(), bytes)) return true;
        logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToWriteFile),
                               file.fullPath().c_str());
        return false;
      };
      result = mailbox_.fetchMessage(part.uidl, sink) && sink.finish();
      if (!opened) return false;
      const auto place = fragmentOf(sink.headers());
      if (result && (!place || place->setId != file.setId || place->number != i + 1)) {
        throw DamagedMail(formatText(Text::SetIncomplete, file.fileName().c_str()));
      }
      if (result && sink.produced() != part.size) {
        throw DamagedMail(formatText(Text::PartSizeWrong, static_cast<unsigned>(i + 1),
                                     file.fileName().c_str(),
                                     static_cast<unsigned long long>(sink.produced()),
                                     static_cast<unsigned long long>(part.size)));
      }
      before += sink.produced();
    }
    if (result && hash.hexDigest() != file.wholeSha256) {
      throw DamagedMail(formatText(Text::SetDigestWrong, file.fileName().c_str()));
    }
  } catch (...) {
    joined.discard();
    if (opened) file.setState(MailState::DownloadFailed);
    throw;
  }
  timespec written{};
  const bool dated = instantOfLocalTime(file.lastUpdate, written);
  if (result && !joined.commit(ordinaryFileMode(), dated ? &written : nullptr)) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToWriteFile),
                           file.fullPath().c_str());
    result = false;
  }
  if (!result) joined.discard();
  file.setState(result ? MailState::Downloaded : MailState::DownloadFailed);
  logText(LogLevel::Notice, textOf(Text::FileDownloadResult), file.fileName().c_str(),
          textOf(result ? Text::DownloadSucceededWord : Text::DownloadFailedWord));
  progressEnd();
  return result;
}

// ---- upload

// One session a mail goes over: a transport, or a mailbox that appends.
class FileCatalog::Sender {
 public:
  Sender(MailTransport* transport, Mailbox* mailbox, SessionObserver* observer)
      : transport_(transport), mailbox_(mailbox), observer_(observer) {}
  std::uint64_t maxMailSize() {
    return transport_ != nullptr ? transport_->maxMailSize() : mailbox_->maxMailSize();
  }
  std::optional<MessageId> send(const OutgoingMail& mail) {
    if (transport_ != nullptr) {
      transport_->send(mail);
      return std::nullopt;
    }
    return mailbox_->append(mail);
  }
  bool mayHaveArrived() const {
    return transport_ != nullptr ? transport_->lastMailMayHaveArrived()
                                 : mailbox_->lastMailMayHaveArrived();
  }
  MailService& service() const {
    return transport_ != nullptr ? static_cast<MailService&>(*transport_) : *mailbox_;
  }
  SessionObserver* observer() const { return observer_; }

 private:
  MailTransport* transport_;
  Mailbox* mailbox_;
  SessionObserver* observer_;
};

OutgoingMail storedFileMail(MailFile& file, const StoredFileSettings& settings) {
  OutgoingMail mail;
  mail.size = [&file, settings] {
    file.generateMessageId(settings.userName, settings.pop3Server);
    return storedFileMailSize(file, settings);
  };
  mail.compose = [&file, settings](MailSink& sink) {
    return composeStoredFileMail(sink, file, settings);
  };
  return mail;
}

std::optional<MessageId> FileCatalog::sendOne(Sender& sender, MailFile& file) {
  logText(LogLevel::Notice, textOf(Text::UploadingFile), file.fileName().c_str());
  std::optional<MessageId> id =
      sender.send(storedFileMail(file, StoredFileSettings::fromAccount(account_)));
  logText(LogLevel::Notice, textOf(Text::UploadSuccessful), file.fileName().c_str());
  if (sender.observer() != nullptr) sender.observer()->progressEnd();
  return id;
}

std::optional<std::uint64_t> FileCatalog::partUnit(MailFile& file, std::uint64_t limit) {
  const StoredFileSettings settings = StoredFileSettings::fromAccount(account_);
  file.generateMessageId(settings.userName, settings.pop3Server);
  const std::optional<std::uint64_t> mailSize = storedFileMailSize(file, settings);
  // The framing of the largest part mail: the longest part name, and the
  // set's own fields with every value at its longest.
  auto probe = makeMail<MailFile>(file.directory(), partName(file.fileName(), 99999, 99999));
  probe->deleteLocalOnRelease = false;
  probe->readRange(file.fullPath(), 0, 0);
  probe->messageId = file.messageId;
  probe->fragment = FragmentOf{newSetId(),
                               99999,
                               99999,
                               UINT64_MAX,
                               std::string(64, 'f'),
                               file.encodedFileName(),
                               formatMailDate(currentLocalTime())};
  StoredFileSettings plain = settings;
  plain.compress = false;
  const std::uint64_t overhead = storedFileMailSize(*probe, plain).value_or(64 * 1024);
  const std::uint64_t fitting = partBytesWithin(limit, overhead);
  const auto unit = choosePartUnit(file.size, mailSize, limit, fitting, settings);
  if (unit && *unit == 0) {
    throw Refusal(formatText(Text::PartsLimitTooSmall, static_cast<unsigned long long>(limit)));
  }
  return unit;
}

void FileCatalog::upload(MailFile& file, PartsLeft& partsLeft) {
  Sender main(transport_, &mailbox_, context_.observer);
  // Logs in and learns the store's limit before anything is composed.
  const std::uint64_t limit = main.maxMailSize();
  if (const auto unit = partUnit(file, limit)) {
    sendParts(file, *unit, partsLeft);
  } else if (const auto id = sendOne(main, file)) {
    appended_[file.messageId] = *id;
  }
  // Its confirmation is looked for together with every other one pending.
  if (file.parts.empty()) {
    awaiting_.insert(file.messageId);
  } else {
    for (const StoredPart& part : file.parts) awaiting_.insert(part.messageId);
  }
}

namespace {

// Part mails go over this many sessions at once: against the local Postfix
// two take a set in about 0.6 of the time one does.
constexpr unsigned partConnections = 2;

}  // namespace

void FileCatalog::sendParts(MailFile& file, std::uint64_t unit, PartsLeft& partsLeft) {
  const std::string digest = localFileSha256(file);
  if (digest.empty()) {
    throw SystemError();
  }
  const auto count = static_cast<unsigned>((file.size + unit - 1) / unit);
  logText(LogLevel::Info, textOf(Text::UploadingInParts), file.fileName().c_str(), count,
          static_cast<unsigned long long>(unit));
  struct stat attributes {};
  const bool dated = ::stat(file.fullPath().c_str(), &attributes) == 0;
  const FragmentOf place{
      newSetId(),
      0,
      count,
      file.size,
      digest,
      file.encodedFileName(),
      formatMailDate(dated ? localSystemTime(attributes.st_mtim) : currentLocalTime())};

  // Each session takes the next part nobody has taken; after a failure on
  // one, the others end the part they are in and take no more.
  std::mutex mutex;
  unsigned next = 1;
  std::vector<StoredPart> sent(count);  // by part number; no Message-ID until accepted
  std::vector<std::string> uncertain;
  std::exception_ptr failure;
  bool encrypted = false;
  CryptMethod method = CryptMethod::Rc4;
  auto sendOver = [&](Sender& sender) {
    while (true) {
      unsigned number = 0;
      {
        std::lock_guard lock(mutex);
        if (failure || next > count) {
          return;
        }
        number = next++;
      }
      auto part = makeMail<MailFile>(file.directory(), partName(file.fileName(), number, count));
      part->deleteLocalOnRelease = false;  // its "local copy" is a range of the file's
      part->readRange(file.fullPath(), std::uint64_t{number - 1} * unit, unit);
      FragmentOf fragment = place;
      fragment.number = number;
      part->fragment = fragment;
      part->executable = file.executable;
      std::optional<MessageId> id;
      try {
        id = sendOne(sender, *part);
      } catch (...) {
        std::lock_guard lock(mutex);
        // A part whose end went out may be delivered although its reply
        // never came: it is looked for too.
        if (sender.mayHaveArrived()) {
          uncertain.push_back(part->messageId);
        }
        if (!failure) {
          failure = std::current_exception();
        }
        return;
      }
      std::lock_guard lock(mutex);
      if (id) appended_[part->messageId] = *id;
      sent[number - 1] = {id.value_or(MessageId()), part->messageId, part->size};
      encrypted = part->encrypted;
      method = part->cryptMethod;
    }
  };
  // The further sessions report no progress: the window shows one.
  const SessionContext quiet{context_.quitFlag, nullptr, context_.hostName};
  std::vector<std::unique_ptr<MailService>> others;
  std::vector<Sender> senders;
  for (unsigned i = 1; store_ != nullptr && i < std::min(partConnections, count); ++i) {
    if (transport_ != nullptr) {
      auto transport = store_->openTransport(account_, quiet);
      senders.emplace_back(transport.get(), nullptr, nullptr);
      others.push_back(std::move(transport));
    } else {
      auto mailbox = store_->openMailbox(account_, quiet);
      senders.emplace_back(nullptr, mailbox.get(), nullptr);
      others.push_back(std::move(mailbox));
    }
  }
  // The further sessions watch the user's cancel of the upload as well.
  Sender main(transport_, &mailbox_, context_.observer);
  for (auto& other : others) other->watchCancel(main.service().cancelFlag());
  std::vector<std::thread> helpers;
  helpers.reserve(senders.size());
  for (Sender& sender : senders) {
    helpers.emplace_back([&sendOver, &sender] {
      sendOver(sender);
      try {
        sender.service().endSession();
      } catch (...) {
        // The parts it sent are in (or looked for) already; a failed end
        // changes nothing of them.
      }
    });
  }
  sendOver(main);
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (failure) {
    for (const StoredPart& done : sent) {
      if (!done.messageId.empty()) {
        partsLeft.accepted.push_back(done.messageId);
      }
    }
    partsLeft.uncertain = std::move(uncertain);
    std::rethrow_exception(failure);
  }
  file.parts = std::move(sent);
  file.setId = place.setId;
  file.wholeSha256 = digest;
  file.incompleteSet = false;
  file.messageId = file.parts.front().messageId;
  file.encrypted = encrypted;
  file.cryptMethod = method;
}

// ---- confirmation

std::map<std::string, FileCatalog::Arrival> FileCatalog::lookUp(
    const std::set<std::string>& messageIds) {
  std::map<std::string, Arrival> found;
  const MailboxListing listing = mailbox_.listIds();
  lookedUpTotal_.reset();
  cache_.use(account_.headerCacheFile,
             HeaderCache::accountKey(account_.POP3Server, account_.POP3Port, account_.UserName));
  const auto& entries = listing.entries;
  // What an earlier look read of a mail that is gone is of no more use.
  std::map<MessageId, StoredFileHeaders> stillThere;
  for (const MailboxEntry& entry : entries) {
    if (auto read = confirmationHeaders_.extract(entry.id)) stillThere.insert(std::move(read));
  }
  confirmationHeaders_ = std::move(stillThere);
  auto take = [&](size_t i, const StoredFileHeaders& headers) {
    if (headers.isStoredFile && messageIds.count(headers.messageId) != 0) {
      found.emplace(headers.messageId, Arrival{entries[i].id, headers});
    }
  };
  // The headers the listing's cache or an earlier look has are not asked
  // again; the others (in the main the mails that came since) are read
  // newest first, in pipelined batches that grow until every mail is found.
  std::vector<size_t> unknown;
  for (size_t i = entries.size(); i-- > 0 && found.size() < messageIds.size();) {
    if (const auto read = confirmationHeaders_.find(entries[i].id);
        read != confirmationHeaders_.end()) {
      take(i, read->second);
    } else if (const auto cached = cache_.headersOf(entries[i].id)) {
      take(i, *cached);
    } else {
      unknown.push_back(i);
    }
  }
  size_t batch = std::max<size_t>(64, 2 * messageIds.size());
  for (size_t next = 0; next < unknown.size() && found.size() < messageIds.size();) {
    const size_t end = std::min(unknown.size(), next + batch);
    const std::vector<size_t> positions(unknown.begin() + static_cast<std::ptrdiff_t>(next),
                                        unknown.begin() + static_cast<std::ptrdiff_t>(end));
    mailbox_.fetchHeaders(positions, [&](size_t k, StoredFileHeaders read) {
      take(positions[k], read);
      confirmationHeaders_.insert_or_assign(entries[positions[k]].id, std::move(read));
    });
    next = end;
    batch *= 4;
  }
  return found;
}

std::map<std::string, MessageId> FileCatalog::findMessageIds(
    const std::set<std::string>& messageIds) {
  std::map<std::string, MessageId> found;
  std::set<std::string> left;
  for (const std::string& messageId : messageIds) {
    if (const auto named = appended_.find(messageId); named != appended_.end()) {
      found.emplace(messageId, named->second);
    } else {
      left.insert(messageId);
    }
  }
  if (left.empty()) return found;
  for (auto& [messageId, arrival] : lookUp(left)) found.emplace(messageId, arrival.id);
  return found;
}

bool FileCatalog::confirmUpload(MailFile& file, std::uint64_t& totalBytes) {
  logText(LogLevel::Notice, textOf(Text::ConfirmingUploadOf), file.fileName().c_str());
  logMessage(LogLevel::Debug, "( Message-ID : %s )", file.messageId.c_str());
  std::set<std::string> wanted;
  if (file.parts.empty()) {
    wanted.insert(file.messageId);
  } else {
    for (const StoredPart& part : file.parts) wanted.insert(part.messageId);
  }
  if (file.parts.empty()) {
    if (const auto named = appended_.find(file.messageId); named != appended_.end()) {
      // The append named the message: only its headers are read.
      const MailboxListing listing = mailbox_.listIds();
      for (size_t i = 0; i < listing.entries.size(); ++i) {
        if (listing.entries[i].id != named->second) continue;
        mailbox_.fetchHeaders({i}, [&](size_t, StoredFileHeaders read) {
          if (read.isStoredFile && read.messageId == file.messageId) {
            arrived_.insert_or_assign(file.messageId, Arrival{named->second, std::move(read)});
          }
        });
      }
      lookedUp_.insert(file.messageId);
    }
  }
  // One look a pass finds every upload waiting for its confirmation: the
  // session shows the mailbox as it was at its login, so a second look on
  // it would find no more. An upload the pass's look did not ask for (sent
  // by an earlier process) makes another.
  if (!std::includes(lookedUp_.begin(), lookedUp_.end(), wanted.begin(), wanted.end())) {
    std::set<std::string> asked = awaiting_;
    asked.insert(wanted.begin(), wanted.end());
    for (const std::string& done : lookedUp_) asked.erase(done);
    auto found = lookUp(asked);
    for (auto& [messageId, arrival] : found) arrived_.insert_or_assign(messageId, arrival);
    lookedUp_.insert(asked.begin(), asked.end());
  }
  std::vector<const Arrival*> arrivals;
  for (const std::string& messageId : wanted) {
    const auto arrival = arrived_.find(messageId);
    if (arrival == arrived_.end()) return false;
    arrivals.push_back(&arrival->second);
  }
  for (const std::string& messageId : wanted) awaiting_.erase(messageId);
  // Asked once a pass, when the first upload is confirmed.
  if (!lookedUpTotal_) lookedUpTotal_ = mailbox_.totalBytes();
  totalBytes = *lookedUpTotal_;
  if (!file.parts.empty()) {
    for (StoredPart& part : file.parts) part.uidl = arrived_.at(part.messageId).id;
    file.uidl = file.parts.front().uidl;
    logText(LogLevel::Info, textOf(Text::UploadOfConfirmed), file.fileName().c_str());
    return true;
  }
  const Arrival& arrival = *arrivals.front();
  const StoredFileHeaders& headers = arrival.headers;
  file.uidl = arrival.id;
  file.date = parseMailDate(headers.date);
  file.lastUpdate = parseMailDate(headers.lastUpdate);
  file.encrypted = headers.encrypted;
  file.cryptMethod = cryptMethodOfField(headers.crypt);
  file.origin = storedFileOrigin(headers, account_.FolderKey, account_.RequireSigned);
  file.signedFile = !headers.tag.empty();
  logText(LogLevel::Info, textOf(Text::UploadOfConfirmed), file.fileName().c_str());
  return true;
}

void FileCatalog::stopAwaiting(const MailFile& file) {
  awaiting_.erase(file.messageId);
  for (const StoredPart& part : file.parts) awaiting_.erase(part.messageId);
}

// ---- removal

std::uint64_t FileCatalog::remove(const std::vector<MessageId>& ids) {
  for (const MessageId& id : ids) confirmationHeaders_.erase(id);
  for (const MessageId& id : ids) {
    logText(LogLevel::Notice, textOf(Text::DeletingFileFromServer));
    logMessage(LogLevel::Debug, "( UIDL : %s )", id.c_str());
  }
  try {
    lookedUpTotal_ = mailbox_.remove(ids);
    return *lookedUpTotal_;
  } catch (const MailNotAsListed&) {
    // The server contradicted the cache: it is no longer believed at all.
    cache_.discard();
    throw;
  }
}

std::uint64_t FileCatalog::removeFile(const MailBase& item) { return remove(storedUidls(item)); }

}  // namespace qb
