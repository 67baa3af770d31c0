// quillbox-cli: the folder, its mails and its files from the command line.
#include "cli/CommandLine.h"
#include "cli/StopSignals.h"
#include "core/Logger.h"

int main(int argc, char** argv) {
  // Lines go nowhere unless the folder document, -v or QUILLBOX_LOG_LEVEL ask for them.
  qb::Logger logger;
  qb::cli::catchStopSignals();
  return qb::cli::exitAfterStop(qb::cli::runCommandLine(qb::cli::Arguments(argv + 1, argv + argc)));
}
