// The IMAP session of the folder's mailbox.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "folder/MailboxKind.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"
#include "net/ImapParser.h"
#include "net/Sasl.h"
#include "net/SocketUtil.h"

namespace qb {

// What an IMAP session needs of the account.
struct ImapSettings {
  std::string server;
  std::uint16_t port = 0;  // 0: 993 with implicit TLS, else 143
  ImapTls tls = ImapTls::Implicit;
  std::string login;
  std::string password;
  // Asked for the password at each login instead of `password` when set
  // (the account's password command).
  std::function<std::string()> passwordSource;
  // A token login instead of the password: "xoauth2" or "oauthbearer"
  // (AUTHENTICATE XOAUTH2 / OAUTHBEARER); empty: the password. `token`
  // gives the access token, a fresh one `afterRefusal`.
  std::string authMechanism;
  std::function<std::string(bool afterRefusal, const std::atomic<bool>* quitFlag)> token;
  // The folder's mailbox; "/" separates levels whatever the server's
  // separator. Created on first use.
  std::string folder = "Quillbox";
  // Where the last listing is kept between sessions (UIDs, sizes, headers
  // and the mailbox's HIGHESTMODSEQ), so that a re-listing asks only for
  // what changed; empty: no cache.
  std::string cacheFile;
};

// The IMAP client (RFC 9051, and RFC 3501 servers) of the mailbox that holds
// the folder. A message's id is "UIDVALIDITY/UID": an id from before a
// UIDVALIDITY change names no message, so nothing is ever done to another
// message in its place.
//
// Session states on top of the connection's:
//   Greeted    connected (TLS first with Implicit; STARTTLS done with StartTls)
//   LoggedIn   AUTHENTICATE PLAIN, XOAUTH2 or OAUTHBEARER, or LOGIN
//              accepted; capabilities known
//   Selected   the folder selected (created first when missing)
// logout (LOGOUT) or any close returns to Closed.
//
// Commands are tagged "A1", "A2", ... per connection; untagged responses are
// taken wherever they come (EXISTS, EXPUNGE, VANISHED, CAPABILITY, BYE).
class ImapConnection : public SocketUtil {
 public:
  // The most messages one listing takes in.
  static constexpr std::size_t maxListing = 500000;

  // One message of a listing.
  struct Entry {
    std::string id;  // "UIDVALIDITY/UID"
    std::uint32_t uid = 0;
    std::uint64_t size = 0;  // RFC822.SIZE
    StoredFileHeaders headers;
  };

  ImapConnection(ImapSettings settings, const std::atomic<bool>* quitFlag,
                 SessionObserver* observer);
  ~ImapConnection() override;

  bool login() override;
  bool logout() override;
  const char* protocolName() const override { return "IMAP"; }
  void setSettings(ImapSettings settings) { settings_ = std::move(settings); }
  const ImapSettings& settings() const { return settings_; }

  // Whether the server names the capability (as it did after the login, or
  // before it while not logged in); case does not matter. "AUTH=PLAIN" and
  // "APPENDLIMIT" (with or without its "=n") work too.
  bool hasCapability(std::string_view name) const;
  // APPENDLIMIT=n (RFC 7889): the largest mail the server appends; 0 when
  // it names none.
  std::uint64_t appendLimit() const;
  // The STORAGE resource of the folder's quota root (RFC 9208
  // GETQUOTAROOT), in octets: used and limit. None when the server has no
  // QUOTA or sets no storage limit for the folder.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> storageQuota();

  // Logs in when needed and selects the folder, creating it when it is not
  // there. The hierarchy separator comes from LIST "" "".
  void openFolder();
  std::uint32_t uidValidity() const { return uidValidity_; }
  // The folder's name as sent (the separator in place, modified UTF-7).
  const std::string& mailboxName() const { return mailbox_; }

  // Every message's UID, size and stored-file headers. Cold, one UID FETCH
  // of everything; with the listing cache and QRESYNC (RFC 7162), what the
  // SELECT itself reported changed; with CONDSTORE, one UID SEARCH ALL and
  // a UID FETCH CHANGEDSINCE; the headers of new messages only in either.
  std::vector<Entry> list();
  // How the last list() learnt the mailbox: "full", "qresync" or "condstore".
  const char* lastListingKind() const { return lastListingKind_; }
  // The headers of the given UIDs in one UID FETCH, by UID.
  std::map<std::uint32_t, StoredFileHeaders> fetchHeaders(const std::vector<std::uint32_t>& uids);

  // Streams the whole message (UID FETCH n BODY.PEEK[]) into `sink`, piece by
  // piece as the socket gives them (lines, or pieces of longer lines). False
  // when the message is not there, its id is from another UIDVALIDITY, or
  // the sink returned false (the connection is then closed, as the rest of
  // the answer is unread).
  bool fetchMessage(const std::string& id, const std::function<bool(std::string_view)>& sink);

  // Appends one mail. `compose` writes it without its last line's end (as
  // for SMTP, where the end-of-data line follows); `size` counts the mail
  // with that CR LF, which the session sends (storedFileMailSize). A mail
  // whose size is not known first goes through appendSpooled. False when
  // `compose` failed (the local file could not be read): the connection is
  // closed, so the cut literal never becomes a mail. `id` is the new
  // message's id: from APPENDUID (UIDPLUS), else from one UID SEARCH HEADER
  // Message-ID; none when the server shows no single such message. Refusal
  // when the mail's length is not `size`.
  bool append(std::uint64_t size, const std::function<bool(MailSink&)>& compose,
              std::optional<std::string>& id);
  // The same for a mail whose size is not known: composed once into an
  // unnamed temporary file, then sent from it with the file's size.
  bool appendSpooled(const std::function<bool(MailSink&)>& compose, std::optional<std::string>& id);
  // After a failed append: the whole mail went out and no answer came.
  bool lastMailMayHaveArrived() const { return mayHaveArrived_; }

  // Removes exactly these messages, at once: UID STORE +FLAGS.SILENT
  // (\Deleted) and UID EXPUNGE of their UIDs (UIDPLUS); on a server with
  // Gmail's extension (X-GM-EXT-1), or without UIDPLUS but with MOVE and a
  // \Trash mailbox, a move to the \Trash mailbox. Without either it
  // refuses: a plain EXPUNGE would also remove other clients' \Deleted
  // messages. An id of another UIDVALIDITY throws MailNotAsListed.
  void remove(const std::vector<std::string>& ids);

  // Waits in IDLE (RFC 9051 section 6.3.13) until the server reports a
  // change of the folder (a message came, went or changed), `maxWait` has
  // passed (the caller re-issues it well within the servers' 30-minute
  // limit) or `stop` returns true (asked once a wait tick); ends the IDLE
  // with DONE in every case. Whether a change came. False at once when the
  // server has no IDLE.
  bool idle(std::chrono::milliseconds maxWait, const std::function<bool()>& stop = {});

  // The UIDs of the folder's messages with this Message-ID (UID SEARCH).
  std::vector<std::uint32_t> searchMessageId(const std::string& messageId);

  // "UIDVALIDITY/UID" and back; false when `id` is not of that form.
  static std::string makeId(std::uint32_t validity, std::uint32_t uid);
  static bool parseId(const std::string& id, std::uint32_t& validity, std::uint32_t& uid);

 private:
  // Sends "tag command" and returns the tag.
  std::string sendTagged(const std::string& command);
  std::string sendTaggedSecret(const std::string& command, const std::string& trace);
  // Reads up to the tagged answer to `tag`: each untagged response goes to
  // the session's own bookkeeping and then to `each`. Throws ProtocolError
  // on NO and BAD unless `mayFail`.
  ImapResponse finish(const std::string& tag,
                      const std::function<void(const ImapResponse&)>& each = {},
                      bool mayFail = false);
  ImapResponse command(const std::string& text,
                       const std::function<void(const ImapResponse&)>& each = {},
                       bool mayFail = false) {
    return finish(sendTagged(text), each, mayFail);
  }
  // Reads up to the "+" that lets the rest of the command `tag` go;
  // ProtocolError when the server answers the command instead.
  void awaitContinuation(const std::string& tag);
  void noteUntagged(const ImapResponse& response);
  void takeCapabilities(const std::string& list);
  void askCapabilities();
  // Greeting, STARTTLS and authentication on the fresh connection.
  void greet();
  void authenticate();
  void authenticateWithToken(SaslTokenLogin::Mechanism mechanism);
  // The stored-file header fields of one FETCH item list, into `entry`.
  static bool readFetch(const ImapResponse& response, Entry& entry);
  std::string trashMailbox();
  void sendAll(std::string_view bytes);

  ImapSettings settings_;
  ImapParser parser_;
  std::vector<char> piece_;
  unsigned nextTag_ = 0;
  std::set<std::string> capabilities_;
  bool selected_ = false;
  std::string mailbox_;
  std::uint32_t uidValidity_ = 0;
  std::uint64_t exists_ = 0;
  std::optional<std::string> trash_;  // looked up once per connection
  bool mayHaveArrived_ = false;

  // The listing known from the cache or this session's last list(), by
  // UID, valid for knownValidity_ and complete up to knownModseq_.
  std::string cacheKey() const;
  void loadKnown();
  void saveKnown();
  std::vector<Entry> fullListing();
  std::vector<Entry> changedSince();
  std::vector<Entry> resyncedListing();
  void fetchNew(const std::vector<std::uint32_t>& uids, std::map<std::uint32_t, Entry>& into);
  void noteModseq(std::uint64_t modseq);
  std::map<std::uint32_t, Entry> known_;
  std::uint32_t knownValidity_ = 0;
  std::uint64_t knownModseq_ = 0;
  std::uint64_t highestModseq_ = 0;  // of this selection; 0: none (NOMODSEQ)
  // What SELECT (QRESYNC ...) reported: UID ranges gone, UIDs changed.
  bool resynced_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vanished_;
  std::set<std::uint32_t> changed_;
  const char* lastListingKind_ = "full";
};

}  // namespace qb
