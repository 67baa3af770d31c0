#include "shell/QBStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb::com {

QBStream::QBStream(std::string path) : path_(std::move(path)) {
  logMessage(LogLevel::Debug2, "Stream for %s created", path_.c_str());
}

QBStream::~QBStream() { logMessage(LogLevel::Debug2, "Stream for %s deleted", path_.c_str()); }

bool QBStream::ensureOpen() {
  if (file_.valid()) {
    return true;
  }
  file_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file_.valid()) {
    logTextWithSystemError(LogLevel::Error, textOf(Text::StreamOpenFailed), path_.c_str());
    return false;
  }
  return true;
}

HRESULT QBStream::Read(void* buffer, std::uint32_t count, std::uint32_t* readCount) {
  if (buffer == nullptr || readCount == nullptr) {
    return STG_E_INVALIDPOINTER;
  }
  *readCount = 0;
  if (!ensureOpen()) {
    return E_FAIL;
  }
  auto* at = static_cast<char*>(buffer);
  std::uint32_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(file_.get(), at + total, count - total);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      logTextWithSystemError(LogLevel::Error, textOf(Text::FailedToReadFile), path_.c_str());
      return E_FAIL;
    }
    if (got == 0) {
      break;
    }
    total += static_cast<std::uint32_t>(got);
  }
  *readCount = total;
  return S_OK;
}

}  // namespace qb::com
