// quillbox-cli mail compose|extract|headers
#include "cli/CliCommon.h"

namespace qb::cli {

int runMailCommand(const GlobalOptions&, Arguments args) {
  return usageError(formatText(Text::CliUnknownCommand, args.empty() ? "" : args[0].c_str()));
}

}  // namespace qb::cli
