// The mail store the jobs talk to: mailbox and transport sessions, their capabilities, the account
// that opens them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder/MailAccount.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"

namespace qb {

class HeaderCache;
class SessionObserver;

// A message's name in its mailbox, opaque to everyone but the session that
// made it: a POP3 UIDL, an IMAP "UIDVALIDITY/UID". Stable across sessions
// for as long as the message is there.
using MessageId = std::string;

// What every session of a store has: a name for error reports, the
// account's settings and an end. A session connects and logs in on its
// first call that needs the server; the login and its mechanisms are the
// session's own business.
class MailService {
 public:
  virtual ~MailService() = default;

  // "POP3", "SMTP", "IMAP": how the user's error reports name the service.
  virtual const char* protocolName() const = 0;
  // "host:port" of the last connection, empty before the first.
  virtual std::string serviceAddress() const = 0;
  // The settings of the next login (a network pass works with the account
  // as it was when the pass began).
  virtual void setAccount(MailAccount account) = 0;
  // Ends the session politely when it is up (POP3: QUIT, which commits what
  // the session removed) and closes the connection in every case. Throws the
  // network errors (net/Errors.h) when the polite end fails.
  virtual void endSession() = 0;
  // The user's cancel of the job under way (null: none): while it is
  // watched, every send and every tick of a wait throws Cancelled once it is
  // set, except where the session holds it (a mail whose end went out).
  virtual void watchCancel(const std::atomic<bool>* flag) = 0;
  virtual const std::atomic<bool>* cancelFlag() const = 0;
  // Closes the connection without a word: after an error that may have left
  // part of an answer unread. What the session removed and did not commit
  // stays on the server (see Mailbox::takeLostRemovals).
  virtual void dropConnection() = 0;
};

// Where a composed mail goes: the same sink the stored-file composer writes
// to, and how the session learns the mail's size.
struct OutgoingMail {
  // The exact size of the mail in octets, asked only by a session that can
  // tell the server beforehand (SMTP SIZE, an IMAP literal); none when it
  // cannot be known without composing.
  std::function<std::optional<std::uint64_t>()> size;
  // Composes the whole mail into the sink (CR LF lines, no dot-stuffing, no
  // end-of-data line); false when the local file could not be read. The
  // session cuts the transfer off (never ending it as a whole mail) when
  // this returns false or throws.
  std::function<bool(MailSink&)> compose;
};

// Receives one message as the server sends it, transparency (POP3's
// dot-stuffing) undone: a whole line with its line end, or a piece of a
// longer line (without LF) whose rest follows in the next calls.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Called once the message is known to be there, before it is asked for;
  // false: it is not asked for, and fetchMessage returns false.
  virtual bool begin() { return true; }
  // False stops the transfer: the session then drops the connection, since
  // the rest of the answer is unread, and fetchMessage returns false.
  // Exceptions (a Refusal of the body's rules) pass through fetchMessage
  // and leave the connection to the caller's error handling.
  virtual bool write(std::string_view piece) = 0;
};

// What a mailbox session can do beyond the common calls; the catalog in the
// jobs layer decides by these, never by the session's type.
struct MailboxCapabilities {
  // append works (else the account's transport sends the mails).
  bool append = false;
  // append tells the new message's id (IMAP UIDPLUS): an upload needs no
  // confirmation search.
  bool appendReturnsId = false;
  // What remove marks is removed only when commit is answered (POP3: QUIT);
  // a session that ends otherwise leaves it all on the server.
  bool removalsAtCommit = false;
  // Several commands go out before their answers are read (POP3
  // PIPELINING, IMAP always): batches of fetchHeaders are cheap.
  bool pipelining = false;
};

// One entry of a listing, in the server's order (oldest first).
struct MailboxEntry {
  MessageId id;
  // Octets as the server counts them; none when the listing left it out
  // (see Mailbox::fetchSizes).
  std::optional<std::uint64_t> size;
};

// The storage the account may use, where the server tells it (IMAP QUOTA).
struct MailboxQuota {
  std::uint64_t usedBytes = 0;
  std::uint64_t limitBytes = 0;
};

struct MailboxListing {
  std::vector<MailboxEntry> entries;
  std::uint64_t totalBytes = 0;       // the mailbox's size in octets
  std::optional<MailboxQuota> quota;  // none where the protocol does not tell it
};

// The mailbox side of a store: the folder's messages, read, removed and,
// where the protocol has it, appended. Every call logs in when the session
// is not up; failures are the network errors of net/Errors.h.
class Mailbox : public MailService {
 public:
  // What the session knows now; never asks the server (pipelining is known
  // once the session found out, POP3 by CAPA on its first batch).
  virtual MailboxCapabilities capabilities() = 0;

  // Every message's id and size. An id the server gives twice (which
  // names no message for sure) is listed at each place; calls by such an
  // id throw AmbiguousUidl.
  virtual MailboxListing list() = 0;
  // The same without sizes (POP3: UIDL alone), for a search by headers;
  // totalBytes stays 0.
  virtual MailboxListing listIds() = 0;
  // The mailbox's size in octets now (POP3: STAT).
  virtual std::uint64_t totalBytes() = 0;
  // The top header blocks of the entries at `positions` of this session's
  // last list() or listIds(), in that order: each is handed to `each` with its index in
  // `positions` as soon as it is read, so that the caller can report
  // progress. One batch is one pipelined exchange (POP3 TOP n 0 per
  // message) or one command (IMAP UID FETCH).
  virtual void fetchHeaders(const std::vector<std::size_t>& positions,
                            const std::function<void(std::size_t, StoredFileHeaders)>& each) = 0;
  // The sizes of the entries at `positions` of the last list() whose size
  // it left out, in that order.
  virtual std::vector<std::uint64_t> fetchSizes(const std::vector<std::size_t>& positions) = 0;
  // Streams the whole message into the sink, bounded by what the sink
  // accepts; false when the message is not there (or the sink declined or
  // stopped it).
  virtual bool fetchMessage(const MessageId& id, MessageSink& sink) = 0;

  // Marks the messages removed; an id that is not there counts as removed.
  // With removalsAtCommit they go only at commit. Returns the mailbox size
  // in octets after the removal. MailNotAsListed when a message is not the
  // one the catalog's listing showed (see listedFromCache).
  virtual std::uint64_t remove(const std::vector<MessageId>& ids) = 0;
  // Makes the removals final (POP3: QUIT, which also ends the session;
  // IMAP: UID EXPUNGE of the removed ids).
  virtual void commit() = 0;
  // Why removals this session marked were not committed (the server
  // refused the commit, or the connection ended before it was answered);
  // empty when none were lost since the last call. The network thread
  // reports it at the end of each pass.
  virtual std::string takeLostRemovals() = 0;

  // Appends a mail (capabilities().append); the new message's id when
  // appendReturnsId, else none (the catalog then looks for the mail by its
  // Message-ID). The default throws Refusal: the account's transport sends.
  virtual std::optional<MessageId> append(const OutgoingMail& mail);
  // After a failed append: whether the mail may have arrived after all.
  virtual bool lastMailMayHaveArrived() const { return false; }
  // The largest mail the store takes in octets, 0 when it names none;
  // known after a login (the caller logs in through another call first, or
  // asks maxMailSize, which logs in).
  virtual std::uint64_t maxMailSize() { return 0; }

  // The catalog's header cache, which says what its listing took from the
  // cache instead of the server (HeaderCache::listedFromCache); null when
  // the catalog goes. A mailbox whose ids can come back for another message
  // (POP3's UIDL) reads each of those again before it removes it and throws
  // MailNotAsListed when they differ. The default keeps nothing.
  virtual void listedFromCache(const HeaderCache* cache);
};

// The transport side of a store: sends a mail to the account's own address.
// Only an account whose mailbox cannot append has one.
class MailTransport : public MailService {
 public:
  // Sends the mail; throws the network errors when it is not accepted
  // (MailTooLarge when it passes maxMailSize).
  virtual void send(const OutgoingMail& mail) = 0;
  // After a failed send: whether the mail may have been delivered after
  // all (SMTP: its end-of-data line went out).
  virtual bool lastMailMayHaveArrived() const = 0;
  // Logs in when needed and tells the largest mail the server takes in
  // octets, 0 when it names no limit.
  virtual std::uint64_t maxMailSize() = 0;
  // Whether another send follows on this session (the pass has more
  // uploads): a session may then start the next mail's exchange early.
  virtual void moreMailsFollow(bool /*more*/) {}
};

// A connection of its own on which the store tells, as they happen, of
// other clients' changes to the folder's mailbox (IMAP IDLE): a message
// that came, went or changed. Only a store that can tell opens one.
class MailboxWatch {
 public:
  enum class Wait { Changed, Quiet, Unsupported };
  virtual ~MailboxWatch() = default;
  // Logs in when needed and waits until the mailbox changed (Changed), or
  // `maxWait` passed or `stop` returned true (Quiet; `stop` is asked about
  // once a wait tick). A new connection is Changed at once: what happened
  // while nothing watched is not told. Unsupported at once when this
  // server cannot tell. Network errors as net/Errors.h.
  virtual Wait waitForChange(std::chrono::milliseconds maxWait,
                             const std::function<bool()>& stop) = 0;
  // Ends the session politely when it is up and closes it; never throws.
  virtual void close() = 0;
};

// What the sessions of one folder share: the quit flag they watch in every
// wait, who hears their progress, and the name an SMTP client greets with.
struct SessionContext {
  const std::atomic<bool>* quitFlag = nullptr;
  SessionObserver* observer = nullptr;  // may be null
  std::string hostName;
};

// One account's store: it knows the protocols and opens the sessions the
// network thread and the upload of part mails need. The jobs see only the
// interfaces above.
class MailStoreAccount {
 public:
  virtual ~MailStoreAccount() = default;
  // A new mailbox session; it connects on its first call.
  virtual std::unique_ptr<Mailbox> openMailbox(const MailAccount& account,
                                               const SessionContext& context) const = 0;
  // A new transport session, or null when the mailbox appends.
  virtual std::unique_ptr<MailTransport> openTransport(const MailAccount& account,
                                                       const SessionContext& context) const = 0;
  // A watch of the mailbox for other clients' changes, or null (the
  // default) when the store cannot tell of them.
  virtual std::unique_ptr<MailboxWatch> openWatch(const MailAccount& account,
                                                  const SessionContext& context) const;
};

// The store of the account's kind (net/StoreAccounts.cpp: POP3 + SMTP).
std::unique_ptr<MailStoreAccount> storeAccountFor(const MailAccount& account);

// Logs in to each server the account's store uses (IMAP; or POP3, then
// SMTP) and out again, before anything is stored: `worked` hears each that
// took the login, by protocol name and "host:port". Throws the network
// errors of the first that did not, its message led by the protocol's name.
void tryStoreLogins(
    const MailAccount& account, const SessionContext& context,
    const std::function<void(const char* protocol, const std::string& address)>& worked);

}  // namespace qb
