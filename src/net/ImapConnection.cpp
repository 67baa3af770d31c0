#include "net/ImapConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "mail/Converter.h"
#include "net/Digest.h"
#include "net/Errors.h"
#include "net/HeaderCache.h"

namespace qb {
namespace {

constexpr std::uint16_t imapPort = 143;
constexpr std::uint16_t imapsPort = 993;
// The listing cache's entry that holds the mailbox's HIGHESTMODSEQ; no
// message id looks like it.
constexpr const char* modseqEntry = "HIGHESTMODSEQ";
// UID sets are sent in pieces that keep a command line short.
constexpr std::size_t maxSetLength = 900;

// The fields the listing reads of each message (StoredFileHeaderReader).
constexpr const char* listedFields =
    "FROM SUBJECT DATE MESSAGE-ID CONTENT-TYPE X-QB-FILENAME X-QB-FILESIZE X-QB-LASTUPDATE "
    "X-QB-CRYPT X-QB-CONTENT-DIGEST X-QB-TAG X-QB-FRAGMENT X-QB-FRAGMENT-FILENAME "
    "X-QB-FRAGMENT-LASTUPDATE";

std::uint16_t portOf(const ImapSettings& settings) {
  if (settings.port != 0) return settings.port;
  return settings.tls == ImapTls::Implicit ? imapsPort : imapPort;
}

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool takeNumber(std::string_view text, std::uint32_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && end != text.data();
}

// A sequence set of UIDs ("1:3,7", "*" as the largest) as ranges; false
// when it does not parse.
bool parseUidSet(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    const size_t colon = part.find(':');
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    auto number = [](std::string_view word, std::uint32_t& value) {
      if (word == "*") {
        value = UINT32_MAX;
        return true;
      }
      return takeNumber(word, value);
    };
    if (!number(part.substr(0, colon), low)) return false;
    high = low;
    if (colon != std::string_view::npos && !number(part.substr(colon + 1), high)) return false;
    if (low > high) std::swap(low, high);
    out.emplace_back(low, high);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return true;
}

bool inRanges(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
              std::uint32_t uid) {
  return std::any_of(ranges.begin(), ranges.end(), [uid](const auto& range) {
    return uid >= range.first && uid <= range.second;
  });
}

// The entries of a listing by UID, in UID order.
template <typename Entry>
std::vector<Entry> valuesOf(std::map<std::uint32_t, Entry> byUid) {
  std::vector<Entry> entries;
  entries.reserve(byUid.size());
  for (auto& [uid, entry] : byUid) entries.push_back(std::move(entry));
  return entries;
}

StoredFileHeaders parseHeaderBlock(std::string_view block) {
  StoredFileHeaderReader reader;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end == std::string_view::npos ? end : end + 1);
    if (!reader.feedLine(line)) break;
    block.remove_prefix(line.size());
  }
  return reader.headers();
}

// Takes a composed mail, counting its bytes (never passing `limit`) and
// keeping the top header's Message-ID.
class CountingSink : public MailSink {
 public:
  CountingSink(std::function<void(std::string_view)> out, std::uint64_t limit)
      : out_(std::move(out)), limit_(limit) {}
  void write(std::string_view bytes) override {
    if (bytes.size() > limit_ - count) {
      throw Refusal(formatText(Text::ImapAppendSizeWrong,
                               static_cast<unsigned long long>(count) + bytes.size(),
                               static_cast<unsigned long long>(limit_)));
    }
    count += bytes.size();
    if (!headerDone_) scanHeader(bytes);
    out_(bytes);
  }
  std::uint64_t count = 0;
  std::string messageId;

 private:
  void scanHeader(std::string_view bytes) {
    for (const char c : bytes) {
      if (c != '\n') {
        if (line_.size() < 1024) line_ += c;
        continue;
      }
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (line_.empty()) {
        headerDone_ = true;
        return;
      }
      std::string name;
      std::string value;
      if (splitHeaderLine(line_, name, value) && equalsNoCase(name, "Message-ID")) {
        messageId = value;
      }
      line_.clear();
    }
  }
  std::function<void(std::string_view)> out_;
  std::uint64_t limit_;
  std::string line_;
  bool headerDone_ = false;
};

}  // namespace

ImapConnection::ImapConnection(ImapSettings settings, const std::atomic<bool>* quitFlag,
                               SessionObserver* observer)
    : SocketUtil(timing().pop3TimeoutTicks, quitFlag, observer),
      settings_(std::move(settings)),
      parser_([this](std::string& piece, std::size_t limit) {
        // The parser's pieces come through the connection's line reader.
        int length = 0;
        const bool whole = readLine(piece_.data(), static_cast<int>(limit) + 1, length);
        piece.assign(piece_.data(), static_cast<size_t>(length));
        return whole;
      }),
      piece_(ImapParser::pieceSize + 1) {}

ImapConnection::~ImapConnection() = default;

std::string ImapConnection::makeId(std::uint32_t validity, std::uint32_t uid) {
  return std::to_string(validity) + '/' + std::to_string(uid);
}

bool ImapConnection::parseId(const std::string& id, std::uint32_t& validity, std::uint32_t& uid) {
  const size_t slash = id.find('/');
  if (slash == std::string::npos) return false;
  return takeNumber(std::string_view(id).substr(0, slash), validity) &&
         takeNumber(std::string_view(id).substr(slash + 1), uid) && uid != 0;
}

std::string ImapConnection::sendTagged(const std::string& command) {
  std::string tag = "A" + std::to_string(++nextTag_);
  sendCommand(tag.c_str(), command.c_str());
  return tag;
}

std::string ImapConnection::sendTaggedSecret(const std::string& command, const std::string& trace) {
  std::string tag = "A" + std::to_string(++nextTag_);
  sendSecretCommand(tag.c_str(), command, trace.c_str());
  return tag;
}

void ImapConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
    const int sent = sendData(bytes.data(), chunk);
    if (sent <= 0) throw SocketError();
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

void ImapConnection::noteUntagged(const ImapResponse& response) {
  if (response.name == "CAPABILITY") {
    capabilities_.clear();
    for (const ImapValue& value : response.data) capabilities_.insert(upper(value.text));
  } else if (response.code == "CAPABILITY") {
    takeCapabilities(response.codeText);
  } else if (response.name == "EXISTS" && response.number) {
    exists_ = *response.number;
  } else if (response.name == "EXPUNGE" && exists_ > 0) {
    --exists_;
  } else if (response.code == "UIDVALIDITY") {
    std::uint32_t validity = 0;
    if (takeNumber(response.codeText, validity)) {
      // RFC 9051 section 2.3.1.1: a new UIDVALIDITY while selected means
      // every UID known so far names nothing.
      if (selected_ && uidValidity_ != 0 && validity != uidValidity_) selected_ = false;
      uidValidity_ = validity;
    }
  } else if (response.code == "HIGHESTMODSEQ") {
    std::uint64_t modseq = 0;
    std::from_chars(response.codeText.data(), response.codeText.data() + response.codeText.size(),
                    modseq);
    noteModseq(modseq);
  } else if (response.name == "VANISHED") {
    // RFC 7162 section 3.2.10: "VANISHED (EARLIER) uids" or "VANISHED uids".
    const size_t before = vanished_.size();
    if (!response.data.empty() && !parseUidSet(response.data.back().text, vanished_)) {
      throw InvalidFormat(response.line);
    }
    if (response.data.size() == 1) {
      // Without EARLIER: messages expunged now, as EXPUNGE would say.
      for (size_t i = before; i < vanished_.size(); ++i) {
        const std::uint64_t count = std::uint64_t{vanished_[i].second} - vanished_[i].first + 1;
        exists_ = exists_ > count ? exists_ - count : 0;
      }
    }
  } else if (response.name == "FETCH" && !response.data.empty() &&
             response.data[0].kind == ImapValue::Kind::List) {
    const auto& items = response.data[0].items;
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      if (items[i].isAtom("UID")) {
        if (const auto uid = items[i + 1].number();
            uid && *uid <= UINT32_MAX && changed_.size() < maxListing) {
          changed_.insert(static_cast<std::uint32_t>(*uid));
        }
      } else if (items[i].isAtom("MODSEQ") && items[i + 1].kind == ImapValue::Kind::List &&
                 !items[i + 1].items.empty()) {
        if (const auto modseq = items[i + 1].items[0].number()) noteModseq(*modseq);
      }
    }
  } else if (response.isStatus("BYE")) {
    logMessage(LogLevel::Notice, "IMAP: %s", response.line.c_str());
  }
}

void ImapConnection::noteModseq(std::uint64_t modseq) {
  highestModseq_ = std::max(highestModseq_, modseq);
}

void ImapConnection::takeCapabilities(const std::string& list) {
  capabilities_.clear();
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    if (!word.empty()) capabilities_.insert(upper(word));
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
}

bool ImapConnection::hasCapability(std::string_view name) const {
  const std::string wanted = upper(name);
  if (capabilities_.count(wanted) != 0) return true;
  // "APPENDLIMIT" matches "APPENDLIMIT=n".
  const auto next = capabilities_.lower_bound(wanted + "=");
  return next != capabilities_.end() && next->rfind(wanted + "=", 0) == 0 &&
         wanted.find('=') == std::string::npos;
}

std::uint64_t ImapConnection::appendLimit() const {
  for (const std::string& name : capabilities_) {
    if (name.rfind("APPENDLIMIT=", 0) == 0) {
      std::uint64_t limit = 0;
      std::from_chars(name.data() + 12, name.data() + name.size(), limit);
      return limit;
    }
  }
  return 0;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ImapConnection::storageQuota() {
  if (!hasCapability("QUOTA")) {
    return std::nullopt;
  }
  openFolder();
  std::optional<std::pair<std::uint64_t, std::uint64_t>> storage;
  // "* QUOTA root (STORAGE used limit ...)": resources in triples, STORAGE
  // in units of 1024 octets.
  command(
      "GETQUOTAROOT " + mailbox_,
      [&](const ImapResponse& response) {
        if (response.name != "QUOTA" || response.data.size() < 2 ||
            response.data[1].kind != ImapValue::Kind::List) {
          return;
        }
        const std::vector<ImapValue>& items = response.data[1].items;
        for (std::size_t i = 0; i + 2 < items.size(); i += 3) {
          const auto used = items[i + 1].number();
          const auto limit = items[i + 2].number();
          if (items[i].isAtom("STORAGE") && used && limit && !storage) {
            storage = std::make_pair(*used * 1024, *limit * 1024);
          }
        }
      },
      true);
  return storage;
}

ImapResponse ImapConnection::finish(const std::string& tag,
                                    const std::function<void(const ImapResponse&)>& each,
                                    bool mayFail) {
  while (true) {
    ImapResponse response = parser_.read();
    if (isLevelEnabled(LogLevel::Debug2)) logMessage(LogLevel::Debug2, "%s", response.line.c_str());
    if (response.kind == ImapResponse::Kind::Tagged) {
      if (response.tag != tag) throw InvalidFormat(response.line);
      if (response.code == "CAPABILITY") takeCapabilities(response.codeText);
      if (!mayFail && !response.isStatus("OK")) throw ProtocolError(response.line);
      return response;
    }
    if (response.kind == ImapResponse::Kind::Continuation) {
      // Only APPEND and AUTHENTICATE wait for one; they read it themselves.
      throw InvalidFormat(response.line);
    }
    noteUntagged(response);
    if (each) each(response);
  }
}

void ImapConnection::awaitContinuation(const std::string& tag) {
  while (true) {
    const ImapResponse response = parser_.read();
    if (response.kind == ImapResponse::Kind::Continuation) return;
    if (response.kind == ImapResponse::Kind::Tagged) {
      if (response.tag != tag) throw InvalidFormat(response.line);
      // The server refused before the rest of the command (NO, BAD).
      throw ProtocolError(response.line);
    }
    noteUntagged(response);
  }
}

void ImapConnection::askCapabilities() {
  // RFC 9051 section 6.1.1, CAPABILITY.
  command("CAPABILITY");
}

bool ImapConnection::login() {
  capabilities_.clear();
  selected_ = false;
  trash_.reset();
  nextTag_ = 0;
  exists_ = 0;
  connectHost(settings_.server, portOf(settings_));
  try {
    greet();
  } catch (...) {
    // Whatever went wrong, the half-open session goes: nothing more is sent.
    close();
    throw;
  }
  logText(LogLevel::Info, textOf(Text::ImapLoginSuccessful));
  return true;
}

void ImapConnection::greet() {
  // A mismatch of TLS and plain text is named with the value to set.
  const TlsKey key{"IMAPTLS", imapTlsName(ImapTls::Implicit), imapTlsName(ImapTls::StartTls),
                   imapTlsName(ImapTls::None)};
  if (settings_.tls == ImapTls::Implicit) {
    // RFC 8314 section 3.3: TLS from the first byte.
    establishImplicitSsl(settings_.server, key);
  } else {
    awaitPlainGreeting(settings_.server, portOf(settings_), key);
  }
  // RFC 9051 section 7.1: the greeting is an untagged OK, PREAUTH or BYE.
  const ImapResponse greeting = parser_.read();
  if (greeting.kind != ImapResponse::Kind::Untagged ||
      !(greeting.isStatus("OK") || greeting.isStatus("PREAUTH"))) {
    close();
    if (greeting.isStatus("BYE")) throw ProtocolError(greeting.line);
    throw InvalidFormat(greeting.line);
  }
  if (greeting.code == "CAPABILITY") takeCapabilities(greeting.codeText);
  if (settings_.tls == ImapTls::StartTls) {
    if (greeting.isStatus("PREAUTH")) {
      // Already logged in on a clear connection: STARTTLS can no longer come.
      close();
      throw Refusal(textOf(Text::ImapNoStartTls));
    }
    if (capabilities_.empty()) askCapabilities();
    if (!hasCapability("STARTTLS")) {
      // No fallback: an attacker can strip the capability.
      close();
      throw Refusal(textOf(Text::ImapNoStartTls));
    }
    // RFC 9051 section 6.2.1, STARTTLS: what the server said before is
    // forgotten, capabilities included.
    command("STARTTLS");
    if (!establishSsl(settings_.server)) throw SSLError();
    capabilities_.clear();
  }
  logText(LogLevel::Notice, textOf(Text::LoggingInToImap));
  if (!greeting.isStatus("PREAUTH")) {
    if (capabilities_.empty()) askCapabilities();
    authenticate();
  }
  // RFC 9051 section 6.2.3: the capabilities may differ after the login.
  if (capabilities_.empty()) askCapabilities();
  if (!hasCapability("IMAP4REV1") && !hasCapability("IMAP4REV2")) {
    close();
    throw Refusal(textOf(Text::ImapNotImap4));
  }
}

void ImapConnection::authenticate() {
  if (!settings_.authMechanism.empty()) {
    SaslTokenLogin::Mechanism mechanism{};
    if (!SaslTokenLogin::fromName(settings_.authMechanism, mechanism)) {
      close();
      throw Refusal(formatText(Text::UnknownAuthMechanism, "IMAPAuthMechanism",
                               settings_.authMechanism.c_str()));
    }
    authenticateWithToken(mechanism);
    return;
  }
  const std::string password =
      settings_.passwordSource ? settings_.passwordSource() : settings_.password;
  ImapResponse answer;
  if (hasCapability("AUTH=PLAIN")) {
    // RFC 9051 section 6.2.2, AUTHENTICATE PLAIN (RFC 4616); with SASL-IR
    // (RFC 4959) the response goes on the command line.
    const std::string response = base64EncodeString(plainCredentials(settings_.login, password));
    std::string tag;
    if (hasCapability("SASL-IR")) {
      tag = sendTaggedSecret("AUTHENTICATE PLAIN " + response, "AUTHENTICATE PLAIN {credentials}");
    } else {
      tag = sendTagged("AUTHENTICATE PLAIN");
      try {
        awaitContinuation(tag);
      } catch (const ProtocolError& refused) {
        throw LoginError(refused);
      }
      sendCredentialLine(response);
    }
    capabilities_.clear();
    answer = finish(tag, {}, true);
  } else {
    if (hasCapability("LOGINDISABLED")) {
      close();
      throw Refusal(textOf(Text::ImapLoginDisabled));
    }
    // RFC 9051 section 6.2.3, LOGIN user password: both as quoted strings.
    const std::string user = imapQuoted(settings_.login);
    const std::string quoted = imapQuoted(password);
    if (user.empty() || quoted.empty()) {
      close();
      throw Refusal(textOf(Text::ImapLoginNeedsPlain));
    }
    const std::string tag =
        sendTaggedSecret("LOGIN " + user + " " + quoted, "LOGIN " + user + " {password}");
    capabilities_.clear();
    answer = finish(tag, {}, true);
  }
  if (!answer.isStatus("OK")) throw LoginError(ProtocolError(answer.line));
}

void ImapConnection::authenticateWithToken(SaslTokenLogin::Mechanism mechanism) {
  const std::uint16_t port = portOf(settings_);
  const std::string name =
      SaslTokenLogin(mechanism, settings_.login, settings_.server, port).name();
  if (!hasCapability("AUTH=" + name)) {
    // A token login the server does not take is no reason to send anything
    // (nor to fall back on the password).
    std::string offered;
    for (const std::string& capability : capabilities_) {
      if (capability.starts_with("AUTH="))
        offered += (offered.empty() ? "" : " ") + capability.substr(5);
    }
    close();
    throw Refusal(formatText(Text::TokenMechanismNotOffered, ("IMAP " + peer()).c_str(),
                             name.c_str(), offered.c_str()));
  }
  if (!settings_.token) {
    close();
    throw Refusal(formatText(Text::NoTokenSource, ("IMAP " + peer()).c_str()));
  }
  // RFC 9051 section 6.2.2 with RFC 7628 section 3.2: a refused token is
  // asked for again once (the command run anew, the token refreshed).
  for (int attempt = 0;; ++attempt) {
    SaslTokenLogin exchange(mechanism, settings_.login, settings_.server, port);
    const std::string response = exchange.initialResponse(settings_.token(attempt > 0, quitFlag()));
    const std::string command = "AUTHENTICATE " + name;
    std::string tag;
    if (hasCapability("SASL-IR")) {
      tag =
          sendTaggedSecret(std::string(command).append(" ").append(response), command + " {token}");
    } else {
      tag = sendTagged(command);
      try {
        awaitContinuation(tag);
      } catch (const ProtocolError& refused) {
        close();
        throw Refusal(exchange.refusalText(refused.what()));
      }
      sendCredentialLine(response);
    }
    ImapResponse answer;
    bool answered = false;
    while (true) {
      answer = parser_.read();
      if (answer.kind == ImapResponse::Kind::Continuation && !answered) {
        // The error comes as a challenge; the client's answer ends the
        // exchange with NO.
        answered = true;
        sendCredentialLine(exchange.answerChallenge(answer.text));
        continue;
      }
      if (answer.kind != ImapResponse::Kind::Untagged) break;
      noteUntagged(answer);
    }
    if (answer.kind != ImapResponse::Kind::Tagged || answer.tag != tag) {
      close();
      throw InvalidFormat(answer.line);
    }
    if (answer.code == "CAPABILITY") {
      takeCapabilities(answer.codeText);
    } else if (answer.isStatus("OK")) {
      capabilities_.clear();
    }
    if (answer.isStatus("OK")) return;
    if (attempt == 0 && answer.isStatus("NO")) continue;
    close();
    throw TokenRefused(exchange.refusalText(answer.line), answer.line);
  }
}

bool ImapConnection::logout() {
  try {
    // RFC 9051 section 6.1.3, LOGOUT: an untagged BYE, then the tagged OK.
    command("LOGOUT", {}, true);
  } catch (...) {
    close();
    selected_ = false;
    throw;
  }
  close();
  selected_ = false;
  return true;
}

void ImapConnection::openFolder() {
  ensureLoggedIn();
  if (selected_ && isOpen()) return;
  std::string name = settings_.folder.empty() ? std::string("Quillbox") : settings_.folder;
  if (name.find('/') != std::string::npos) {
    // RFC 9051 section 6.3.9: LIST "" "" names the hierarchy separator.
    std::string separator;
    command("LIST \"\" \"\"", [&](const ImapResponse& response) {
      if (response.name == "LIST" && response.data.size() >= 2 &&
          response.data[1].kind == ImapValue::Kind::String) {
        separator = response.data[1].text;
      }
    });
    if (!separator.empty()) std::replace(name.begin(), name.end(), '/', separator[0]);
  }
  mailbox_ = imapQuoted(imapMailboxUtf7(name));
  if (mailbox_.empty()) throw Refusal(textOf(Text::ImapFolderNameInvalid));
  loadKnown();
  uidValidity_ = 0;
  exists_ = 0;
  highestModseq_ = 0;
  resynced_ = false;
  vanished_.clear();
  changed_.clear();
  // RFC 9051 section 6.3.2, SELECT. With a listing known: RFC 7162 section
  // 3.2.5, SELECT (QRESYNC (uidvalidity modseq)) after ENABLE QRESYNC
  // (section 3.2.3), both in one write; the server answers with what
  // changed. Else (CONDSTORE) so that HIGHESTMODSEQ comes with it.
  ImapResponse selected;
  if (hasCapability("QRESYNC") && knownValidity_ != 0 && knownModseq_ != 0) {
    const std::string enable = "A" + std::to_string(++nextTag_);
    queueCommand(enable.c_str(), "ENABLE QRESYNC");
    const std::string select = "A" + std::to_string(++nextTag_);
    queueCommand(select.c_str(),
                 ("SELECT " + mailbox_ + " (QRESYNC (" + std::to_string(knownValidity_) + ' ' +
                  std::to_string(knownModseq_) + "))")
                     .c_str());
    flushCommands();
    finish(enable, {}, true);
    selected = finish(select, {}, true);
    resynced_ = selected.isStatus("OK") && uidValidity_ == knownValidity_;
    if (selected.isStatus("BAD")) {
      // A server that names QRESYNC and refuses it still selects plainly.
      selected = command("SELECT " + mailbox_, {}, true);
    }
  } else {
    selected = command("SELECT " + mailbox_ + (hasCapability("CONDSTORE") ? " (CONDSTORE)" : ""),
                       {}, true);
  }
  if (selected.isStatus("NO")) {
    // Section 6.3.4, CREATE: a folder that is not there is made, then selected.
    logText(LogLevel::Notice, textOf(Text::ImapCreatingFolder), name.c_str());
    const ImapResponse created = command("CREATE " + mailbox_, {}, true);
    if (!created.isStatus("OK") && created.code != "ALREADYEXISTS") {
      throw ProtocolError(created.line);
    }
    known_.clear();
    knownValidity_ = 0;
    selected = command("SELECT " + mailbox_, {}, true);
  }
  if (!selected.isStatus("OK")) throw ProtocolError(selected.line);
  if (uidValidity_ == 0) {
    // Without UIDVALIDITY no UID can be trusted across sessions.
    throw InvalidFormat(selected.line);
  }
  if (uidValidity_ != knownValidity_) {
    // RFC 9051 section 2.3.1.1: every UID known before names nothing now.
    known_.clear();
    knownValidity_ = uidValidity_;
    knownModseq_ = 0;
  }
  selected_ = true;
}

std::string ImapConnection::cacheKey() const {
  // Not the port: the same mailbox is served with and without TLS.
  return HeaderCache::accountKey(settings_.server, 0, settings_.login + '\n' + settings_.folder);
}

void ImapConnection::loadKnown() {
  if (settings_.cacheFile.empty() || knownValidity_ != 0) return;
  HeaderCache cache;
  cache.use(settings_.cacheFile, cacheKey());
  for (const auto& [key, headers] : cache.entries()) {
    // The mailbox's HIGHESTMODSEQ is kept as an entry of its own name.
    if (key.first == modseqEntry) {
      knownModseq_ = key.second;
      continue;
    }
    Entry entry;
    std::uint32_t validity = 0;
    if (!parseId(key.first, validity, entry.uid)) continue;
    if (knownValidity_ == 0) knownValidity_ = validity;
    if (validity != knownValidity_) continue;
    entry.id = key.first;
    entry.size = key.second;
    entry.headers = headers;
    known_.emplace(entry.uid, std::move(entry));
  }
  if (knownModseq_ == 0) {
    known_.clear();
    knownValidity_ = 0;
  }
}

void ImapConnection::saveKnown() {
  if (settings_.cacheFile.empty()) return;
  HeaderCache cache;
  cache.use(settings_.cacheFile, cacheKey());
  HeaderCache::Entries entries;
  if (knownModseq_ != 0) {
    for (const auto& [uid, entry] : known_)
      entries.emplace(HeaderCache::Key(entry.id, entry.size), entry.headers);
    entries.emplace(HeaderCache::Key(modseqEntry, knownModseq_), StoredFileHeaders());
  }
  cache.replace(entries);
}

bool ImapConnection::readFetch(const ImapResponse& response, Entry& entry) {
  if (response.name != "FETCH" || response.data.empty() ||
      response.data[0].kind != ImapValue::Kind::List) {
    return false;
  }
  const auto& items = response.data[0].items;
  bool headers = false;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const ImapValue& key = items[i];
    const ImapValue& value = items[i + 1];
    if (key.isAtom("UID")) {
      const auto uid = value.number();
      if (!uid || *uid == 0 || *uid > UINT32_MAX) throw InvalidFormat(response.line);
      entry.uid = static_cast<std::uint32_t>(*uid);
    } else if (key.isAtom("RFC822.SIZE")) {
      const auto size = value.number();
      if (!size) throw InvalidFormat(response.line);
      entry.size = *size;
    } else if (key.kind == ImapValue::Kind::Atom &&
               upper(key.text).rfind("BODY[HEADER.FIELDS", 0) == 0) {
      entry.headers = parseHeaderBlock(value.text);
      headers = true;
    }
  }
  return entry.uid != 0 && headers;
}

std::vector<ImapConnection::Entry> ImapConnection::list() {
  openFolder();
  logText(LogLevel::Notice, textOf(Text::ReceivingFileList));
  std::vector<Entry> entries;
  const std::uint64_t modseqBefore = highestModseq_;
  if (resynced_) {
    entries = resyncedListing();
    lastListingKind_ = "qresync";
  } else if (hasCapability("CONDSTORE") && knownModseq_ != 0 && highestModseq_ != 0) {
    entries = changedSince();
    lastListingKind_ = "condstore";
  } else {
    entries = fullListing();
    lastListingKind_ = "full";
  }
  resynced_ = false;
  vanished_.clear();
  changed_.clear();
  if (entries.size() < exists_ && !entries.empty() && lastListingKind_[0] != 'f') {
    // Messages the server announced only at the end of the commands (EXISTS):
    // the ones above the highest UID known.
    const std::uint32_t above = entries.back().uid;
    command(std::string("UID FETCH ") + std::to_string(above + 1) +
                ":* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" + listedFields + ")])",
            [&](const ImapResponse& response) {
              Entry entry;
              if (!readFetch(response, entry) || entry.uid <= above) return;
              entry.id = makeId(uidValidity_, entry.uid);
              entries.push_back(std::move(entry));
            });
  }
  if (entries.size() != exists_) {
    // What changed did not add up to what the mailbox holds: ask for all.
    entries = fullListing();
    lastListingKind_ = "full";
  }
  known_.clear();
  for (const Entry& entry : entries) known_.emplace(entry.uid, entry);
  knownValidity_ = uidValidity_;
  knownModseq_ = modseqBefore;
  saveKnown();
  return entries;
}

std::vector<ImapConnection::Entry> ImapConnection::fullListing() {
  std::vector<Entry> entries;
  if (exists_ == 0) return entries;
  // RFC 9051 section 6.4.9 (UID FETCH) with section 6.4.5's items: every
  // message's UID, size and the listing's header fields in one command;
  // BODY.PEEK leaves \Seen alone.
  command(std::string("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (") + listedFields +
              ")])",
          [&](const ImapResponse& response) {
            Entry entry;
            if (!readFetch(response, entry)) return;
            if (entries.size() >= maxListing) {
              throw Refusal(formatText(Text::ImapListingTooLong, static_cast<int>(maxListing)));
            }
            entry.id = makeId(uidValidity_, entry.uid);
            entries.push_back(std::move(entry));
          });
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
  // A message the server reported twice is kept once.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.uid == b.uid; }),
                entries.end());
  return entries;
}

void ImapConnection::fetchNew(const std::vector<std::uint32_t>& uids,
                              std::map<std::uint32_t, Entry>& into) {
  for (size_t begin = 0; begin < uids.size();) {
    std::vector<std::uint32_t> piece;
    while (begin < uids.size() && piece.size() < 200) piece.push_back(uids[begin++]);
    // RFC 9051 section 6.4.9, UID FETCH of the new messages only.
    command(std::string("UID FETCH ") + imapSequenceSet(piece) +
                " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" + listedFields + ")])",
            [&](const ImapResponse& response) {
              Entry entry;
              if (!readFetch(response, entry)) return;
              entry.id = makeId(uidValidity_, entry.uid);
              into[entry.uid] = std::move(entry);
            });
  }
}

std::vector<ImapConnection::Entry> ImapConnection::resyncedListing() {
  // The SELECT reported what vanished (VANISHED (EARLIER)) and what changed
  // or came (FETCH); only the new ones' headers are asked for.
  std::map<std::uint32_t, Entry> now;
  for (const auto& [uid, entry] : known_) {
    if (!inRanges(vanished_, uid)) now.emplace(uid, entry);
  }
  std::vector<std::uint32_t> fresh;
  for (const std::uint32_t uid : changed_) {
    if (now.count(uid) == 0) fresh.push_back(uid);
  }
  fetchNew(fresh, now);
  return valuesOf(std::move(now));
}

std::vector<ImapConnection::Entry> ImapConnection::changedSince() {
  if (exists_ == 0) return {};
  // RFC 9051 section 6.4.4, UID SEARCH ALL: the UIDs there are now; RFC
  // 7162 section 3.1.4, UID FETCH ... (CHANGEDSINCE modseq): the headers of
  // what changed or came since. Both in one write.
  std::vector<std::uint32_t> all;
  changed_.clear();
  std::map<std::uint32_t, Entry> fetched;
  const std::string search = "A" + std::to_string(++nextTag_);
  queueCommand(search.c_str(), "UID SEARCH ALL");
  const std::string fetch = "A" + std::to_string(++nextTag_);
  queueCommand(fetch.c_str(),
               (std::string("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (") +
                listedFields + ")]) (CHANGEDSINCE " + std::to_string(knownModseq_) + ")")
                   .c_str());
  flushCommands();
  finish(search, [&](const ImapResponse& response) {
    if (response.name != "SEARCH") return;
    for (const ImapValue& value : response.data) {
      if (const auto uid = value.number(); uid && *uid > 0 && *uid <= UINT32_MAX) {
        if (all.size() >= maxListing) {
          throw Refusal(formatText(Text::ImapListingTooLong, static_cast<int>(maxListing)));
        }
        all.push_back(static_cast<std::uint32_t>(*uid));
      }
    }
  });
  finish(fetch, [&](const ImapResponse& response) {
    Entry entry;
    if (!readFetch(response, entry)) return;
    entry.id = makeId(uidValidity_, entry.uid);
    fetched[entry.uid] = std::move(entry);
  });
  std::map<std::uint32_t, Entry> now;
  std::vector<std::uint32_t> missing;
  for (const std::uint32_t uid : all) {
    if (auto found = fetched.find(uid); found != fetched.end()) {
      now.emplace(uid, std::move(found->second));
    } else if (auto old = known_.find(uid); old != known_.end()) {
      now.emplace(uid, old->second);
    } else {
      missing.push_back(uid);
    }
  }
  // A message that came between the two commands is in the fetch alone.
  for (auto& [uid, entry] : fetched) {
    if (now.count(uid) == 0 && !entry.id.empty()) now.emplace(uid, std::move(entry));
  }
  fetchNew(missing, now);
  return valuesOf(std::move(now));
}

std::map<std::uint32_t, StoredFileHeaders> ImapConnection::fetchHeaders(
    const std::vector<std::uint32_t>& uids) {
  openFolder();
  std::map<std::uint32_t, StoredFileHeaders> found;
  std::vector<std::uint32_t> sorted = uids;
  std::sort(sorted.begin(), sorted.end());
  const std::string set = imapSequenceSet(sorted);
  if (set.empty()) return found;
  // RFC 9051 section 6.4.9, UID FETCH of the given set.
  command(std::string("UID FETCH ") + set + " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" +
              listedFields + ")])",
          [&](const ImapResponse& response) {
            Entry entry;
            if (readFetch(response, entry)) found[entry.uid] = std::move(entry.headers);
          });
  return found;
}

bool ImapConnection::fetchMessage(const std::string& id,
                                  const std::function<bool(std::string_view)>& sink) {
  openFolder();
  std::uint32_t validity = 0;
  std::uint32_t uid = 0;
  if (!parseId(id, validity, uid) || validity != uidValidity_) return false;
  bool got = false;
  parser_.setBodySink([&](std::string_view piece) { return sink(piece); });
  try {
    // RFC 9051 section 6.4.9, UID FETCH uid BODY.PEEK[]: the whole message
    // as one literal, streamed.
    command("UID FETCH " + std::to_string(uid) + " (UID BODY.PEEK[])",
            [&](const ImapResponse& response) {
              if (response.name != "FETCH" || response.data.empty()) return;
              const auto& items = response.data[0].items;
              bool ours = false;
              bool body = false;
              for (size_t i = 0; i + 1 < items.size(); i += 2) {
                if (items[i].isAtom("UID") && items[i + 1].number() == uid) ours = true;
                if (items[i].isAtom("BODY[]") && items[i + 1].streamed) body = true;
              }
              if (ours && body) got = true;
            });
  } catch (const ImapParser::Stopped&) {
    parser_.setBodySink({});
    close();
    selected_ = false;
    return false;
  } catch (...) {
    parser_.setBodySink({});
    throw;
  }
  parser_.setBodySink({});
  return got;
}

bool ImapConnection::append(std::uint64_t size, const std::function<bool(MailSink&)>& compose,
                            std::optional<std::string>& id) {
  id.reset();
  openFolder();
  mayHaveArrived_ = false;
  if (const std::uint64_t limit = appendLimit(); limit != 0 && size > limit) {
    throw MailTooLarge(limit, size);
  }
  // RFC 9051 section 6.3.12, APPEND mailbox (flags) literal; a non-
  // synchronising literal (RFC 7888) needs no "+" first.
  const bool nonSync = hasCapability("LITERAL+") || (hasCapability("LITERAL-") && size <= 4096);
  const std::string tag = sendTagged("APPEND " + mailbox_ + " (\\Seen) {" + std::to_string(size) +
                                     (nonSync ? "+}" : "}"));
  if (!nonSync) awaitContinuation(tag);
  CountingSink sink([this](std::string_view bytes) { sendAll(bytes); }, size < 2 ? 0 : size - 2);
  bool composed = false;
  try {
    composed = compose(sink);
  } catch (...) {
    // The literal is short: the connection cannot go on.
    close();
    selected_ = false;
    throw;
  }
  // The composed mail ends without its last line's end, which the size
  // counts (as SMTP's SIZE does) and which goes out here.
  if (!composed || sink.count + 2 != size) {
    // A literal of the wrong length would make the server read our next
    // command as mail, or take a cut mail: the connection goes instead.
    close();
    selected_ = false;
    if (!composed) return false;
    throw Refusal(formatText(Text::ImapAppendSizeWrong, static_cast<unsigned long long>(sink.count),
                             static_cast<unsigned long long>(size)));
  }
  sendAll("\r\n\r\n");
  mayHaveArrived_ = true;
  const ImapResponse done = finish(tag, {}, true);
  mayHaveArrived_ = false;
  if (!done.isStatus("OK")) {
    if (done.code == "TOOBIG") throw MailTooLarge(appendLimit(), size);
    throw ProtocolError(done.line);
  }
  // RFC 4315 section 3: [APPENDUID uidvalidity uid].
  if (done.code == "APPENDUID") {
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
    const size_t blank = done.codeText.find(' ');
    if (blank != std::string::npos &&
        takeNumber(std::string_view(done.codeText).substr(0, blank), validity) &&
        takeNumber(std::string_view(done.codeText).substr(blank + 1), uid)) {
      if (validity != uidValidity_) {
        // The folder changed under us: our UIDs are no longer good.
        selected_ = false;
        openFolder();
      }
      if (validity == uidValidity_) {
        id = makeId(validity, uid);
        return true;
      }
    }
  }
  // Without UIDPLUS: the mail is looked for once by its Message-ID.
  if (sink.messageId.empty()) return true;
  const std::vector<std::uint32_t> found = searchMessageId(sink.messageId);
  if (found.size() == 1) id = makeId(uidValidity_, found.front());
  return true;
}

bool ImapConnection::appendSpooled(const std::function<bool(MailSink&)>& compose,
                                   std::optional<std::string>& id) {
  // An unnamed file: it goes when it is closed, whatever happens.
  const char* tmp = std::getenv("TMPDIR");
  const std::string directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw SystemError();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  CountingSink spool(
      [fd](std::string_view bytes) {
        while (!bytes.empty()) {
          const ssize_t written = ::write(fd, bytes.data(), bytes.size());
          if (written <= 0) throw SystemError();
          bytes.remove_prefix(static_cast<size_t>(written));
        }
      },
      UINT64_MAX);
  if (!compose(spool)) return false;
  const std::uint64_t size = spool.count + 2;
  return append(
      size,
      [fd, size](MailSink& out) {
        std::vector<char> buffer(256 * 1024);
        std::uint64_t offset = 0;
        while (offset + 2 < size) {
          const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
          if (got <= 0) return false;
          out.write(std::string_view(buffer.data(), static_cast<size_t>(got)));
          offset += static_cast<std::uint64_t>(got);
        }
        return true;
      },
      id);
}

bool ImapConnection::idle(std::chrono::milliseconds maxWait, const std::function<bool()>& stop) {
  openFolder();
  if (!hasCapability("IDLE")) return false;
  bool changed = false;
  auto note = [&](const ImapResponse& response) {
    noteUntagged(response);
    if (response.name == "EXISTS" || response.name == "EXPUNGE" || response.name == "VANISHED" ||
        response.name == "FETCH") {
      changed = true;
    }
  };
  // RFC 9051 section 6.3.13: IDLE, "+", untagged responses until DONE.
  const std::string tag = sendTagged("IDLE");
  while (true) {
    const ImapResponse response = parser_.read();
    if (response.kind == ImapResponse::Kind::Continuation) break;
    if (response.kind == ImapResponse::Kind::Tagged) {
      if (response.tag != tag) throw InvalidFormat(response.line);
      throw ProtocolError(response.line);
    }
    note(response);
  }
  const auto end = std::chrono::steady_clock::now() + maxWait;
  while (!changed && std::chrono::steady_clock::now() < end && !(stop && stop()) &&
         !quitRequested()) {
    if (!inputPending() && !waitReady(true)) continue;
    const ImapResponse response = parser_.read();
    if (response.kind != ImapResponse::Kind::Untagged) throw InvalidFormat(response.line);
    note(response);
  }
  sendCommand("DONE");
  finish(tag, note);
  return changed;
}

std::vector<std::uint32_t> ImapConnection::searchMessageId(const std::string& messageId) {
  openFolder();
  std::vector<std::uint32_t> uids;
  const std::string quoted = imapQuoted(messageId);
  if (quoted.empty()) return uids;
  // RFC 9051 section 6.4.4, UID SEARCH HEADER field string.
  command("UID SEARCH HEADER Message-ID " + quoted, [&](const ImapResponse& response) {
    if (response.name != "SEARCH") return;
    for (const ImapValue& value : response.data) {
      if (const auto uid = value.number(); uid && *uid > 0 && *uid <= UINT32_MAX) {
        uids.push_back(static_cast<std::uint32_t>(*uid));
      }
    }
  });
  return uids;
}

std::string ImapConnection::trashMailbox() {
  if (trash_) return *trash_;
  trash_ = std::string();
  if (!hasCapability("SPECIAL-USE") && !hasCapability("X-GM-EXT-1")) return *trash_;
  // RFC 6154 section 5.3: LIST "" "*" RETURN (SPECIAL-USE) marks \Trash.
  command("LIST \"\" \"*\" RETURN (SPECIAL-USE)", [&](const ImapResponse& response) {
    if (response.name != "LIST" || response.data.size() < 3 ||
        response.data[0].kind != ImapValue::Kind::List) {
      return;
    }
    for (const ImapValue& flag : response.data[0].items) {
      if (flag.isAtom("\\Trash") && trash_->empty()) {
        const std::string quoted = imapQuoted(response.data[2].text);
        if (!quoted.empty()) trash_ = quoted;
      }
    }
  });
  return *trash_;
}

void ImapConnection::remove(const std::vector<std::string>& ids) {
  openFolder();
  std::vector<std::uint32_t> uids;
  for (const std::string& id : ids) {
    std::uint32_t validity = 0;
    std::uint32_t uid = 0;
    if (!parseId(id, validity, uid) || validity != uidValidity_) throw MailNotAsListed(id);
    uids.push_back(uid);
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.empty()) return;
  const bool gmail = hasCapability("X-GM-EXT-1");
  const bool uidplus = hasCapability("UIDPLUS") || hasCapability("IMAP4REV2");
  std::string trash;
  if (gmail || !uidplus) {
    trash = trashMailbox();
    if (trash.empty() || trash == mailbox_ || !hasCapability("MOVE")) {
      if (gmail && uidplus) {
        trash.clear();
      } else {
        throw Refusal(textOf(Text::ImapCannotDeleteSafely));
      }
    }
  }
  // Sets in pieces that keep each command line short.
  for (size_t begin = 0; begin < uids.size();) {
    std::vector<std::uint32_t> piece;
    std::string set;
    while (begin < uids.size()) {
      piece.push_back(uids[begin]);
      const std::string longer = imapSequenceSet(piece);
      if (longer.size() > maxSetLength && piece.size() > 1) {
        piece.pop_back();
        break;
      }
      set = longer;
      ++begin;
    }
    if (!trash.empty()) {
      // RFC 6851 section 3.1, UID MOVE: out of the label and into \Trash, which
      // is what frees the room on Gmail; exactly these messages.
      std::string move = "UID MOVE ";
      move.append(set).append(" ").append(trash);
      command(move);
    } else {
      // RFC 9051 section 6.4.6 (UID STORE) and 6.4.9 / RFC 4315 section 2.1
      // (UID EXPUNGE): only these messages go, not other clients' \Deleted.
      command("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)");
      command("UID EXPUNGE " + set);
    }
  }
}

}  // namespace qb
