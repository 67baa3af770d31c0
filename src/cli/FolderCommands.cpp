// quillbox-cli folder show|set|encrypt|decrypt
#include "cli/CliCommon.h"

namespace qb::cli {

int runFolderCommand(const GlobalOptions&, Arguments args) {
  return usageError(formatText(Text::CliUnknownCommand, args.empty() ? "" : args[0].c_str()));
}

}  // namespace qb::cli
