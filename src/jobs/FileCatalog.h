// The stored files of a mail store: listing, download, upload, confirmation and removal, whatever
// the protocol.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "folder/MailAccount.h"
#include "mail/MailItem.h"
#include "net/HeaderCache.h"
#include "net/MailStore.h"

namespace qb {

// The stored-file mail of `file` as a session sends or appends it; sized,
// when the session asks, with a Message-ID of the form the mail will carry.
OutgoingMail storedFileMail(MailFile& file, const StoredFileSettings& settings);

// Which session of a store a job works on.
enum class JobSide { Transport, Mailbox };

// What the folder knows of its stored files, over the sessions of one
// network pass: it makes the items of a listing (the header cache, each
// file's origin by the folder key, the sets of part mails joined), decodes a
// download into its local copy (a set's parts joined and checked by number,
// size and digest; the disk's room looked up; the file's time set; through a
// temporary file), composes uploads as one mail or parts, finds an upload
// again by its Message-ID where the store names no new message, and removes
// a file with every part. It decides by the mailbox's capabilities, never by
// its protocol; the sessions keep their protocol's own rules.
//
// The network thread keeps one for its lifetime (the header cache and what
// appends named stay between passes); it runs on that thread only.
class FileCatalog {
 public:
  // `transport` is null when the mailbox appends. `store` opens further
  // sessions for the parts of a set (null: the parts go over one session);
  // `context` is what those sessions share.
  FileCatalog(Mailbox& mailbox, MailTransport* transport, MailAccount account,
              const MailStoreAccount* store = nullptr, SessionContext context = {});
  // The mailbox forgets the catalog's cache.
  ~FileCatalog();
  FileCatalog(const FileCatalog&) = delete;
  FileCatalog& operator=(const FileCatalog&) = delete;

  // The settings of the next pass, for the catalog and its sessions.
  void setAccount(const MailAccount& account);
  const MailAccount& account() const { return account_; }
  Mailbox& mailbox() const { return mailbox_; }
  MailTransport* transport() const { return transport_; }
  // The session a job of that side works on.
  MailService& session(JobSide side) const;
  // The side uploads go over: the transport, or the mailbox when it appends.
  JobSide sendingSide() const {
    return transport_ != nullptr ? JobSide::Transport : JobSide::Mailbox;
  }

  // Every message: stored files into `files` (sets joined), other mails into
  // `mails`. Returns the number of stored files; `totalBytes` is the
  // mailbox's size in octets.
  int list(std::vector<MailRef<MailFile>>& files, std::vector<MailRef<Eml>>& mails,
           std::uint64_t& totalBytes);
  // The account's storage as the last listing's server told it, or none.
  const std::optional<MailboxQuota>& quota() const { return quota_; }

  // Retrieves the item's message into its local copy: a stored file decoded,
  // an ordinary mail as it is. False when the message is gone or the local
  // file cannot be written; Refusal with the reason when the stored file
  // arrives damaged, cut, past its declared size or past the disk's room.
  // The local copy is removed on every failure.
  bool download(MailBase& item);

  // Sends `file` as one stored-file mail, or as part mails when the store's
  // limit or the account's Fragmentation says so (over two sessions at once
  // when the store opens them). When one part fails, the exception passes
  // on and `partsLeft` names the parts that went (accepted) or may have
  // gone (uncertain), by Message-ID, for a later removal.
  struct PartsLeft {
    std::vector<std::string> accepted;
    std::vector<std::string> uncertain;
  };
  void upload(MailFile& file, PartsLeft& partsLeft);

  // Finds the uploaded file in the mailbox by its exact Message-ID, unless
  // the append named it already; on a match the file takes the message's
  // id, dates and origin. A file sent in parts is confirmed once every part
  // is there; each part takes its id. The first call of a pass looks for
  // every upload still waiting at once (one listing, the headers neither the
  // header cache nor an earlier look knows in pipelined batches); the later
  // ones of the pass take what it found.
  bool confirmUpload(MailFile& file, std::uint64_t& totalBytes);
  // An upload whose confirmation was given up is no longer looked for.
  void stopAwaiting(const MailFile& file);
  // The ids of the stored-file mails with these Message-IDs (one look as
  // above).
  std::map<std::string, MessageId> findMessageIds(const std::set<std::string>& messageIds);

  // Removes the messages (see Mailbox::remove); a MailNotAsListed makes the
  // header cache forget everything. The mailbox size after it.
  std::uint64_t remove(const std::vector<MessageId>& ids);
  // Removes the stored file with every part.
  std::uint64_t removeFile(const MailBase& item);

 private:
  class Sender;
  class BodySink;
  // The item of a listed stored-file mail.
  struct ListingShared;
  MailRef<MailFile> listedFile(const MessageId& id, const StoredFileHeaders& mail,
                               const ListingShared& shared) const;
  std::optional<std::uint64_t> partUnit(MailFile& file, std::uint64_t limit);
  std::optional<MessageId> sendOne(Sender& sender, MailFile& file);
  void sendParts(MailFile& file, std::uint64_t unit, PartsLeft& partsLeft);
  bool downloadSet(MailFile& file);
  void progressEnd() const;

  Mailbox& mailbox_;
  MailTransport* transport_;
  std::optional<MailboxQuota> quota_;
  MailAccount account_;
  const MailStoreAccount* store_;
  SessionContext context_;
  HeaderCache cache_;
  // What appends named, by Message-ID: those uploads need no search.
  std::map<std::string, MessageId> appended_;
  struct Arrival {
    MessageId id;
    StoredFileHeaders headers;
  };
  // One look for the stored-file mails of these Message-IDs.
  std::map<std::string, Arrival> lookUp(const std::set<std::string>& messageIds);
  // The headers confirmations read that the header cache may not have, by
  // message; kept while the messages are listed.
  std::map<MessageId, StoredFileHeaders> confirmationHeaders_;
  // The Message-IDs of uploads sent and not yet confirmed.
  std::set<std::string> awaiting_;
  // This pass's looks: which Message-IDs they asked for, which they found,
  // and the mailbox's size then.
  std::set<std::string> lookedUp_;
  std::map<std::string, Arrival> arrived_;
  std::optional<std::uint64_t> lookedUpTotal_;
};

}  // namespace qb
