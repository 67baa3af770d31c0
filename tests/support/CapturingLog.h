// A test Logger into a scratch file that records status texts and message boxes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/UiHooks.h"
#include "support/ScratchDir.h"

namespace qb::test {

// A Logger writing into a scratch file, with UI hooks that record status
// texts and message boxes. Restores the previous hooks when it goes.
class CapturingLog : public UiHooks {
 public:
  explicit CapturingLog(LogLevel threshold = LogLevel::Debug2);
  ~CapturingLog() override;

  std::string fileText() const;
  void showStatusText(const std::string& text) override;
  void showMessageBox(const std::string& text, const std::string& caption,
                      MessageIcon icon) override;

  std::vector<std::string> statusTexts() const;
  std::vector<std::string> messageBoxes() const;
  Logger& logger() { return logger_; }

 private:
  ScratchDir dir_;
  Logger logger_;
  UiHooks* previousHooks_;
  mutable std::mutex mutex_;
  std::vector<std::string> statusTexts_;
  std::vector<std::string> messageBoxes_;
};

}  // namespace qb::test
