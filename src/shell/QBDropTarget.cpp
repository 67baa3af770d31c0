#include "shell/QBDropTarget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QWidget>

#include "core/Logger.h"
#include "shell/QBMimeData.h"

namespace qb::shell {
namespace {

std::uint32_t keyStateOf(const QDropEvent& event) {
  std::uint32_t state = 0;
  if (event.buttons() & Qt::LeftButton) state |= com::MK_LBUTTON;
  if (event.buttons() & Qt::RightButton) state |= com::MK_RBUTTON;
  if (event.modifiers() & Qt::ShiftModifier) state |= com::MK_SHIFT;
  if (event.modifiers() & Qt::ControlModifier) state |= com::MK_CONTROL;
  if (event.modifiers() & Qt::AltModifier) state |= com::MK_ALT;
  return state;
}

// A copy is offered as copy; no effect as a refusal, so that the source
// never takes the drop for a move and deletes its files.
void answer(QDropEvent& event, com::HRESULT result, std::uint32_t effect) {
  event.setDropAction(effect == com::DROPEFFECT_COPY ? Qt::CopyAction : Qt::IgnoreAction);
  if (result == com::S_OK) {
    event.accept();
  } else {
    event.ignore();
  }
}

}  // namespace

QBDropTarget::QBDropTarget(std::function<bool(const QMimeData&)> receiveFiles, QObject* parent)
    : QObject(parent), receiveFiles_(std::move(receiveFiles)) {}

QBDropTarget::~QBDropTarget() = default;

void QBDropTarget::attach(QWidget* widget) {
  widget->setAcceptDrops(true);
  widget->installEventFilter(this);
}

com::HRESULT QBDropTarget::DragEnter(const QMimeData*, std::uint32_t keyState, QPoint point,
                                     std::uint32_t* effect) {
  accepting_ = true;
  return DragOver(keyState, point, effect);
}

com::HRESULT QBDropTarget::DragOver(std::uint32_t, QPoint, std::uint32_t* effect) {
  if (effect == nullptr) {
    return com::E_INVALIDARG;
  }
  *effect = accepting_ ? com::DROPEFFECT_COPY : com::DROPEFFECT_NONE;
  return com::S_OK;
}

com::HRESULT QBDropTarget::DragLeave() { return com::S_OK; }

com::HRESULT QBDropTarget::Drop(const QMimeData* data, std::uint32_t, QPoint point,
                                std::uint32_t* effect) {
  if (effect == nullptr) {
    return com::E_INVALIDARG;
  }
  logMessage(LogLevel::Debug, "Received DnD drop");
  if (qobject_cast<const QBMimeData*>(data) != nullptr) {
    // The files come from this window: they are already stored.
    if (ownDrop_) {
      ownDrop_(point);
    }
    *effect = com::DROPEFFECT_NONE;
    return com::S_OK;
  }
  if (data != nullptr && receiveFiles_ && receiveFiles_(*data)) {
    *effect = com::DROPEFFECT_NONE;
    return com::S_OK;
  }
  *effect = com::DROPEFFECT_COPY;
  return com::E_UNEXPECTED;
}

bool QBDropTarget::eventFilter(QObject* watched, QEvent* event) {
  std::uint32_t effect = com::DROPEFFECT_NONE;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto& drag = static_cast<QDragEnterEvent&>(*event);
      const com::HRESULT result =
          DragEnter(drag.mimeData(), keyStateOf(drag), drag.position().toPoint(), &effect);
      answer(drag, result, effect);
      return true;
    }
    case QEvent::DragMove: {
      auto& drag = static_cast<QDragMoveEvent&>(*event);
      answer(drag, DragOver(keyStateOf(drag), drag.position().toPoint(), &effect), effect);
      return true;
    }
    case QEvent::DragLeave:
      DragLeave();
      event->accept();
      return true;
    case QEvent::Drop: {
      auto& drop = static_cast<QDropEvent&>(*event);
      const com::HRESULT result =
          Drop(drop.mimeData(), keyStateOf(drop), drop.position().toPoint(), &effect);
      answer(drop, result, effect);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace qb::shell
