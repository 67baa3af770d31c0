// The stores an account can have: which sessions each kind opens.
#include <memory>

#include "folder/MailboxKind.h"
#include "net/Errors.h"
#include "net/ImapMailbox.h"
#include "net/MailStore.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace qb {
namespace {

// A POP3 mailbox, which cannot append: its files are sent over SMTP and
// confirmed by a search of the mailbox.
class Pop3SmtpAccount : public MailStoreAccount {
 public:
  std::unique_ptr<Mailbox> openMailbox(const MailAccount& account,
                                       const SessionContext& context) const override {
    return std::make_unique<Pop3Connection>(account, context.quitFlag, context.observer);
  }
  std::unique_ptr<MailTransport> openTransport(const MailAccount& account,
                                               const SessionContext& context) const override {
    return std::make_unique<SmtpConnection>(account, context.quitFlag, context.observer,
                                            context.hostName);
  }
};

}  // namespace

std::unique_ptr<MailStoreAccount> storeAccountFor(const MailAccount& account) {
  if (account.MailboxProtocol == MailProtocol::Imap) return std::make_unique<ImapStoreAccount>();
  return std::make_unique<Pop3SmtpAccount>();
}

void tryStoreLogins(
    const MailAccount& account, const SessionContext& context,
    const std::function<void(const char* protocol, const std::string& address)>& worked) {
  const auto attempt = [&](SocketUtil& session) {
    try {
      session.ensureLoggedIn();
      session.disconnect();
    } catch (ErrorException& error) {
      // The user learns which of the servers refused.
      error.message = std::string(session.protocolName()) + ": " + error.message;
      throw;
    }
    worked(session.protocolName(), session.peer());
  };
  if (account.MailboxProtocol == MailProtocol::Imap) {
    ImapConnection imap(imapSettingsOf(account), context.quitFlag, context.observer);
    attempt(imap);
    return;
  }
  Pop3Connection pop3(account, context.quitFlag, context.observer);
  attempt(pop3);
  SmtpConnection smtp(account, context.quitFlag, context.observer, context.hostName);
  attempt(smtp);
}

}  // namespace qb
