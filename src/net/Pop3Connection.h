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
#include "mail/StoredFileReader.h"
#include "net/HeaderCache.h"
#include "net/Sasl.h"
#include "net/SocketUtil.h"

namespace qb {

// The POP3 client (RFC 1939) of the mailbox that holds the folder. Messages
// are addressed by UIDL; their numbers are valid on one connection only.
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
// order, otherwise one command at a time. Headers of mails that an earlier
// listing read come from the account's HeaderCache.
class Pop3Connection : public SocketUtil {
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
  void setAccount(MailAccount account) { account_ = std::move(account); }

  // Lists every message: stored files into `files`, other mails into
  // `mails`. Returns the number of stored files; `maildropSize` is the
  // mailbox size in octets.
  int getFileList(std::vector<MailRef<MailFile>>& files, std::vector<MailRef<Eml>>& mails,
                  uint64_t& maildropSize);

  // Retrieves the item's message into its local copy: a stored file decoded,
  // an ordinary mail as it is. False when the message is gone or the local
  // file cannot be written; Refusal with the reason when the stored file
  // arrives damaged, cut, past its declared size or past the disk's room.
  // The local copy is removed on every failure.
  bool download(MailBase& item);

  // Removes the message with `uidl`; false when it is not on the server.
  // MailNotAsListed when the listing took it from the header cache and the
  // server's headers now say otherwise.
  // `maildropSize` is the mailbox size in octets after the deletion.
  // The server removes it at QUIT (logout); see takeLostDeletions.
  bool deleteByUidl(const std::string& uidl, uint64_t& maildropSize);

  // Why deletions this session marked were not committed: the server
  // refused QUIT, or the connection ended before QUIT was answered. Empty
  // when none were lost since the last call.
  std::string takeLostDeletions();

  // Looks for the uploaded file's Message-ID, newest message first; on a
  // match the file takes the message's UIDL, dates and encryption. A file
  // sent in parts is confirmed once every part is there; each part takes
  // its UIDL.
  bool confirmUpload(MailFile& file, uint64_t& maildropSize);

  // The UIDLs of the stored-file mails with these Message-IDs, newest
  // message first; the search ends once all are found.
  std::map<std::string, std::string> findMessageIds(const std::set<std::string>& messageIds);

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
  // The top header block of message `number` (TOP n 0).
  StoredFileHeaders readHeaders(int number);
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
  // the connection pipelines, else one by one.
  void exchange(const std::vector<Step>& steps);
  // Where a retrieved stored file's bytes go: by default the item's open
  // local copy; for a part of a set, the joined file.
  struct BodyTarget {
    std::function<bool(std::string_view)> write;  // null: item.writeLocal
    std::uint64_t before = 0;                     // bytes of the file written before this body
    std::uint64_t after = 0;                      // bytes still to come after it
    std::uint64_t produced = 0;                   // out: this body's bytes
    StoredFileHeaders headers;                    // out: its top header block
    std::string sizeWarning;                      // out: a length other than the declared
  };
  bool retrieveBody(MailBase& item, BodyTarget& target);
  bool retrieveBody(MailBase& item) {
    BodyTarget target;
    return retrieveBody(item, target);
  }
  // A set's parts retrieved in order and joined into its local copy through
  // a temporary file.
  bool downloadSet(MailFile& file);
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
  HeaderCache cache_;
  // The mails whose listed headers came from the cache and that the server
  // has not confirmed since, by UIDL: checked before a deletion.
  std::map<std::string, StoredFileHeaders> unconfirmed_;
};

}  // namespace qb
