// SIGINT, SIGTERM and SIGXFSZ end a quillbox-cli command on its normal path, which cleans up.
#pragma once

namespace qb::cli {

// Installs handlers that only note the signal. They are installed without
// SA_RESTART, so a read that waits (a pipe, a terminal) returns with EINTR; a
// write past the file-size limit fails with EFBIG instead of ending the
// process. The command looks at stopSignal() where it waits, stops what it
// does and returns through its destructors, which remove what it made.
void catchStopSignals();

// The first signal noted, or 0.
int stopSignal();
// The signal noted, which counts as not noted from now on: for a command
// that a stop signal ends normally (mount). A later one is noted again.
int takeStopSignal();

// When a signal was noted: one line saying so; the exit code 128 + signal.
// Otherwise `result` unchanged.
int exitAfterStop(int result);

}  // namespace qb::cli
