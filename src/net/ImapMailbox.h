// The folder's IMAP mailbox as the jobs see it: the mailbox side of the store on an IMAP session.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/ImapConnection.h"
#include "net/MailStore.h"

namespace qb {

// What an IMAP session needs of the account's settings.
ImapSettings imapSettingsOf(const MailAccount& account);

// The mailbox side of an IMAP account: append names the new message
// (APPENDUID, else one search by Message-ID), a removal is final once
// remove returns (there is nothing to commit), and no transport is needed.
// Ids are "UIDVALIDITY/UID", so an id from before a UIDVALIDITY change names
// no message at all.
class ImapMailbox : public Mailbox {
 public:
  ImapMailbox(const MailAccount& account, const SessionContext& context);
  ~ImapMailbox() override;

  const char* protocolName() const override { return "IMAP"; }
  std::string serviceAddress() const override { return session_.peer(); }
  void setAccount(MailAccount account) override;
  void endSession() override;
  void dropConnection() override;
  void watchCancel(const std::atomic<bool>* flag) override { session_.watchCancel(flag); }
  const std::atomic<bool>* cancelFlag() const override { return session_.cancelFlag(); }

  MailboxCapabilities capabilities() override;
  MailboxListing list() override;
  // The listing gives the sizes in the same command.
  MailboxListing listIds() override { return list(); }
  std::uint64_t totalBytes() override { return list().totalBytes; }
  void fetchHeaders(const std::vector<std::size_t>& positions,
                    const std::function<void(std::size_t, StoredFileHeaders)>& each) override;
  std::vector<std::uint64_t> fetchSizes(const std::vector<std::size_t>& positions) override;
  bool fetchMessage(const MessageId& id, MessageSink& sink) override;
  std::uint64_t remove(const std::vector<MessageId>& ids) override;
  void commit() override {}
  std::string takeLostRemovals() override { return {}; }
  std::optional<MessageId> append(const OutgoingMail& mail) override;
  bool lastMailMayHaveArrived() const override { return session_.lastMailMayHaveArrived(); }
  std::uint64_t maxMailSize() override;

  ImapConnection& session() { return session_; }

 private:
  ImapConnection session_;
  // The last listing: its entries (headers included, read in the same
  // command) and their sizes by id.
  std::vector<ImapConnection::Entry> listed_;
  std::map<MessageId, std::uint64_t> sizes_;
};

// The watch of an IMAP account's folder: a session of its own that waits
// in IDLE, re-issued after each change or time limit. It keeps no listing
// cache (the mailbox session's file is that session's alone).
class ImapWatch : public MailboxWatch {
 public:
  ImapWatch(const MailAccount& account, const SessionContext& context);
  ~ImapWatch() override;
  Wait waitForChange(std::chrono::milliseconds maxWait, const std::function<bool()>& stop) override;
  void close() override;

 private:
  ImapConnection session_;
};

// The store of an IMAP account: IMAP mailbox sessions, no transport, and a
// watch by IDLE.
class ImapStoreAccount : public MailStoreAccount {
 public:
  std::unique_ptr<Mailbox> openMailbox(const MailAccount& account,
                                       const SessionContext& context) const override;
  std::unique_ptr<MailTransport> openTransport(const MailAccount& /*account*/,
                                               const SessionContext& /*context*/) const override {
    return nullptr;
  }
  // Null when the account names no IMAP server.
  std::unique_ptr<MailboxWatch> openWatch(const MailAccount& account,
                                          const SessionContext& context) const override;
};

}  // namespace qb
