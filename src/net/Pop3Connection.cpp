#include "net/Pop3Connection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "core/AsciiCase.h"
#include "core/DiskRoom.h"
#include "core/Logger.h"
#include "core/ReplacingFile.h"
#include "core/Sha256.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "folder/FolderDocument.h"
#include "mail/FolderSignature.h"
#include "mail/MailDate.h"
#include "net/AccountSecrets.h"
#include "net/Digest.h"
#include "net/Errors.h"
#include "net/FileSets.h"
#include "net/SessionObserver.h"

namespace qb {
namespace {

constexpr int defaultPop3Port = 110;
constexpr int defaultPop3sPort = 995;

bool isStatusOk(std::string_view line) { return line.starts_with("+OK"); }
bool isStatusErr(std::string_view line) { return line.starts_with("-ERR"); }

// RFC 1939 section 3: a multi-line answer ends with a line of one ".".
bool isTerminator(std::string_view line) {
  return line.size() > 1 && line[0] == '.' && (line[1] == '\r' || line[1] == '\n');
}

// The status text: what follows the status word, blanks skipped.
std::string_view statusText(std::string_view line) {
  line.remove_prefix(isStatusOk(line) ? 3 : 4);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return line;
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool takeNumber(std::string_view& text, uint64_t& number) {
  skipBlanks(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

Pop3Connection::Pop3Connection(MailAccount account, const std::atomic<bool>* quitFlag,
                               SessionObserver* observer)
    : SocketUtil(timing().pop3TimeoutTicks, quitFlag, observer), account_(std::move(account)) {}

Pop3Connection::~Pop3Connection() = default;

std::string Pop3Connection::readWholeLine() {
  std::string line;
  if (!readProtocolLine(line)) throw InvalidFormat(line);
  return line;
}

bool Pop3Connection::readStatus(bool raiseOnError) {
  std::string line;
  if (!readProtocolLine(line)) {
    if (raiseOnError) throw InvalidFormat(line);
    return false;
  }
  if (isStatusOk(line)) return true;
  if (!isStatusErr(line)) throw InvalidFormat(line);
  if (raiseOnError) throw ProtocolError(line);
  return false;
}

std::string Pop3Connection::readGreeting() {
  const std::string line = readWholeLine();
  if (isStatusErr(line)) throw ProtocolError(line);
  if (!isStatusOk(line)) throw InvalidFormat(line);
  // RFC 1939 section 7: the APOP time stamp is the greeting's "<...>" part.
  const std::string_view text = statusText(line);
  const size_t open = text.find('<');
  if (open == std::string_view::npos) return {};
  const size_t close = text.find('>', open);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open, close - open + 1));
}

uint64_t Pop3Connection::readNumbers() {
  const std::string line = readWholeLine();
  if (isStatusErr(line)) throw ProtocolError(line);
  if (!isStatusOk(line)) throw InvalidFormat(line);
  std::string_view text = statusText(line);
  uint64_t first = 0;
  uint64_t second = 0;
  // Both numbers are required (RFC 1939 sections 5 STAT and LIST); a size
  // that is not there is no size.
  if (!takeNumber(text, first) || text.empty() || text.front() != ' ' ||
      !takeNumber(text, second)) {
    throw InvalidFormat(line);
  }
  logMessage(LogLevel::Debug2, "First param %llu, second %llu",
             static_cast<unsigned long long>(first), static_cast<unsigned long long>(second));
  return second;
}

bool Pop3Connection::login() {
  pipelining_.reset();
  // Message numbers and the UIDL list belong to one connection: one that
  // ended with an error left them behind (with its deletions taken out).
  uidlFetched_ = false;
  if (deletionsMarked_) {
    noteDeletionsLost(textOf(Text::Pop3DeletionsLostWithConnection));
  }
  listedTotal_.reset();
  listedSizes_.clear();
  const TlsMode tls = pop3TlsMode(account_);
  const auto tokenMechanism = pop3TokenMechanism(account_);
  const int port = account_.POP3Port != 0     ? account_.POP3Port
                   : tls == TlsMode::Implicit ? defaultPop3sPort
                                              : defaultPop3Port;
  connectHost(account_.POP3Server, port);
  if (tls == TlsMode::Implicit) {
    // POP3 over TLS from the first byte (RFC 8314 section 3.3).
    establishImplicitSsl(account_.POP3Server, "Pop3Tls");
  } else {
    awaitPlainGreeting(account_.POP3Server, port, "Pop3Tls");
  }
  const std::string timeStamp = readGreeting();
  if (tls == TlsMode::StartTls) startTls();
  logText(LogLevel::Notice, textOf(Text::LoggingInToPop3));
  if (tokenMechanism) {
    authenticateWithToken(*tokenMechanism, port);
    logText(LogLevel::Info, textOf(Text::Pop3LoginSuccessful));
    return true;
  }

  if (account_.APOP && timeStamp.empty() && !account_.APOPFallback) {
    // Anyone on the path can strip the time stamp from the greeting; falling
    // back on our own would hand them the password.
    close();
    throw Refusal(textOf(Text::ApopNoTimeStamp));
  }
  if (account_.APOP && !timeStamp.empty()) {
    // RFC 1939 section 7, APOP name digest. A refusal is final: no fall-back
    // to a password in clear text.
    const std::string argument = apopDigest(timeStamp, pop3Password(account_), account_.UserName);
    sendSecretCommand("APOP", argument, (account_.UserName + " {digest}").c_str());
    readStatus(true);
  } else {
    if (account_.APOP) logText(LogLevel::Notice, textOf(Text::ApopCannotBeUsed));
    // RFC 1939 section 7, USER name and PASS string.
    sendCommand("USER", account_.UserName.c_str());
    readStatus(true);
    sendSecretCommand("PASS", pop3Password(account_), "{password}");
    try {
      readStatus(true);
    } catch (const LoginError&) {
      throw;
    } catch (const ProtocolError& refused) {
      throw LoginError(refused);
    }
  }
  logText(LogLevel::Info, textOf(Text::Pop3LoginSuccessful));
  return true;
}

void Pop3Connection::startTls() {
  // RFC 2595 section 4: STLS, +OK, then the handshake. A server that
  // refuses (or an attacker who took STLS out) gets nothing in clear text.
  sendCommand("STLS");
  if (!readStatus(false)) {
    logText(LogLevel::Notice, textOf(Text::Pop3NoStls));
    close();
    throw SSLError(textOf(Text::Pop3NoStls));
  }
  if (!establishSsl(account_.POP3Server)) throw SSLError();
}

void Pop3Connection::authenticateWithToken(SaslTokenLogin::Mechanism mechanism, int port) {
  // RFC 5034 section 4: AUTH mechanism [initial-response]; a line past 255
  // octets sends the response after the server's empty "+ " instead.
  // A refused token is asked for again once (the command run anew, the
  // token refreshed).
  constexpr size_t maxAuthLine = 255;
  for (int attempt = 0;; ++attempt) {
    SaslTokenLogin exchange(mechanism, account_.UserName, account_.POP3Server, port);
    const std::string response =
        exchange.initialResponse(accessToken(account_, attempt > 0, quitFlag()));
    const std::string name = exchange.name();
    if (name.size() + response.size() + 7 <= maxAuthLine) {
      sendSecretCommand("AUTH", std::string(name).append(" ").append(response),
                        (name + " {token}").c_str());
    } else {
      sendCommand("AUTH", name.c_str());
      const std::string ready = readWholeLine();
      if (!ready.starts_with("+")) {
        close();
        throw Refusal(exchange.refusalText(ready));
      }
      sendCredentialLine(response);
    }
    std::string line = readWholeLine();
    if (line.starts_with("+ ") || line.starts_with("+\r") || line == "+\n") {
      // RFC 7628 section 3.2.2: the error comes as a challenge; the client's
      // answer ends the exchange with -ERR.
      const std::string challenge = line.size() > 2 ? line.substr(2) : std::string();
      sendCredentialLine(exchange.answerChallenge(challenge));
      line = readWholeLine();
    }
    if (isStatusOk(line)) return;
    if (!isStatusErr(line)) throw InvalidFormat(line);
    if (attempt == 0) continue;
    close();
    throw Refusal(exchange.refusalText(line));
  }
}

bool Pop3Connection::logout() {
  auto forget = [this] {
    close();
    uidlMap_.clear();
    uidlList_.clear();
    duplicateUidls_.clear();
    uidlFetched_ = false;
    listedTotal_.reset();
    listedSizes_.clear();
  };
  std::string line;
  try {
    // RFC 1939 section 6, QUIT: the server removes the deleted messages now,
    // and says -ERR when it could not.
    sendCommand("QUIT");
    if (!readProtocolLine(line)) throw InvalidFormat(line);
  } catch (...) {
    forget();
    if (deletionsMarked_) noteDeletionsLost(textOf(Text::Pop3DeletionsLostWithConnection));
    throw;
  }
  forget();
  const bool committed = isStatusOk(line);
  if (deletionsMarked_) {
    if (committed) {
      deletionsMarked_ = false;
    } else {
      noteDeletionsLost(formatText(Text::Pop3QuitDidNotCommit, visibleControls(line).c_str()));
    }
  }
  if (!committed && !isStatusErr(line)) throw InvalidFormat(line);
  return true;
}

void Pop3Connection::noteDeletionsLost(const std::string& why) {
  deletionsMarked_ = false;
  logMessage(LogLevel::Error, "%s", why.c_str());
  if (lostDeletions_.empty()) lostDeletions_ = why;
}

std::string Pop3Connection::takeLostDeletions() {
  if (deletionsMarked_ && !isLoggedIn()) {
    noteDeletionsLost(textOf(Text::Pop3DeletionsLostWithConnection));
  }
  return std::exchange(lostDeletions_, {});
}

void Pop3Connection::fetchUidlList() {
  if (uidlFetched_ && isOpen()) return;
  logText(LogLevel::Notice, textOf(Text::RetrievingUidlList));
  // RFC 1939 section 7, UIDL without an argument: "n unique-id" per message.
  sendCommand("UIDL");
  readUidlReply();
}

void Pop3Connection::readUidlReply() {
  uidlMap_.clear();
  uidlList_.clear();
  duplicateUidls_.clear();
  readStatus(true);
  size_t listBytes = 0;
  while (true) {
    const std::string line = readWholeLine();
    if (isTerminator(line)) break;
    // What a server can make us hold is bounded.
    listBytes += line.size();
    if (uidlList_.size() >= maxUidlCount || listBytes > maxUidlBytes) {
      throw Refusal(formatText(Text::UidlListTooLong, static_cast<int>(maxUidlCount),
                               static_cast<int>(maxUidlBytes)));
    }
    std::string_view text = line;
    uint64_t number = 0;
    if (!takeNumber(text, number) || number > INT32_MAX || text.empty() || text.front() != ' ') {
      throw InvalidFormat(line);
    }
    skipBlanks(text);
    const size_t end = text.find_first_of(" \t\r\n");
    const std::string uidl(text.substr(0, end));
    if (uidl.empty()) throw InvalidFormat(line);
    // RFC 1939 makes a UIDL unique in the maildrop; one that is not names
    // no message for sure, so no message is acted on by it.
    if (!uidlMap_.emplace(uidl, static_cast<int>(number)).second) duplicateUidls_.insert(uidl);
    uidlList_.emplace_back(static_cast<int>(number), uidl);
  }
  uidlFetched_ = true;
}

std::map<int, uint64_t> Pop3Connection::readSizeList() {
  // RFC 1939 section 5, LIST without an argument: "n octets" per message.
  readStatus(true);
  std::map<int, uint64_t> sizes;
  while (true) {
    const std::string line = readWholeLine();
    if (isTerminator(line)) break;
    std::string_view text = line;
    uint64_t number = 0;
    uint64_t size = 0;
    if (!takeNumber(text, number) || number > INT32_MAX || text.empty() || text.front() != ' ' ||
        !takeNumber(text, size)) {
      throw InvalidFormat(line);
    }
    sizes.emplace(static_cast<int>(number), size);
  }
  return sizes;
}

bool Pop3Connection::pipelining() {
  if (!pipeliningAllowed_) return false;
  if (!pipelining_) {
    // RFC 2449 section 5: CAPA lists one capability per line; a server that
    // does not know the command answers -ERR and pipelines nothing.
    sendCommand("CAPA");
    bool offered = false;
    if (readStatus(false)) {
      while (true) {
        const std::string line = readWholeLine();
        if (isTerminator(line)) break;
        const std::string_view name = std::string_view(line).substr(0, line.find_first_of(" \r\n"));
        if (equalsNoCase(name, "PIPELINING")) offered = true;
      }
    }
    pipelining_ = offered;
  }
  return *pipelining_;
}

void Pop3Connection::exchange(const std::vector<Step>& steps) {
  // RFC 2449 section 6.6: with PIPELINING the client may send several
  // commands at once; the replies come in order. The window is refilled
  // when half of it has been answered, so that the server always has work.
  const size_t window = steps.size() > 1 && pipelining() ? pipelineWindow : 1;
  std::vector<size_t> lengths(steps.size());
  size_t sent = 0;
  size_t bytesInFlight = 0;
  for (size_t answered = 0; answered < steps.size(); ++answered) {
    if (sent < steps.size() && sent - answered <= window / 2) {
      while (sent < steps.size() && sent - answered < window &&
             (sent == answered || bytesInFlight < pipelineBytes)) {
        const Step& step = steps[sent];
        const size_t before = queuedCommandBytes();
        queueCommand(step.verb, step.argument.empty() ? nullptr : step.argument.c_str());
        lengths[sent] = queuedCommandBytes() - before;
        bytesInFlight += lengths[sent];
        ++sent;
      }
      flushCommands();
    }
    steps[answered].readReply();
    bytesInFlight -= lengths[answered];
  }
}

int Pop3Connection::findMessageNumber(const std::string& uidl) const {
  if (duplicateUidls_.count(uidl) != 0) throw AmbiguousUidl(uidl);
  const auto found = uidlMap_.find(uidl);
  if (found == uidlMap_.end()) {
    logText(LogLevel::Warning, textOf(Text::MailWithUidlNotFound), uidl.c_str());
    return -1;
  }
  return found->second;
}

StoredFileHeaders Pop3Connection::readHeaders(int number) {
  // RFC 1939 section 7, TOP msg 0: the header block and no body line.
  sendCommand("TOP", (std::to_string(number) + " 0").c_str());
  return readTopReply(number);
}

StoredFileHeaders Pop3Connection::readTopReply(int number) {
  readStatus(true);
  StoredFileHeaderReader reader;
  // A line longer than the line buffer comes in fragments: only its first
  // one is read, the rest dropped, so one stranger's mail that nobody folded
  // never stops the listing. The whole answer is bounded.
  size_t answerBytes = 0;
  bool lineStart = true;
  std::string line;
  while (true) {
    const bool whole = readProtocolLine(line);
    std::string_view text = line;
    if (lineStart) {
      if (whole && isTerminator(text)) break;
      if (!text.empty() && text.front() == '.') text.remove_prefix(1);  // RFC 1939 section 3
    }
    lineStart = whole;
    answerBytes += line.size();
    if (answerBytes > maxHeaderBlockBytes) {
      throw Refusal(
          formatText(Text::HeaderBlockTooLarge, number, static_cast<int>(maxHeaderBlockBytes)));
    }
    reader.feedLine(text);
  }
  if (reader.cutLine()) {
    logText(LogLevel::Warning, textOf(Text::HeaderLineCut), number, protocolLineSize - 1);
  }
  return reader.headers();
}

uint64_t Pop3Connection::stat() {
  // RFC 1939 section 5, STAT: "+OK count octets".
  sendCommand("STAT");
  return readNumbers();
}

bool Pop3Connection::deleteByUidl(const std::string& uidl, uint64_t& maildropSize) {
  ensureLoggedIn();
  fetchUidlList();
  logText(LogLevel::Notice, textOf(Text::DeletingFileFromServer));
  logMessage(LogLevel::Debug, "( UIDL : %s )", uidl.c_str());
  const int number = findMessageNumber(uidl);
  if (number < 0) return false;
  if (const auto cached = unconfirmed_.find(uidl); cached != unconfirmed_.end()) {
    // The mail was listed from the cache: the server has the last word on
    // what it is before it goes.
    if (readHeaders(number) != cached->second) {
      unconfirmed_.clear();
      cache_.discard();
      throw MailNotAsListed(uidl);
    }
    unconfirmed_.erase(cached);
  }
  // RFC 1939 section 5, DELE msg: marked now, removed at QUIT.
  sendCommand("DELE", std::to_string(number).c_str());
  readStatus(true);
  deletionsMarked_ = true;
  // STAT no longer counts a deleted message; the listing of this
  // connection has its size.
  const auto listed = listedSizes_.find(number);
  if (listedTotal_ && listed != listedSizes_.end() && listed->second <= *listedTotal_) {
    *listedTotal_ -= listed->second;
    listedSizes_.erase(listed);
    maildropSize = *listedTotal_;
  } else {
    maildropSize = stat();
  }
  uidlList_.erase(std::remove_if(uidlList_.begin(), uidlList_.end(),
                                 [number](const auto& entry) { return entry.first == number; }),
                  uidlList_.end());
  uidlMap_.erase(uidl);
  return true;
}

}  // namespace qb

namespace qb {

int Pop3Connection::getFileList(std::vector<MailRef<MailFile>>& files,
                                std::vector<MailRef<Eml>>& mails, uint64_t& maildropSize) {
  ensureLoggedIn();
  // UIDL, STAT and the size of every message, in one round trip when the
  // server pipelines.
  std::map<int, uint64_t> sizes;
  std::vector<Step> start;
  if (!uidlFetched_ || !isOpen()) {
    logText(LogLevel::Notice, textOf(Text::RetrievingUidlList));
    start.push_back({"UIDL", {}, [this] { readUidlReply(); }});
  }
  logText(LogLevel::Notice, textOf(Text::ReceivingFileList));
  start.push_back({"STAT", {}, [&] { maildropSize = readNumbers(); }});
  start.push_back({"LIST", {}, [&] { sizes = readSizeList(); }});
  exchange(start);

  listedTotal_ = maildropSize;
  listedSizes_ = sizes;
  cache_.use(account_.headerCacheFile,
             HeaderCache::accountKey(account_.POP3Server, account_.POP3Port, account_.UserName));
  const size_t count = uidlList_.size();
  if (count > 0) logText(LogLevel::Info, textOf(Text::ServerHasMails), static_cast<int>(count));
  std::vector<StoredFileHeaders> headers(count);
  std::vector<std::optional<uint64_t>> mailSizes(count);
  std::map<std::string, StoredFileHeaders> fromCache;
  size_t settled = 0;
  auto report = [&] {
    if (observer() != nullptr) observer()->progress(settled, count);
  };
  std::vector<Step> tops;
  for (size_t i = 0; i < count; ++i) {
    const auto& [number, uidl] = uidlList_[i];
    if (const auto size = sizes.find(number); size != sizes.end()) mailSizes[i] = size->second;
    // An entry for a UIDL the server gives twice could be either mail.
    if (mailSizes[i] && duplicateUidls_.count(uidl) == 0) {
      if (const StoredFileHeaders* known = cache_.find(uidl, *mailSizes[i])) {
        headers[i] = *known;
        fromCache.emplace(uidl, *known);
        ++settled;
        continue;
      }
    }
    tops.push_back({"TOP", std::to_string(number) + " 0", [&, i, asked = number] {
                      headers[i] = readTopReply(asked);
                      ++settled;
                      report();
                    }});
  }
  if (settled > 0) report();
  exchange(tops);
  // A server whose LIST left a message out is asked for that one alone.
  std::vector<Step> lists;
  for (size_t i = 0; i < count; ++i) {
    if (headers[i].isStoredFile || mailSizes[i]) continue;
    // RFC 1939 section 5, LIST msg: "+OK msg octets".
    lists.push_back(
        {"LIST", std::to_string(uidlList_[i].first), [&, i] { mailSizes[i] = readNumbers(); }});
  }
  exchange(lists);

  HeaderCache::Entries entries;
  for (size_t i = 0; i < count; ++i) {
    if (mailSizes[i] && duplicateUidls_.count(uidlList_[i].second) == 0) {
      entries.emplace(HeaderCache::Key(uidlList_[i].second, *mailSizes[i]), headers[i]);
    }
  }
  if (cache_.enabled()) cache_.replace(std::move(entries));
  unconfirmed_ = std::move(fromCache);

  int fileCount = 0;
  int mailCount = 0;
  for (size_t i = 0; i < count; ++i) {
    const std::string& uidl = uidlList_[i].second;
    const StoredFileHeaders& mail = headers[i];
    if (mail.isStoredFile) {
      auto file = makeMail<MailFile>(account_.fileDirectory);
      file->unsentEditsJournal = account_.unsentEditsFile;
      file->uidl = uidl;
      file->setEncodedFileName(mail.filename);
      file->size = mail.fileSize < 0 ? MailBase::unknownSize : static_cast<uint64_t>(mail.fileSize);
      file->date = parseMailDate(mail.date);
      file->lastUpdate = parseMailDate(mail.lastUpdate);
      file->encrypted = mail.encrypted;
      file->origin = storedFileOrigin(mail, account_.FolderKey, account_.RequireSigned);
      file->setFrom(mail.from);
      file->fragment = fragmentOf(mail);
      files.push_back(std::move(file));
    } else {
      auto other = makeMail<Eml>(account_.mailDirectory);
      other->uidl = uidl;
      other->date = parseMailDate(mail.date);
      other->setSubject(mail.subject);
      other->setFrom(mail.from);
      other->makeTempFileName();
      other->size = *mailSizes[i];
      mails.push_back(std::move(other));
      ++mailCount;
    }
  }
  joinFileSets(files);
  fileCount = static_cast<int>(files.size());
  if (observer() != nullptr) observer()->progressEnd();
  logText(LogLevel::Info, textOf(Text::FilesAndMailsFound), fileCount, mailCount);
  return fileCount;
}

bool Pop3Connection::download(MailBase& item) {
  if (auto* set = dynamic_cast<MailFile*>(&item); set != nullptr && !set->parts.empty()) {
    return downloadSet(*set);
  }
  ensureLoggedIn();
  fetchUidlList();
  logText(LogLevel::Notice, textOf(Text::DownloadingFile), item.fileName().c_str());
  const int number = findMessageNumber(item.uidl);
  if (number < 0) return false;
  if (!item.openLocal(true)) return false;
  // RFC 1939 section 5, RETR msg: the whole message, byte-stuffed.
  sendCommand("RETR", std::to_string(number).c_str());
  item.setState(MailState::Downloading);
  bool result = false;
  BodyTarget target;
  try {
    result = retrieveBody(item, target);
  } catch (...) {
    // A broken or refused transfer leaves no half file behind.
    item.deleteLocal();
    item.setState(MailState::DownloadFailed);
    throw;
  }
  item.closeLocal();
  if (!result) item.deleteLocal();
  auto* file = dynamic_cast<MailFile*>(&item);
  if (file != nullptr) {
    // The Windows reader keeps such a file too: it may be the user's only copy.
    file->downloadWarning = result ? target.sizeWarning : std::string();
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
  if (observer() != nullptr) observer()->progressEnd();
  return result;
}

bool Pop3Connection::downloadSet(MailFile& file) {
  if (file.incompleteSet)
    throw DamagedMail(formatText(Text::SetIncomplete, file.fileName().c_str()));
  ensureLoggedIn();
  fetchUidlList();
  logText(LogLevel::Notice, textOf(Text::DownloadingFile), file.fileName().c_str());
  std::vector<int> numbers;
  for (const StoredPart& part : file.parts) {
    numbers.push_back(findMessageNumber(part.uidl));
    if (numbers.back() < 0) return false;
  }
  ReplacingFile joined;
  if (!joined.open(file.fullPath())) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToOpenFile), file.fullPath().c_str(),
                           textOf(Text::OpenModeWrite));
    return false;
  }
  file.setState(MailState::Downloading);
  Sha256 hash;
  bool result = true;
  try {
    std::uint64_t before = 0;
    for (size_t i = 0; i < file.parts.size() && result; ++i) {
      const StoredPart& part = file.parts[i];
      // RFC 1939 section 5, RETR msg; each part decodes on its own.
      sendCommand("RETR", std::to_string(numbers[i]).c_str());
      BodyTarget target;
      target.before = before;
      target.after = file.size > before + part.size ? file.size - before - part.size : 0;
      target.write = [&](std::string_view bytes) {
        hash.update(bytes.data(), bytes.size());
        if (writeAll(joined.fd(), bytes)) return true;
        logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToWriteFile),
                               file.fullPath().c_str());
        return false;
      };
      result = retrieveBody(file, target);
      const auto place = fragmentOf(target.headers);
      if (result && (!place || place->setId != file.setId || place->number != i + 1)) {
        throw DamagedMail(formatText(Text::SetIncomplete, file.fileName().c_str()));
      }
      if (result && target.produced != part.size) {
        throw DamagedMail(formatText(Text::PartSizeWrong, static_cast<unsigned>(i + 1),
                                     file.fileName().c_str(),
                                     static_cast<unsigned long long>(target.produced),
                                     static_cast<unsigned long long>(part.size)));
      }
      before += target.produced;
    }
    if (result && hash.hexDigest() != file.wholeSha256) {
      throw DamagedMail(formatText(Text::SetDigestWrong, file.fileName().c_str()));
    }
  } catch (...) {
    joined.discard();
    file.setState(MailState::DownloadFailed);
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
  if (observer() != nullptr) observer()->progressEnd();
  return result;
}

bool Pop3Connection::retrieveBody(MailBase& item, BodyTarget& target) {
  readStatus(true);
  auto* file = dynamic_cast<MailFile*>(&item);
  std::optional<StoredFileBodyReader> reader;
  if (file != nullptr) {
    reader.emplace(account_.PassPhrase, 64 * 1024, std::uint64_t{account_.MaxDownloadMB} << 20,
                   account_.FolderKey);
  }
  // Room is looked up before the first byte and while writing; a declared
  // size must fit whole, an unknown one stops before the disk is full.
  std::optional<DiskRoom> room;
  uint64_t decoded = 0;
  bool writeFailed = false;
  auto deliver = [&](std::string_view bytes) {
    const int64_t declared = reader ? reader->declaredSize() : -1;
    if (!room && (!reader || reader->topEnded())) {
      room.emplace(item.fullPath(), declared >= 0 ? 0 : DiskRoom::defaultReserve);
    }
    if (!room) return;
    const uint64_t after = decoded + bytes.size();
    const uint64_t toCome =
        (declared >= 0 && static_cast<uint64_t>(declared) > after ? declared - after : 0) +
        target.after;
    if (!room->allows(bytes.size(), toCome)) {
      throw NoRoom(
          formatText(Text::BodyNoRoom, static_cast<unsigned long long>(room->freeBytes() >> 20)));
    }
    if (bytes.empty()) return;
    const bool written =
        target.write ? target.write(bytes) : item.writeLocal(bytes.data(), bytes.size());
    if (!written) writeFailed = true;
    decoded = after;
  };
  // A line longer than the line buffer comes in fragments: only a line's
  // first fragment can be the terminator or carry the stuffed dot.
  bool lineStart = true;
  std::string line;
  while (true) {
    const bool whole = readProtocolLine(line);
    std::string_view text = line;
    if (lineStart) {
      if (whole && isTerminator(text)) break;
      if (!text.empty() && text.front() == '.') text.remove_prefix(1);  // RFC 1939 section 3
    }
    lineStart = whole;
    if (reader) {
      deliver(reader->feedLine(text));
      if (writeFailed) return false;
      // Past its bound the rest of the answer is not read at all.
      if (reader->stopped()) throw DamagedMail(reader->faultText());
      if (observer() != nullptr) observer()->progress(target.before + decoded, item.size);
    } else if (!writeFailed) {
      // An ordinary mail is kept as it is; a failed write is noticed at the end.
      deliver(text);
    }
  }
  if (!reader) return !writeFailed;
  deliver(reader->finish());
  if (writeFailed) return false;
  target.produced = decoded;
  target.headers = reader->headers();
  if (observer() != nullptr) observer()->progress(target.before + decoded, item.size);
  // A damaged, cut or empty body is no download, and says why.
  if (const std::string fault = reader->faultText(); !fault.empty()) throw DamagedMail(fault);
  target.sizeWarning = reader->sizeWarningText();
  return true;
}

std::map<std::string, std::string> Pop3Connection::findMessageIds(
    const std::set<std::string>& messageIds) {
  ensureLoggedIn();
  fetchUidlList();
  std::map<std::string, std::string> found;
  for (auto entry = uidlList_.rbegin(); entry != uidlList_.rend(); ++entry) {
    if (found.size() == messageIds.size()) break;
    const StoredFileHeaders headers = readHeaders(entry->first);
    if (headers.isStoredFile && messageIds.count(headers.messageId) != 0) {
      found.emplace(headers.messageId, entry->second);
    }
  }
  return found;
}

bool Pop3Connection::confirmUpload(MailFile& file, uint64_t& maildropSize) {
  ensureLoggedIn();
  fetchUidlList();
  logText(LogLevel::Notice, textOf(Text::ConfirmingUploadOf), file.fileName().c_str());
  if (!file.parts.empty()) {
    std::set<std::string> wanted;
    for (const StoredPart& part : file.parts) wanted.insert(part.messageId);
    const auto found = findMessageIds(wanted);
    if (found.size() != wanted.size()) return false;
    for (StoredPart& part : file.parts) part.uidl = found.at(part.messageId);
    file.uidl = file.parts.front().uidl;
    maildropSize = stat();
    logText(LogLevel::Info, textOf(Text::UploadOfConfirmed), file.fileName().c_str());
    return true;
  }
  logMessage(LogLevel::Debug, "( Message-ID : %s )", file.messageId.c_str());
  for (auto entry = uidlList_.rbegin(); entry != uidlList_.rend(); ++entry) {
    const StoredFileHeaders headers = readHeaders(entry->first);
    if (!headers.isStoredFile || headers.messageId != file.messageId) continue;
    file.uidl = entry->second;
    file.date = parseMailDate(headers.date);
    file.lastUpdate = parseMailDate(headers.lastUpdate);
    file.encrypted = headers.encrypted;
    file.origin = storedFileOrigin(headers, account_.FolderKey, account_.RequireSigned);
    maildropSize = stat();
    logText(LogLevel::Info, textOf(Text::UploadOfConfirmed), file.fileName().c_str());
    return true;
  }
  return false;
}

}  // namespace qb
