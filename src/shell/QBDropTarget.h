// The window as a drop target for files.
#pragma once

#include <QObject>
#include <QPoint>
#include <cstdint>
#include <functional>

#include "shell/ComTypes.h"

class QMimeData;
class QWidget;

namespace qb::shell {

// The window as a drop target: any drag is welcome while it passes over the
// window (shown as a copy), and at the drop the data goes to the window's
// upload of received files, which takes files and refuses everything else.
// The window owns it; references are counted but never free it.
class QBDropTarget : public QObject, public com::ComObject {
  Q_OBJECT

 public:
  // receiveFiles uploads the files that the data offers; true when the data
  // offered a file list. It only borrows the data.
  explicit QBDropTarget(std::function<bool(const QMimeData&)> receiveFiles,
                        QObject* parent = nullptr);
  ~QBDropTarget() override;

  // Lets the widget take drops and hands its drag events to this target.
  void attach(QWidget* widget);

  // The answers of the target (effect: DROPEFFECT_*). The key state and the
  // point play no part: a move or link request is answered with copy too.
  com::HRESULT DragEnter(const QMimeData* data, std::uint32_t keyState, QPoint point,
                         std::uint32_t* effect);
  com::HRESULT DragOver(std::uint32_t keyState, QPoint point, std::uint32_t* effect);
  com::HRESULT DragLeave();
  // S_OK with no effect once the files went to the upload (or our own drag
  // came back: nothing is uploaded); E_UNEXPECTED with the copy effect when
  // the data held no file list.
  com::HRESULT Drop(const QMimeData* data, std::uint32_t keyState, QPoint point,
                    std::uint32_t* effect);

  bool accepting() const { return accepting_; }
  // Called instead of the upload when our own drag comes back onto the window.
  void setOwnDropHandler(std::function<void(QPoint point)> handler) {
    ownDrop_ = std::move(handler);
  }

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void lastReferenceGone() override {}

 private:
  std::function<bool(const QMimeData&)> receiveFiles_;
  std::function<void(QPoint)> ownDrop_;
  bool accepting_ = false;
};

}  // namespace qb::shell
