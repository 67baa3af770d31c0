// The window's thread as the worker side's executor: posted calls as events, sent ones blocking.
#pragma once

#include <QObject>
#include <functional>

#include "jobs/Executor.h"

namespace qb::ui {

// Lives on the window's thread. A posted call goes behind the calls the
// worker side sends: those are handled first, as the system handles sent
// messages before posted ones, so a sent status text never overwrites what
// a posted completion showed.
class WindowExecutor : public QObject, public Executor {
 public:
  explicit WindowExecutor(QObject* parent = nullptr) : QObject(parent) {}
  void post(std::function<void()> work) override;
  void call(const std::function<void()>& work) override;

 protected:
  void customEvent(QEvent* event) override;
};

}  // namespace qb::ui
