// Every waiting time of the program, in one settings structure.
#pragma once

#include <chrono>

namespace qb {

// Every waiting time of the program in one place. The defaults are the
// program's own; tests shorten them through timing(), never by editing the
// code that waits.
struct TimingSettings {
  // One wait tick: a socket select, a monitor wait, a shutdown poll.
  std::chrono::milliseconds tick{1000};
  int pop3TimeoutTicks = 120;
  int smtpTimeoutTicks = 60;
  // A server silent this long after the connect is asked on a second
  // connection whether it speaks TLS from the first byte.
  int greetingTicks = 3;
  // The network thread sleeps this long when no job wakes it.
  std::chrono::milliseconds networkWait{30000};
  // A job that answered "not yet" is tried again no sooner than this.
  std::chrono::milliseconds retryInterval{30000};
  // An upload whose mail has not been found on the server this long after it
  // was sent is given up as not confirmed.
  std::chrono::milliseconds confirmationLimit{std::chrono::minutes(10)};
  // A changed working copy is re-uploaded after this much quiet.
  std::chrono::milliseconds settleTime{5000};
  // The mailbox watch re-issues its IMAP IDLE this often, well within the
  // 30 minutes after which a server may end an idle connection.
  std::chrono::milliseconds watchRenewal{std::chrono::minutes(25)};
  // Worker threads get this many ticks to end at shutdown.
  int shutdownTicks = 30;
  std::chrono::milliseconds completionWait{10000};
};

// The process-wide settings; set them before the threads start.
TimingSettings& timing();

}  // namespace qb
