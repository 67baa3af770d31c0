// The network I/O thread: runs the queued jobs, one pass of fresh connections at a time.
#pragma once

namespace qb {

class JobOwner;

// The body of the network I/O thread: builds the account's sessions through
// its store (net/MailStore.h), sleeps until jobs are queued (jobEvent) or the
// network wait has passed, then runs the ready jobs of the transport and
// then those of the mailbox, each pass on fresh connections that are ended
// at its end. Ends when finishEvent is set or a session sees `quitting`.
int networkThreadMain(JobOwner& owner);

}  // namespace qb
