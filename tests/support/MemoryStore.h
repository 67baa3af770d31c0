// An in-memory mail store: a mailbox that appends and names its new messages, for the tests of the
// catalog and the jobs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/MailStore.h"

namespace qb::test {

// The messages of one in-memory mailbox, shared by every session opened on
// it (as a server's maildrop is). Ids are "1", "2", ... in order of arrival
// and never come back.
struct MemoryMailboxData {
  struct Message {
    MessageId id;
    std::string bytes;  // CR LF lines as composed
  };
  mutable std::mutex lock;
  std::vector<Message> messages;
  unsigned nextId = 1;
  MailboxCapabilities capabilities{true, true, false, true};
  std::uint64_t maxMailSize = 0;  // 0: no limit

  // Adds a message as a server delivers one; its id.
  MessageId deliver(std::string bytes);
  std::vector<Message> snapshot() const;
};

// A session of an in-memory mailbox. Like a POP3 session it sees the
// mailbox as it was at its first call; removals go at once, or at commit
// when the capabilities say removalsAtCommit.
class MemoryMailbox : public Mailbox {
 public:
  explicit MemoryMailbox(std::shared_ptr<MemoryMailboxData> data) : data_(std::move(data)) {}

  const char* protocolName() const override { return "memory"; }
  std::string serviceAddress() const override { return "memory:0"; }
  void setAccount(MailAccount /*account*/) override {}
  void endSession() override;
  void dropConnection() override;
  void watchCancel(const std::atomic<bool>* flag) override { cancel_ = flag; }
  const std::atomic<bool>* cancelFlag() const override { return cancel_; }

  MailboxCapabilities capabilities() override;
  MailboxListing list() override;
  MailboxListing listIds() override { return list(); }
  std::uint64_t totalBytes() override { return list().totalBytes; }
  void fetchHeaders(const std::vector<std::size_t>& positions,
                    const std::function<void(std::size_t, StoredFileHeaders)>& each) override;
  std::vector<std::uint64_t> fetchSizes(const std::vector<std::size_t>& positions) override;
  bool fetchMessage(const MessageId& id, MessageSink& sink) override;
  std::uint64_t remove(const std::vector<MessageId>& ids) override;
  void commit() override;
  std::string takeLostRemovals() override;
  std::optional<MessageId> append(const OutgoingMail& mail) override;
  std::uint64_t maxMailSize() override;

  // Whether a session is up (its view of the mailbox taken).
  bool isOpen() const { return open_; }

 private:
  void open();
  std::shared_ptr<MemoryMailboxData> data_;
  bool open_ = false;
  std::vector<MemoryMailboxData::Message> view_;
  std::set<MessageId> marked_;
  std::string lost_;
  const std::atomic<bool>* cancel_ = nullptr;
};

// The account of an in-memory store: mailboxes on its data, no transport.
class MemoryStoreAccount : public MailStoreAccount {
 public:
  MemoryStoreAccount() : data(std::make_shared<MemoryMailboxData>()) {}
  std::unique_ptr<Mailbox> openMailbox(const MailAccount& account,
                                       const SessionContext& context) const override;
  std::unique_ptr<MailTransport> openTransport(const MailAccount& account,
                                               const SessionContext& context) const override;

  std::shared_ptr<MemoryMailboxData> data;
};

}  // namespace qb::test
