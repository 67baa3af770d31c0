// The window as the desktop layer reaches it: an interface the window implements.
#pragma once

#include <QPoint>
#include <QStringList>
#include <vector>

#include "jobs/JobOwner.h"
#include "mail/MailItem.h"

class QAbstractItemView;
class QWidget;

namespace qb {
class FolderFlows;
}

namespace qb::shell {

// What drops, drags, the clipboard and the context menu need of the window.
// The desktop layer includes nothing of the window's own; the window hands
// this to it. Every call is made on the window's thread.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  // The window itself: the drop target's host and the parent of menus and
  // boxes.
  virtual QWidget& widget() = 0;
  // The owner of the jobs and the folder flows that work on it.
  virtual JobOwner& jobs() = 0;
  virtual FolderFlows& flows() = 0;

  // The views: the file view in its icon modes and in its report mode, the
  // mail view, and the one shown now.
  virtual QAbstractItemView* fileList() = 0;
  virtual QAbstractItemView* fileTable() = 0;
  virtual QAbstractItemView* mailTable() = 0;
  virtual QAbstractItemView* shownView() = 0;
  virtual ViewKind shownKind() = 0;
  // The selected rows of the shown view, in row order.
  virtual std::vector<int> selectedRows() = 0;
  // The item of a row (logged when there is none).
  virtual MailRef<MailBase> itemAt(int row, ViewKind view) = 0;
  // Moves the icons of rows of the file view's icon modes by offset; false
  // when they cannot be moved.
  virtual bool moveIcons(const std::vector<int>& rows, QPoint offset) = 0;

  // Files offered by a drop, as local paths: uploaded as one batch. False
  // when the offer held no files.
  virtual bool receiveFiles(const QStringList& localPaths) = 0;
  // The window's own Remove and Rename commands, on its selection.
  virtual void deleteSelected() = 0;
  virtual void renameFocused() = 0;
};

}  // namespace qb::shell
