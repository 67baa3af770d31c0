// The mailbox watch thread: other clients' changes, told by the store as they happen, relist the
// folder.
#pragma once

#include <atomic>

namespace qb {

class JobOwner;

// The body of the mailbox watch thread: holds the store's watch
// (net/MailStore.h, IMAP IDLE) on a connection of its own, apart from the
// network thread's sessions, and calls owner.mailboxChanged() for every
// change another client makes. It follows the document: a changed account
// is watched anew, and an account whose store cannot tell (POP3) is not
// watched. A failure is logged and the watch tried again after the retry
// interval. Ends soon after `stop` is set.
void mailboxWatchMain(JobOwner& owner, const std::atomic<bool>& stop);

}  // namespace qb
