#include "net/ImapMailbox.h"

#include "net/AccountSecrets.h"
#include "net/Errors.h"

namespace qb {

ImapSettings imapSettingsOf(const MailAccount& account) {
  ImapSettings settings;
  settings.server = account.IMAPServer;
  settings.port = account.IMAPPort;
  settings.tls = account.IMAPTLS;
  settings.login = account.IMAPUserName.empty() ? account.UserName : account.IMAPUserName;
  settings.password = account.Password;
  if (!account.PasswordCommand.empty()) {
    settings.passwordSource = [account] { return pop3Password(account); };
  }
  settings.authMechanism = account.IMAPAuthMechanism;
  if (!settings.authMechanism.empty()) {
    settings.token = [account](bool afterRefusal, const std::atomic<bool>* quitFlag) {
      return accessToken(account, afterRefusal, quitFlag);
    };
  }
  settings.folder = account.IMAPFolder;
  if (!account.headerCacheFile.empty()) settings.cacheFile = account.headerCacheFile + ".imap";
  return settings;
}

ImapMailbox::ImapMailbox(const MailAccount& account, const SessionContext& context)
    : session_(imapSettingsOf(account), context.quitFlag, context.observer) {}

ImapMailbox::~ImapMailbox() = default;

void ImapMailbox::setAccount(MailAccount account) { session_.setSettings(imapSettingsOf(account)); }

void ImapMailbox::endSession() {
  listed_.clear();
  sizes_.clear();
  session_.disconnect();
}

void ImapMailbox::dropConnection() {
  listed_.clear();
  sizes_.clear();
  session_.close();
}

MailboxCapabilities ImapMailbox::capabilities() {
  MailboxCapabilities capabilities;
  capabilities.append = true;
  capabilities.appendReturnsId = true;
  capabilities.removalsAtCommit = false;
  capabilities.pipelining = true;
  return capabilities;
}

MailboxListing ImapMailbox::list() {
  listed_ = session_.list();
  sizes_.clear();
  MailboxListing listing;
  for (const ImapConnection::Entry& entry : listed_) {
    listing.entries.push_back({entry.id, entry.size});
    listing.totalBytes += entry.size;
    sizes_[entry.id] = entry.size;
  }
  if (const auto storage = session_.storageQuota()) {
    listing.quota = MailboxQuota{storage->first, storage->second};
  }
  return listing;
}

void ImapMailbox::fetchHeaders(const std::vector<std::size_t>& positions,
                               const std::function<void(std::size_t, StoredFileHeaders)>& each) {
  // The listing's one UID FETCH read them already.
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] >= listed_.size()) throw InvalidFormat();
    each(i, listed_[positions[i]].headers);
  }
}

std::vector<std::uint64_t> ImapMailbox::fetchSizes(const std::vector<std::size_t>& positions) {
  std::vector<std::uint64_t> sizes;
  for (const std::size_t position : positions) {
    if (position >= listed_.size()) throw InvalidFormat();
    sizes.push_back(listed_[position].size);
  }
  return sizes;
}

bool ImapMailbox::fetchMessage(const MessageId& id, MessageSink& sink) {
  // The sink is asked once the server starts sending the message: only then
  // is it known to be there.
  bool begun = false;
  const bool fetched = session_.fetchMessage(id, [&](std::string_view piece) {
    if (!begun) {
      begun = true;
      if (!sink.begin()) return false;
    }
    return sink.write(piece);
  });
  return fetched && begun;
}

std::uint64_t ImapMailbox::remove(const std::vector<MessageId>& ids) {
  session_.remove(ids);
  for (const MessageId& id : ids) sizes_.erase(id);
  std::uint64_t total = 0;
  for (const auto& [id, size] : sizes_) total += size;
  return total;
}

std::optional<MessageId> ImapMailbox::append(const OutgoingMail& mail) {
  std::optional<std::string> id;
  const std::optional<std::uint64_t> size = mail.size ? mail.size() : std::nullopt;
  const bool composed =
      size ? session_.append(*size, mail.compose, id) : session_.appendSpooled(mail.compose, id);
  if (!composed) throw SystemError();
  return id;
}

std::uint64_t ImapMailbox::maxMailSize() {
  session_.ensureLoggedIn();
  return session_.appendLimit();
}

ImapWatch::ImapWatch(const MailAccount& account, const SessionContext& context)
    : session_(
          [&] {
            ImapSettings settings = imapSettingsOf(account);
            settings.cacheFile.clear();
            return settings;
          }(),
          context.quitFlag, context.observer) {}

ImapWatch::~ImapWatch() { close(); }

MailboxWatch::Wait ImapWatch::waitForChange(std::chrono::milliseconds maxWait,
                                            const std::function<bool()>& stop) {
  // What came while no connection watched is not told by the server.
  const bool fresh = !session_.isOpen();
  session_.openFolder();
  if (!session_.hasCapability("IDLE")) return Wait::Unsupported;
  if (fresh) return Wait::Changed;
  return session_.idle(maxWait, stop) ? Wait::Changed : Wait::Quiet;
}

void ImapWatch::close() {
  try {
    session_.disconnect();
  } catch (...) {
    // The watch holds nothing the server must keep: a failed LOGOUT loses nothing.
  }
}

std::unique_ptr<MailboxWatch> ImapStoreAccount::openWatch(const MailAccount& account,
                                                          const SessionContext& context) const {
  if (account.IMAPServer.empty()) return nullptr;
  return std::make_unique<ImapWatch>(account, context);
}

std::unique_ptr<Mailbox> ImapStoreAccount::openMailbox(const MailAccount& account,
                                                       const SessionContext& context) const {
  return std::make_unique<ImapMailbox>(account, context);
}

}  // namespace qb
