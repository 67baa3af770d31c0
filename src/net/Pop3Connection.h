// The POP3 session of the folder's mailbox.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "folder/MailAccount.h"
#include "mail/MailItem.h"
#include "net/MailStore.h"
#include "net/Sasl.h"
#include "net/SocketUtil.h"

namespace qb {

// The POP3 client (RFC 1939) of the mailbox that holds the folder, as the
// mailbox side of its store. Messages are addressed by UIDL; their numbers
// are valid on one connection only.
//
// Session states on top of the connection's:
//   Greeted      connected (over TLS from the first byte with POP3SSL or
//                Pop3Tls=implicit) and "+OK" read; with Pop3Tls=starttls,
//                STLS accepted and the channel secure
//   LoggedIn     APOP, USER/PASS or AUTH with a token accepted
//   UidlFetched  the UIDL list of this connection is known (first operation)
// logout (QUIT) or any close returns to Closed and forgets the list.
//
// The listing asks CAPA (RFC 2449) once per connection; when the server
// offers PIPELINING it sends its commands in windows and reads the replies in
// order, otherwise one command at a time.
class Pop3Connection : public SocketUtil, public Mailbox {
 public:
  // The most UIDL lines, and bytes of them, one connection takes in.
  static constexpr size_t maxUidlCount = 500000;
  static constexpr size_t maxUidlBytes = 32 * 1024 * 1024;

  // The session keeps its own copy of the account.
  Pop3Connection(MailAccount account, const std::atomic<bool>* quitFlag, SessionObserver* observer);
  ~Pop3Connection() override;

  bool login() override;
  const char* protocolName() const override { return "POP3"; }
  bool logout() override;
  // The account of the next login (the network thread's copy for a pass).
  void setAccount(MailAccount account) override { account_ = std::move(account); }

  // ---- the mailbox side of the store (net/MailStore.h)
  std::string serviceAddress() const override { return peer(); }
  void endSession() override { disconnect(); }
  void dropConnection() override { close(); }
  void watchCancel(const std::atomic<bool>* flag) override { SocketUtil::watchCancel(flag); }
  const std::atomic<bool>* cancelFlag() const override { return SocketUtil::cancelFlag(); }
  // No append; removals go at QUIT; pipelining once CAPA said so.
  MailboxCapabilities capabilities() override;
  // UIDL (once per connection), STAT and LIST, pipelined when the server
  // offers it.
  MailboxListing list() override;
  // UIDL (once per connection).
  MailboxListing listIds() override;
  // STAT.
  std::uint64_t totalBytes() override {
    ensureLoggedIn();
    if (!confirmationStat_) confirmationStat_ = stat();
    return *confirmationStat_;
  }
  // TOP n 0 per entry, pipelined.
  void fetchHeaders(const std::vector<std::size_t>& positions,
                    const std::function<void(std::size_t, StoredFileHeaders)>& each) override;
  // LIST n per entry, pipelined.
  std::vector<std::uint64_t> fetchSizes(const std::vector<std::size_t>& positions) override;
  // RETR, unstuffed line by line into the sink.
  bool fetchMessage(const MessageId& id, MessageSink& sink) override;
  // DELE per message; MailNotAsListed when a message the listing took from
  // the cache now has other headers. The server removes them at QUIT.
  std::uint64_t remove(const std::vector<MessageId>& ids) override;
  // QUIT, which ends the session.
  void commit() override { disconnect(); }
  // Why deletions this session marked were not committed: the server
  // refused QUIT, or the connection ended before QUIT was answered.
  std::string takeLostRemovals() override;
  void listedFromCache(const HeaderCache* cache) override;

  // Whether the listing may pipeline when the server offers it (default on).
  void setPipeliningAllowed(bool allowed) { pipeliningAllowed_ = allowed; }
  // Whether this connection pipelines: asks CAPA the first time.
  bool pipelining();

  // Commands in flight at most, and their bytes at most, in a pipelined
  // exchange: far below any socket buffer, so that sending never waits for
  // a server that waits for its replies to be read.
  static constexpr size_t pipelineWindow = 256;
  static constexpr size_t pipelineBytes = 4096;

  // The UIDL list of the current connection, in the server's order.
  const std::vector<std::pair<int, std::string>>& uidlList() const { return uidlList_; }

 protected:
  bool readStatus(bool raiseOnError);
  // The greeting's APOP time stamp ("<...>"), empty when there is none.
  std::string readGreeting();
  uint64_t readNumbers();
  void fetchUidlList();
  // The message number of `uidl` on this connection, -1 when it is not
  // there; AmbiguousUidl when the server gives it to several messages.
  int findMessageNumber(const std::string& uidl) const;
  // The reply to TOP n 0 for message `number`.
  StoredFileHeaders readTopReply(int number);
  // The reply to UIDL, into the connection's list.
  void readUidlReply();
  // The reply to LIST without an argument: message number -> size.
  std::map<int, uint64_t> readSizeList();

  // One command of an exchange and the reader of its reply.
  struct Step {
    const char* verb;
    std::string argument;  // empty: none
    std::function<void()> readReply;
  };
  // Sends the commands and reads their replies in order: in windows when
  // the connection pipelines, else one by one. A command that would go out
  // with nothing in flight while bytes are waiting fails the exchange.
  void exchange(const std::vector<Step>& steps);
  // As exchange, for answers that decide what is done to which message
  // (TOP, DELE): the reply stream must end where the last answer does.
  void exchangeToTheEnd(std::vector<Step> steps);
  // Ends the connection without QUIT (what it deleted stays) and throws
  // InvalidFormat: answers came that no command asked for, or one lacked
  // its end, at `where`.
  [[noreturn]] void answersOutOfStep(const char* where);
  // A whole line, or InvalidFormat with the fragment.
  std::string readWholeLine();
  uint64_t stat();
  // STLS and the handshake (RFC 2595); SSLError when the server refuses.
  void startTls();
  // AUTH with an OAuth token (RFC 5034, RFC 7628); Refusal when the server
  // refuses the token twice.
  void authenticateWithToken(SaslTokenLogin::Mechanism mechanism, int port);

  MailAccount account_;

 private:
  std::map<std::string, int> uidlMap_;
  std::vector<std::pair<int, std::string>> uidlList_;
  std::set<std::string> duplicateUidls_;
  bool uidlFetched_ = false;
  bool pipeliningAllowed_ = true;
  std::optional<bool> pipelining_;  // asked on this connection
  // A DELE was accepted on this connection and no QUIT answered yet.
  bool deletionsMarked_ = false;
  std::string lostDeletions_;
  // What the listing on this connection saw: the mailbox size and each
  // message's, so that a deletion needs no STAT.
  std::optional<uint64_t> listedTotal_;
  std::map<int, uint64_t> listedSizes_;
  // The connection ended with deletions marked and no QUIT answer.
  void noteDeletionsLost(const std::string& why);
  // The entries of the last list() on this connection, by position.
  std::vector<std::pair<int, std::string>> listed_;
  int listedNumber(std::size_t position) const;
  // Says which mails' listed headers came from the cache: checked before a
  // deletion. Null: none (or the server contradicted them).
  const HeaderCache* unconfirmed_ = nullptr;
  // STAT of this connection's UIDL list while no DELE changed it: a batch of
  // confirmations asks it once.
  std::optional<uint64_t> confirmationStat_;
};

}  // namespace qb
