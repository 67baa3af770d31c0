#include "net/Pop3Connection.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "net/Digest.h"
#include "net/Errors.h"

namespace qb {
namespace {

constexpr int defaultPop3Port = 110;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool isStatusOk(std::string_view line) { return startsWith(line, "+OK"); }
bool isStatusErr(std::string_view line) { return startsWith(line, "-ERR"); }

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

bool equalsIgnoringCase(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

bool splitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  if (line.front() == ' ' || line.front() == '\t') {
    skipBlanks(line);
    value = line;
    return true;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    name = line;
    return true;
  }
  std::string_view head = line.substr(0, colon);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  std::string_view tail = line.substr(colon + 1);
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  name = head;
  value = tail;
  return true;
}

Pop3Connection::Pop3Connection(const FolderDocument& account, const std::atomic<bool>* quitFlag,
                               SessionObserver* observer)
    : SocketUtil(timing().pop3TimeoutTicks, quitFlag, observer), account_(account) {}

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
  connectHost(account_.POP3Server, account_.POP3Port == 0 ? defaultPop3Port : account_.POP3Port);
  // POP3 over TLS from the first byte (RFC 8314 section 3.3).
  if (account_.POP3SSL && !establishSsl(account_.POP3Server)) throw SSLError();
  const std::string timeStamp = readGreeting();
  logText(LogLevel::Notice, textOf(Text::LoggingInToPop3));

  if (account_.APOP && !timeStamp.empty()) {
    // RFC 1939 section 7, APOP name digest. A refusal is final: no fall-back
    // to a password in clear text.
    const std::string argument = apopDigest(timeStamp, account_.Password, account_.UserName);
    sendSecretCommand("APOP", argument, (account_.UserName + " {digest}").c_str());
    readStatus(true);
  } else {
    if (account_.APOP) logText(LogLevel::Notice, textOf(Text::ApopCannotBeUsed));
    // RFC 1939 section 7, USER name and PASS string.
    sendCommand("USER", account_.UserName.c_str());
    readStatus(true);
    sendSecretCommand("PASS", account_.Password, "{password}");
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

bool Pop3Connection::logout() {
  auto forget = [this] {
    close();
    uidlMap_.clear();
    uidlList_.clear();
    uidlFetched_ = false;
  };
  try {
    // RFC 1939 section 6, QUIT: the server removes the deleted messages now.
    sendCommand("QUIT");
    readStatus(false);
  } catch (...) {
    forget();
    throw;
  }
  forget();
  return true;
}

void Pop3Connection::fetchUidlList() {
  if (uidlFetched_ && isOpen()) return;
  logText(LogLevel::Notice, textOf(Text::RetrievingUidlList));
  // RFC 1939 section 7, UIDL without an argument: "n unique-id" per message.
  sendCommand("UIDL");
  uidlMap_.clear();
  uidlList_.clear();
  readStatus(true);
  while (true) {
    const std::string line = readWholeLine();
    if (isTerminator(line)) break;
    std::string_view text = line;
    uint64_t number = 0;
    if (!takeNumber(text, number) || number > INT32_MAX || text.empty() || text.front() != ' ') {
      throw InvalidFormat(line);
    }
    skipBlanks(text);
    const size_t end = text.find_first_of(" \t\r\n");
    const std::string uidl(text.substr(0, end));
    if (uidl.empty()) throw InvalidFormat(line);
    uidlMap_.emplace(uidl, static_cast<int>(number));  // the first of two equal UIDLs wins
    uidlList_.emplace_back(static_cast<int>(number), uidl);
  }
  uidlFetched_ = true;
}

int Pop3Connection::findMessageNumber(const std::string& uidl) const {
  const auto found = uidlMap_.find(uidl);
  if (found == uidlMap_.end()) {
    logText(LogLevel::Warning, textOf(Text::MailWithUidlNotFound), uidl.c_str());
    return -1;
  }
  return found->second;
}

bool Pop3Connection::readHeaders(HeaderRecord& record) {
  record = HeaderRecord();
  readStatus(true);
  enum class Field { None, Filename, LastUpdate, Date, MessageId, Subject, From };
  Field continued = Field::None;
  bool storedFile = false;
  std::string name;
  std::string value;
  auto fieldText = [&record](Field field) -> std::string* {
    switch (field) {
      case Field::Filename:
        return &record.filename;
      case Field::LastUpdate:
        return &record.lastUpdate;
      case Field::Date:
        return &record.date;
      case Field::MessageId:
        return &record.messageId;
      case Field::Subject:
        return &record.subject;
      case Field::From:
        return &record.from;
      case Field::None:
        break;
    }
    return nullptr;
  };
  while (true) {
    std::string line = readWholeLine();
    if (isTerminator(line)) break;
    // RFC 1939 section 3: a line that begins with "." carries one more.
    std::string_view text = line;
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (!splitHeaderLine(text, name, value)) continue;
    if (name.empty()) {
      // Folded encoded words join up without a blank (RFC 2047 section 6.2).
      if (std::string* target = fieldText(continued)) *target += value;
      continue;
    }
    continued = Field::None;
    if (equalsIgnoringCase(name, "X-QB-Filename")) {
      record.filename = value;
      storedFile = true;
      continued = Field::Filename;
    } else if (equalsIgnoringCase(name, "X-QB-Filesize")) {
      std::string_view digits = value;
      uint64_t size = 0;
      record.fileSize = takeNumber(digits, size) ? static_cast<int64_t>(size) : 0;
    } else if (equalsIgnoringCase(name, "X-QB-LastUpdate")) {
      record.lastUpdate = value;
      continued = Field::LastUpdate;
    } else if (equalsIgnoringCase(name, "X-QB-Crypt")) {
      record.encrypted = value.find("RC4-56") != std::string::npos;
    } else if (equalsIgnoringCase(name, "Date")) {
      record.date = value;
      continued = Field::Date;
    } else if (equalsIgnoringCase(name, "Message-ID")) {
      record.messageId = value;
      continued = Field::MessageId;
    } else if (equalsIgnoringCase(name, "Subject")) {
      record.subject = value;
      continued = Field::Subject;
    } else if (equalsIgnoringCase(name, "From")) {
      record.from = value;
      continued = Field::From;
    }
  }
  return storedFile;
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
  // RFC 1939 section 5, DELE msg: marked now, removed at QUIT.
  sendCommand("DELE", std::to_string(number).c_str());
  readStatus(true);
  maildropSize = stat();
  uidlList_.erase(std::remove_if(uidlList_.begin(), uidlList_.end(),
                                 [number](const auto& entry) { return entry.first == number; }),
                  uidlList_.end());
  uidlMap_.erase(uidl);
  return true;
}

}  // namespace qb
