// What the core asks of a user interface: status texts and message boxes.
#pragma once

#include <string>

#include "core/LogLevel.h"

namespace qb {

enum class MessageIcon { Information, Warning, Error, Question };

// What the core asks of a user interface. The window installs an
// implementation; without one, status texts and message boxes are dropped,
// so nothing blocks in a program without a GUI. Calls may come from any
// thread; a worker's call returns once the GUI thread has handled it.
class UiHooks {
 public:
  virtual ~UiHooks() = default;
  virtual void showStatusText(const std::string& text) = 0;
  virtual void showMessageBox(const std::string& text, const std::string& caption,
                              MessageIcon icon) = 0;
  // A log line for the status bar with its level; by default the same as
  // showStatusText.
  virtual void showLogText(const std::string& text, LogLevel) { showStatusText(text); }
  // A failure the user must know of even when not looking at the status bar
  // (a failed upload, login, connection or open), shown without blocking.
  virtual void showNotice(const std::string&) {}
  // The same for a failure the user may mend: by trying again, or by
  // correcting the account (a refused login or TLS handshake).
  enum class Remedy { None, Retry, AccountSettings };
  virtual void showFailureNotice(const std::string& text, Remedy) { showNotice(text); }
};

void setUiHooks(UiHooks* hooks);
UiHooks* uiHooks();

inline void showNotice(const std::string& text) {
  if (UiHooks* hooks = uiHooks()) {
    hooks->showNotice(text);
  }
}

inline void showFailureNotice(const std::string& text, UiHooks::Remedy remedy) {
  if (UiHooks* hooks = uiHooks()) {
    hooks->showFailureNotice(text, remedy);
  }
}

}  // namespace qb
