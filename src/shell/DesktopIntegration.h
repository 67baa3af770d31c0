// The window's ways to and from the desktop: drops, drags, clipboard and context menu.
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <string>

#include "mail/MailItem.h"
#include "shell/AsyncInvokeCommand.h"
#include "shell/DesktopWindow.h"

class QAbstractItemView;
class QAction;
class QDrag;
class QMenu;

namespace qb::shell {

class AsyncDragDrop;
class QBDropTarget;

// The window's ways to and from the desktop: files dropped onto it are
// uploaded, rows dragged out of it or copied to the clipboard go out as
// their local copies once downloaded, and a right click on a row shows the
// row's context menu.
class DesktopIntegration : public QObject, private ShellActions {
  Q_OBJECT

 public:
  explicit DesktopIntegration(DesktopWindow& window);
  ~DesktopIntegration() override;

  // The Copy command: the selected rows of the shown view to the clipboard.
  void copySelected();
  // A drag out of the window from the row at point (viewport coordinates);
  // returns when the drag has ended.
  void beginDrag(ViewKind kind, int row, QPoint point);
  // The right click on a row (viewport coordinates of the shown view).
  void onRightClick(ViewKind kind, int row, QPoint globalPoint);
  void showContextMenu(MailBase& item, bool renamable, QPoint globalPoint);

  QBDropTarget& dropTarget() { return *dropTarget_; }
  AsyncDragDrop* currentDrag() const { return currentDrag_.get(); }

  // For tests, in place of the desktop: the menu's modal loop (returns the
  // chosen action or none), the drag's (returns the drop action) and the
  // application launcher (given the application's id, or the chosen
  // program's path).
  std::function<QAction*(QMenu& menu, QPoint globalPoint)> runMenu;
  std::function<Qt::DropAction(QDrag& drag)> runDrag;
  std::function<bool(const std::string& applicationId, const std::string& path, int& processFd,
                     std::string& error)>
      launch;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ShellActions
  bool openWith(const std::string& applicationId, const std::string& path, int& processFd,
                std::string& error) override;
  bool openWithChosen(const std::string& fileName, const std::string& path, int& processFd,
                      std::string& error) override;
  void deleteSelection() override;
  void renameSelection() override;
  bool copy(MailBase& item) override;
  bool showProperties(MailBase& item) override;

  bool receiveDrop(const QMimeData& data);
  // Our own drag came back onto the window: in an icon mode of the file view
  // its icons move to where they were dropped (window coordinates).
  void moveDraggedIcons(QPoint windowPoint);
  void watchView(QAbstractItemView* view, ViewKind kind);
  ViewKind kindOf(QObject* viewport) const;

  DesktopWindow& window_;
  QBDropTarget* dropTarget_;
  MailRef<AsyncDragDrop> currentDrag_;
  // A press that may start a drag.
  QPointer<QAbstractItemView> pressView_;
  QPersistentModelIndex pressIndex_;
  QPoint pressPoint_;
  bool selectionDeferred_ = false;
};

}  // namespace qb::shell
