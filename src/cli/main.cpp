// quillbox-cli: the folder, its mails and its files from the command line.
#include <cstdlib>

#include "cli/CliCommon.h"
#include "cli/StopSignals.h"
#include "core/Language.h"
#include "core/Logger.h"

using namespace qb;
using namespace qb::cli;

int main(int argc, char** argv) {
  Arguments args(argv + 1, argv + argc);
  uiEnglish = !localePrefersJapanese();

  std::optional<std::string> language;
  GlobalOptions options;
  if (!takeOption(args, "--lang", language) || !takeOption(args, "--folder", options.folderPath)) {
    return usageError(textOf(Text::CliMissingOptionValue));
  }
  if (language) {
    if (*language != "en" && *language != "ja") {
      return usageError(textOf(Text::CliBadLanguage));
    }
    uiEnglish = *language == "en";
  }
  if (!options.folderPath) {
    if (const char* env = std::getenv("QUILLBOX_FOLDER"); env != nullptr && *env != '\0') {
      options.folderPath = env;
    }
  }

  // Lines go nowhere unless the folder document asks for them.
  Logger logger;

  if (args.empty()) {
    return usageError(textOf(Text::CliMissingCommand));
  }
  const std::string group = args.front();
  args.erase(args.begin());
  catchStopSignals();
  if (group == "folder") {
    return exitAfterStop(runFolderCommand(options, args));
  }
  if (group == "mail") {
    return exitAfterStop(runMailCommand(options, args));
  }
  if (group == "file") {
    return exitAfterStop(runFileCommand(options, args));
  }
  return usageError(formatText(Text::CliUnknownCommand, group.c_str()));
}
