// The defaults of the mailbox side: no append, no cache check.
#include "net/MailStore.h"

#include "core/Texts.h"
#include "net/Errors.h"

namespace qb {

std::optional<MessageId> Mailbox::append(const OutgoingMail& /*mail*/) {
  throw Refusal(formatText(Text::MailboxCannotAppend, protocolName()));
}

void Mailbox::listedFromCache(const HeaderCache* /*cache*/) {}

}  // namespace qb
