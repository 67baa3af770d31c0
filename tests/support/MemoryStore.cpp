// The in-memory mail store of the tests.
#include "support/MemoryStore.h"

#include <algorithm>

#include "net/Errors.h"

namespace qb::test {
namespace {

// The message's lines, each with its line end.
std::vector<std::string_view> linesOf(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return lines;
}

class StringSink : public MailSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace

MessageId MemoryMailboxData::deliver(std::string bytes) {
  std::lock_guard guard(lock);
  MessageId id = std::to_string(nextId++);
  messages.push_back({id, std::move(bytes)});
  return id;
}

std::vector<MemoryMailboxData::Message> MemoryMailboxData::snapshot() const {
  std::lock_guard guard(lock);
  return messages;
}

void MemoryMailbox::open() {
  if (open_) return;
  view_ = data_->snapshot();
  open_ = true;
}

void MemoryMailbox::endSession() {
  if (open_) commit();
  dropConnection();
}

void MemoryMailbox::dropConnection() {
  if (!marked_.empty() && lost_.empty())
    lost_ = "the session ended before its removals were committed";
  marked_.clear();
  view_.clear();
  open_ = false;
}

MailboxCapabilities MemoryMailbox::capabilities() {
  std::lock_guard guard(data_->lock);
  return data_->capabilities;
}

MailboxListing MemoryMailbox::list() {
  open();
  MailboxListing listing;
  for (const auto& message : view_) {
    if (marked_.count(message.id) != 0) continue;
    listing.entries.push_back({message.id, message.bytes.size()});
    listing.totalBytes += message.bytes.size();
  }
  // Positions name entries of this listing.
  std::erase_if(view_, [&](const auto& message) { return marked_.count(message.id) != 0; });
  return listing;
}

void MemoryMailbox::fetchHeaders(const std::vector<std::size_t>& positions,
                                 const std::function<void(std::size_t, StoredFileHeaders)>& each) {
  open();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    StoredFileHeaderReader reader;
    for (const std::string_view line : linesOf(view_.at(positions[i]).bytes)) {
      if (!reader.feedLine(line)) break;
    }
    each(i, reader.headers());
  }
}

std::vector<std::uint64_t> MemoryMailbox::fetchSizes(const std::vector<std::size_t>& positions) {
  open();
  std::vector<std::uint64_t> sizes;
  for (const std::size_t position : positions) sizes.push_back(view_.at(position).bytes.size());
  return sizes;
}

bool MemoryMailbox::fetchMessage(const MessageId& id, MessageSink& sink) {
  open();
  const auto found = std::find_if(view_.begin(), view_.end(),
                                  [&](const auto& message) { return message.id == id; });
  if (found == view_.end() || marked_.count(id) != 0 || !sink.begin()) return false;
  for (const std::string_view line : linesOf(found->bytes)) {
    if (!sink.write(line)) {
      dropConnection();
      return false;
    }
  }
  return true;
}

std::uint64_t MemoryMailbox::remove(const std::vector<MessageId>& ids) {
  open();
  const bool atCommit = capabilities().removalsAtCommit;
  for (const MessageId& id : ids) {
    marked_.insert(id);
  }
  if (!atCommit) commit();
  std::uint64_t total = 0;
  for (const auto& message : view_) {
    if (marked_.count(message.id) == 0) total += message.bytes.size();
  }
  return total;
}

void MemoryMailbox::commit() {
  {
    std::lock_guard guard(data_->lock);
    std::erase_if(data_->messages,
                  [&](const auto& message) { return marked_.count(message.id) != 0; });
  }
  std::erase_if(view_, [&](const auto& message) { return marked_.count(message.id) != 0; });
  marked_.clear();
}

std::string MemoryMailbox::takeLostRemovals() { return std::exchange(lost_, {}); }

std::optional<MessageId> MemoryMailbox::append(const OutgoingMail& mail) {
  const std::uint64_t limit = maxMailSize();
  if (limit != 0 && mail.size) {
    if (const auto size = mail.size(); size && *size > limit) throw MailTooLarge(limit, *size);
  }
  StringSink sink;
  if (!mail.compose(sink)) throw SystemError();
  if (limit != 0 && sink.text.size() > limit) throw MailTooLarge(limit, 0);
  const MessageId id = data_->deliver(std::move(sink.text));
  if (!capabilities().appendReturnsId) return std::nullopt;
  return id;
}

std::uint64_t MemoryMailbox::maxMailSize() {
  std::lock_guard guard(data_->lock);
  return data_->maxMailSize;
}

std::unique_ptr<Mailbox> MemoryStoreAccount::openMailbox(const MailAccount& /*account*/,
                                                         const SessionContext& /*context*/) const {
  return std::make_unique<MemoryMailbox>(data);
}

std::unique_ptr<MailTransport> MemoryStoreAccount::openTransport(
    const MailAccount& /*account*/, const SessionContext& /*context*/) const {
  return nullptr;
}

}  // namespace qb::test
