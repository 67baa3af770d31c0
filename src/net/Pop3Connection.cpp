#include "net/Pop3Connection.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "core/VisibleText.h"
#include "net/AccountSecrets.h"
#include "net/Digest.h"
#include "net/Errors.h"
#include "net/HeaderCache.h"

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
    establishImplicitSsl(account_.POP3Server, {"Pop3Tls"});
  } else {
    awaitPlainGreeting(account_.POP3Server, port, {"Pop3Tls"});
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
    // RFC 1939 section 7, USER name and PASS string. CAPA is allowed before
    // the login (RFC 2449 section 5); with PIPELINING the two go in one
    // write, and the answer to CAPA serves the whole session.
    const std::string password = pop3Password(account_);
    if (pipelining()) {
      queueCommand("USER", account_.UserName.c_str());
      sendSecretCommand("PASS", password, "{password}");
      std::string user;
      if (!readProtocolLine(user)) throw InvalidFormat(user);
      // PASS is answered too, refused or not: the answers stay in step.
      std::string pass;
      if (!readProtocolLine(pass)) throw InvalidFormat(pass);
      if (!isStatusOk(user)) {
        close();
        if (!isStatusErr(user)) throw InvalidFormat(user);
        throw ProtocolError(user);
      }
      if (!isStatusOk(pass)) {
        close();
        if (!isStatusErr(pass)) throw InvalidFormat(pass);
        throw LoginError(ProtocolError(pass));
      }
    } else {
      sendCommand("USER", account_.UserName.c_str());
      readStatus(true);
      sendSecretCommand("PASS", password, "{password}");
      try {
        readStatus(true);
      } catch (const LoginError&) {
        throw;
      } catch (const ProtocolError& refused) {
        throw LoginError(refused);
      }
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
    throw TokenRefused(exchange.refusalText(line), line);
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
    // Bytes no command asked for mean the answers are out of step: what
    // came next would be taken for QUIT's answer, and a QUIT would commit
    // deletions made on a listing that may have been shifted.
    if (inputWaiting()) answersOutOfStep("before QUIT");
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

void Pop3Connection::answersOutOfStep(const char* where) {
  const std::string why = formatText(Text::Pop3AnswersOutOfStep, where);
  if (deletionsMarked_) noteDeletionsLost(why);
  close();
  throw InvalidFormat(why);
}

void Pop3Connection::exchangeToTheEnd(std::vector<Step> steps) {
  if (steps.size() > 1 && pipelining() && !uidlList_.empty()) {
    // The last answer of a pipelined window is one whose text is known (the
    // first message's UIDL): an extra or a missing answer anywhere before it
    // shifts what is read there, and the exchange fails instead of handing
    // one message's answer to another's command.
    const auto [number, uidl] = uidlList_.front();
    steps.push_back({"UIDL", std::to_string(number), [this, number = number, uidl = uidl] {
                       const std::string line = readWholeLine();
                       std::string_view text = isStatusOk(line) ? statusText(line) : "";
                       uint64_t said = 0;
                       if (!takeNumber(text, said) || said != static_cast<uint64_t>(number)) {
                         answersOutOfStep("UIDL");
                       }
                       skipBlanks(text);
                       if (text.substr(0, text.find_first_of(" \t\r\n")) != uidl) {
                         answersOutOfStep("UIDL");
                       }
                     }});
  }
  exchange(steps);
  if (inputWaiting()) answersOutOfStep("after the last answer");
}

std::string Pop3Connection::takeLostRemovals() {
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
  confirmationStat_.reset();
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
      if (sent == answered && inputWaiting()) answersOutOfStep(steps[sent].verb);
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

StoredFileHeaders Pop3Connection::readTopReply(int number) {
  readStatus(true);
  StoredFileHeaderReader reader;
  // A line longer than the line buffer comes in fragments: only its first
  // one is read, the rest dropped, so one stranger's mail that nobody folded
  // never stops the listing. The whole answer is bounded.
  size_t answerBytes = 0;
  bool lineStart = true;
  bool blockEnded = false;
  std::string line;
  while (true) {
    const bool whole = readProtocolLine(line);
    std::string_view text = line;
    if (lineStart) {
      if (whole && isTerminator(text)) break;
      // TOP n 0 sends no body line: after the empty line that ends the
      // header block only the terminator may come. Anything else is the
      // next answer, and this one lacked its end.
      if (blockEnded) answersOutOfStep("TOP");
      if (whole && (text == "\r\n" || text == "\n")) blockEnded = true;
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

std::uint64_t Pop3Connection::remove(const std::vector<MessageId>& ids) {
  ensureLoggedIn();
  fetchUidlList();
  std::vector<std::pair<std::string, int>> targets;
  for (const MessageId& id : ids) {
    const int number = findMessageNumber(id);
    if (number >= 0) targets.emplace_back(id, number);
  }
  // The mails listed from the cache: the server has the last word on what
  // they are before they go. All are checked in one window.
  std::vector<Step> checks;
  std::map<std::string, StoredFileHeaders> fromCache;
  std::string differs;
  for (const auto& [uidl, number] : targets) {
    auto cached = unconfirmed_ != nullptr ? unconfirmed_->listedFromCache(uidl) : std::nullopt;
    if (!cached) continue;
    fromCache.insert_or_assign(uidl, std::move(*cached));
    checks.push_back({"TOP", std::to_string(number) + " 0", [&, uidl = uidl, number = number] {
                        if (readTopReply(number) != fromCache.at(uidl) && differs.empty()) {
                          differs = uidl;
                        }
                      }});
  }
  if (!checks.empty()) {
    exchangeToTheEnd(std::move(checks));
    if (!differs.empty()) {
      unconfirmed_ = nullptr;
      throw MailNotAsListed(differs);
    }
  }
  // RFC 1939 section 5, DELE msg: marked now, removed at QUIT. One window
  // for all, with STAT as the last answer of a window of several (no DELE
  // answer has its form).
  std::vector<Step> deletes;
  deletes.reserve(targets.size() + 1);
  std::vector<int> deleted;
  std::string refused;
  for (const auto& target : targets) {
    deletes.push_back({"DELE", std::to_string(target.second), [&, number = target.second] {
                         const std::string line = readWholeLine();
                         if (isStatusOk(line)) {
                           deleted.push_back(number);
                         } else if (isStatusErr(line)) {
                           if (refused.empty()) refused = line;
                         } else {
                           throw InvalidFormat(line);
                         }
                       }});
  }
  std::optional<uint64_t> total;
  if (!deletes.empty()) {
    // Counted as marked once a DELE goes out, until QUIT is answered.
    const bool markedBefore = deletionsMarked_;
    deletionsMarked_ = true;
    confirmationStat_.reset();
    if (deletes.size() > 1) deletes.push_back({"STAT", {}, [&] { total = readNumbers(); }});
    exchange(deletes);
    if (inputWaiting()) answersOutOfStep("after DELE");
    if (deleted.empty()) deletionsMarked_ = markedBefore;
    if (!refused.empty() && !deleted.empty()) {
      // The messages of one removal (a set's parts) go together or not at
      // all: without QUIT the server keeps the ones it marked.
      noteDeletionsLost(textOf(Text::Pop3DeletionsLostWithConnection));
      close();
      throw ProtocolError(refused);
    }
  }
  for (const int number : deleted) {
    // STAT no longer counts a deleted message; the listing of this
    // connection has its size.
    const auto listed = listedSizes_.find(number);
    if (listedTotal_ && listed != listedSizes_.end() && listed->second <= *listedTotal_) {
      *listedTotal_ -= listed->second;
      listedSizes_.erase(listed);
    } else {
      listedTotal_.reset();
    }
    std::erase_if(uidlList_, [number](const auto& entry) { return entry.first == number; });
    std::erase_if(uidlMap_, [number](const auto& entry) { return entry.second == number; });
  }
  if (total) listedTotal_ = total;
  if (!refused.empty()) throw ProtocolError(refused);
  if (!listedTotal_) listedTotal_ = stat();
  return *listedTotal_;
}

void Pop3Connection::listedFromCache(const HeaderCache* cache) { unconfirmed_ = cache; }

}  // namespace qb

namespace qb {

MailboxCapabilities Pop3Connection::capabilities() {
  MailboxCapabilities capabilities;
  capabilities.removalsAtCommit = true;
  capabilities.pipelining = pipeliningAllowed_ && pipelining_.value_or(false);
  return capabilities;
}

MailboxListing Pop3Connection::list() {
  ensureLoggedIn();
  // UIDL, STAT and the size of every message, in one round trip when the
  // server pipelines.
  MailboxListing listing;
  std::map<int, uint64_t> sizes;
  std::vector<Step> start;
  if (!uidlFetched_ || !isOpen()) {
    logText(LogLevel::Notice, textOf(Text::RetrievingUidlList));
    start.push_back({"UIDL", {}, [this] { readUidlReply(); }});
  }
  start.push_back({"STAT", {}, [&] { listing.totalBytes = readNumbers(); }});
  start.push_back({"LIST", {}, [&] { sizes = readSizeList(); }});
  exchange(start);
  listedTotal_ = listing.totalBytes;
  listed_ = uidlList_;
  listing.entries.reserve(listed_.size());
  for (const auto& [number, uidl] : listed_) {
    MailboxEntry entry{uidl, std::nullopt};
    if (const auto size = sizes.find(number); size != sizes.end()) entry.size = size->second;
    listing.entries.push_back(std::move(entry));
  }
  listedSizes_ = std::move(sizes);
  return listing;
}

MailboxListing Pop3Connection::listIds() {
  ensureLoggedIn();
  fetchUidlList();
  listed_ = uidlList_;
  MailboxListing listing;
  for (const auto& [number, uidl] : listed_) listing.entries.push_back({uidl, std::nullopt});
  return listing;
}

int Pop3Connection::listedNumber(std::size_t position) const { return listed_.at(position).first; }

void Pop3Connection::fetchHeaders(const std::vector<std::size_t>& positions,
                                  const std::function<void(std::size_t, StoredFileHeaders)>& each) {
  ensureLoggedIn();
  std::vector<Step> tops;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const int number = listedNumber(positions[i]);
    tops.push_back(
        {"TOP", std::to_string(number) + " 0", [&, i, number] { each(i, readTopReply(number)); }});
  }
  exchangeToTheEnd(std::move(tops));
}

std::vector<std::uint64_t> Pop3Connection::fetchSizes(const std::vector<std::size_t>& positions) {
  ensureLoggedIn();
  std::vector<std::uint64_t> sizes(positions.size());
  std::vector<Step> lists;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // RFC 1939 section 5, LIST msg: "+OK msg octets".
    lists.push_back(
        {"LIST", std::to_string(listedNumber(positions[i])), [&, i] { sizes[i] = readNumbers(); }});
  }
  exchange(lists);
  return sizes;
}

bool Pop3Connection::fetchMessage(const MessageId& id, MessageSink& sink) {
  ensureLoggedIn();
  fetchUidlList();
  const int number = findMessageNumber(id);
  if (number < 0 || !sink.begin()) return false;
  // RFC 1939 section 5, RETR msg: the whole message, byte-stuffed.
  sendCommand("RETR", std::to_string(number).c_str());
  readStatus(true);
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
    if (!sink.write(text)) {
      // The rest of the answer is not read: the connection cannot go on.
      close();
      return false;
    }
  }
  return true;
}

}  // namespace qb
