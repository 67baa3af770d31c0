// Error lines, the folder document and the log set-up every quillbox-cli command shares.
#include "cli/CliCommon.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cli/AccountSetup.h"
#include "cli/PasswordInput.h"
#include "core/ConfigDirectory.h"
#include "core/Logger.h"
#include "folder/FolderDocument.h"

namespace qb::cli {

namespace {

void (*progressLineEnd)(void*) = nullptr;
void* progressLineContext = nullptr;

}  // namespace

std::string defaultDocumentPath() {
  const std::string config = configurationDirectory();
  return config.empty() ? std::string() : config + "/quillbox/default.qb";
}

void setProgressLineEnd(void (*end)(void* context), void* context) {
  progressLineEnd = end;
  progressLineContext = context;
}

void endProgressLine() {
  if (progressLineEnd != nullptr) {
    progressLineEnd(progressLineContext);
  }
}

int reportFailure(const std::string& message) {
  endProgressLine();
  std::fflush(stdout);
  std::fprintf(stderr, "quillbox-cli: %s\n", message.c_str());
  return exitFailure;
}

int usageError(const std::string& detail, const std::string& usage) {
  std::fprintf(stderr, "quillbox-cli: %s\n%s\n", detail.c_str(), usage.c_str());
  return exitUsage;
}

std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line.back() != ' ') {
        line += ' ';
      }
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

int loadFolderDocument(const GlobalOptions& options, const std::string& path,
                       FolderDocument& document) {
  std::optional<std::string> fromFile;
  if (options.passwordFile) {
    fromFile = readFirstLine(*options.passwordFile);
    if (!fromFile) {
      return fail(Text::CliFolderCannotReadPasswordFile, options.passwordFile->c_str());
    }
  }
  CliPasswordPrompt prompt(fromFile);
  document.path = path;
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    noteCause(ExitCause::NotFound);
  }
  try {
    if (!document.load(&prompt)) {
      if (prompt.unavailable()) {
        return fail(Text::CliFolderNoPassword);
      }
      return document.lastError().empty() ? fail(Text::CliFolderLoadFailed, path.c_str())
                                          : fail(Text::CliCannotUseFolder, path.c_str(),
                                                 oneLine(document.lastError()).c_str());
    }
  } catch (const std::exception& error) {
    return fail(Text::CliCannotUseFolder, path.c_str(), oneLine(error.what()).c_str());
  }
  setCurrentFolderDocument(&document);
  keepRefreshTokensIn(document);
  return configureLog(options, &document) ? exitOk : exitFailure;
}

bool configureLog(const GlobalOptions& options, const FolderDocument* document) {
  Logger* logger = Logger::instance();
  if (logger == nullptr) {
    return true;
  }
  LogSettings settings = document != nullptr ? document->logSettings() : LogSettings{};
  if (const char* level = std::getenv("QUILLBOX_LOG_LEVEL"); level != nullptr && *level != '\0') {
    const auto parsed = logLevelFromName(level);
    if (!parsed) {
      fail(Text::CliBadLogLevel, level);
      return false;
    }
    settings.threshold = *parsed;
  }
  if (options.verbosity == Verbosity::Verbose) {
    settings.console = true;
    settings.threshold = std::min(settings.threshold, LogLevel::Info);
  }
  try {
    logger->configureOutputs(settings);
  } catch (const std::exception& error) {
    reportFailure(error.what());
    return false;
  }
  logger->setThreshold(settings.threshold);
  return true;
}

}  // namespace qb::cli
