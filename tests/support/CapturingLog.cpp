#include "support/CapturingLog.h"

namespace qb::test {

CapturingLog::CapturingLog(LogLevel threshold) : previousHooks_(uiHooks()) {
  setUiHooks(this);
  LogSettings settings;
  settings.fileName = (dir_ / "test.log").string();
  settings.threshold = threshold;
  logger_.configureOutputs(settings);
  logger_.setThreshold(threshold);
}

CapturingLog::~CapturingLog() { setUiHooks(previousHooks_); }

std::string CapturingLog::fileText() const {
  const auto path = dir_ / "test.log";
  return std::filesystem::exists(path) ? readFileBytes(path) : std::string();
}

void CapturingLog::showStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  statusTexts_.push_back(text);
}

void CapturingLog::showMessageBox(const std::string& text, const std::string& caption,
                                  MessageIcon) {
  std::lock_guard lock(mutex_);
  messageBoxes_.push_back(caption + ": " + text);
}

std::vector<std::string> CapturingLog::statusTexts() const {
  std::lock_guard lock(mutex_);
  return statusTexts_;
}

std::vector<std::string> CapturingLog::messageBoxes() const {
  std::lock_guard lock(mutex_);
  return messageBoxes_;
}

}  // namespace qb::test
