// The defaults of the store: no append, no cache check, no watch.
#include "net/MailStore.h"

#include "core/Texts.h"
#include "net/Errors.h"

namespace qb {

std::optional<MessageId> Mailbox::append(const OutgoingMail& /*mail*/) {
  throw Refusal(formatText(Text::MailboxCannotAppend, protocolName()));
}

void Mailbox::listedFromCache(const HeaderCache* /*cache*/) {}

std::unique_ptr<MailboxWatch> MailStoreAccount::openWatch(const MailAccount& /*account*/,
                                                          const SessionContext& /*context*/) const {
  return nullptr;
}

}  // namespace qb
