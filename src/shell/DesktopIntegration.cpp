#include "shell/DesktopIntegration.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <memory>

#include "core/Logger.h"
#include "core/Texts.h"
#include "jobs/FolderFlows.h"
#include "jobs/NumberText.h"
#include "shell/Applications.h"
#include "shell/AsyncClipboardCopy.h"
#include "shell/AsyncDragDrop.h"
#include "shell/DownloadFollowUps.h"
#include "shell/FileListMime.h"
#include "shell/OpenWithDialog.h"
#include "shell/QBDataObject.h"
#include "shell/QBDropSource.h"
#include "shell/QBDropTarget.h"
#include "shell/QBMimeData.h"
#include "shell/ShellContextMenu.h"

namespace qb::shell {
namespace {

using Kind = ViewKind;

// The dragged rows' icons, half transparent, placed as they stand in the view.
QPixmap dragImage(QAbstractItemView& view, const std::vector<int>& rows, QPoint& hotSpot) {
  QRect bounds;
  std::vector<std::pair<QRect, QIcon>> icons;
  const int size = view.iconSize().isValid() ? view.iconSize().width() : 32;
  for (int row : rows) {
    const QModelIndex index = view.model()->index(row, 0);
    const QRect cell = view.visualRect(index);
    const QRect icon(cell.topLeft(), QSize(size, size));
    icons.emplace_back(icon, view.model()->data(index, Qt::DecorationRole).value<QIcon>());
    bounds = bounds.united(icon);
  }
  if (bounds.isEmpty()) {
    return {};
  }
  QPixmap image(bounds.size());
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setOpacity(0.5);
  for (const auto& [rect, icon] : icons) {
    icon.paint(&painter, rect.translated(-bounds.topLeft()));
  }
  hotSpot -= bounds.topLeft();
  return image;
}

// Puts the drop source's rule to the drag that Qt runs: each key or button
// press during the drag asks QueryContinueDrag, and a cancel ends the drag
// (Escape, or the right button while the left one is held).
class ContinueRule : public QObject {
 public:
  ContinueRule() {
    // Installed from inside the drag's own loop, so that it sees the presses
    // before the drag's filter, which takes every mouse event.
    QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
  }
  ~ContinueRule() override {
    qApp->removeEventFilter(this);
    source_->Release();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    bool escape = false;
    if (event->type() == QEvent::KeyPress) {
      escape = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
      if (!escape) {
        return false;
      }
    } else if (event->type() != QEvent::MouseButtonPress) {
      return false;
    }
    std::uint32_t keys = 0;
    const Qt::MouseButtons buttons = event->type() == QEvent::MouseButtonPress
                                         ? static_cast<QMouseEvent*>(event)->buttons()
                                         : QGuiApplication::mouseButtons();
    if (buttons & Qt::LeftButton) {
      keys |= com::MK_LBUTTON;
    }
    if (buttons & Qt::RightButton) {
      keys |= com::MK_RBUTTON;
    }
    if (source_->QueryContinueDrag(escape, keys) == com::DRAGDROP_S_CANCEL) {
      QDrag::cancel();
      return true;
    }
    return false;
  }

 private:
  com::QBDropSource* source_ = new com::QBDropSource;
};

}  // namespace

DesktopIntegration::DesktopIntegration(DesktopWindow& window)
    : QObject(&window.widget()),
      window_(window),
      dropTarget_(
          new QBDropTarget([this](const QMimeData& data) { return receiveDrop(data); }, this)) {
  // The views take no drops themselves, so every drop reaches the window.
  dropTarget_->attach(&window_.widget());
  dropTarget_->setOwnDropHandler([this](QPoint point) {
    if (currentDrag_) {
      currentDrag_->dropAt(point, true);
      moveDraggedIcons(point);
    }
  });
  watchView(window_.fileList(), Kind::File);
  watchView(window_.fileTable(), Kind::File);
  watchView(window_.mailTable(), Kind::Mail);
}

DesktopIntegration::~DesktopIntegration() = default;

void DesktopIntegration::watchView(QAbstractItemView* view, Kind kind) {
  view->viewport()->installEventFilter(this);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, &QWidget::customContextMenuRequested, this, [this, view, kind](QPoint point) {
    const QModelIndex index = view->indexAt(point);
    if (index.isValid() && kind == window_.shownKind()) {
      onRightClick(kind, index.row(), view->viewport()->mapToGlobal(point));
    }
  });
}

bool DesktopIntegration::receiveDrop(const QMimeData& data) {
  QStringList paths;
  if (auto files = localFilesOf(data)) {
    for (const std::string& path : *files) {
      paths.append(QString::fromStdString(path));
    }
  }
  return window_.receiveFiles(paths);
}

// --- clipboard --------------------------------------------------------------

void DesktopIntegration::copySelected() {
  const Kind kind = window_.shownKind();
  const std::vector<int> rows = window_.selectedRows();
  if (rows.empty()) {
    logText(LogLevel::Notice, textOf(Text::CopySourceNotSelected),
            textOf(kind == Kind::File ? Text::UiNounFile : Text::UiNounMail));
    return;
  }
  auto* job = new AsyncClipboardCopy;
  if (!job->startCopy(window_, kind, rows)) {
    logText(LogLevel::Error, textOf(Text::ClipboardCopyStartFailed));
  }
  job->release();
}

bool DesktopIntegration::copy(MailBase& item) {
  return copyToClipboard({MailRef<MailBase>(&item)});
}

// --- drag out ---------------------------------------------------------------

void DesktopIntegration::beginDrag(Kind kind, int row, QPoint point) {
  const ViewKind view = kind;
  MailRef<MailBase> item = window_.itemAt(row, view);
  if (!item || !window_.flows().downloadable(*item)) {
    return;
  }
  logMessage(LogLevel::Debug, "Start drag and drop for file %s", item->fileName().c_str());
  std::vector<int> rows = window_.selectedRows();
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
    rows = {row};
  }
  auto drag = makeMail<AsyncDragDrop>(window_);
  if (!drag->startDrag(view, rows, point)) {
    return;
  }
  currentDrag_ = drag;

  auto* data = new com::QBDataObject(drag->items());
  QPointer<QWidget> owner(&window_.widget());
  auto* mime = new QBMimeData(
      *data, [drag, owner] { return owner != nullptr && drag->waitForDownloads(owner); });
  data->Release();
  QAbstractItemView* shown = window_.shownView();
  auto* qdrag = new QDrag(shown);  // Qt deletes it when the transfer is over
  qdrag->setMimeData(mime);
  QPoint hotSpot = point;
  const QPixmap image = dragImage(*shown, drag->rows(), hotSpot);
  if (!image.isNull()) {
    qdrag->setPixmap(image);
    qdrag->setHotSpot(hotSpot);
  }
  Qt::DropAction action;
  if (runDrag) {
    action = runDrag(*qdrag);
  } else {
    ContinueRule rule;
    action = qdrag->exec(Qt::CopyAction);
  }
  if (!drag->dropped()) {
    if (action == Qt::IgnoreAction) {
      drag->cancel();
    } else {
      drag->dropAt(QCursor::pos(), false);
    }
  }
  currentDrag_ = {};
}

void DesktopIntegration::moveDraggedIcons(QPoint windowPoint) {
  QWidget* viewport = window_.fileList()->viewport();
  const QPoint point = viewport->mapFrom(&window_.widget(), windowPoint);
  if (window_.shownView() != window_.fileList() || !viewport->rect().contains(point)) {
    return;
  }
  if (window_.moveIcons(currentDrag_->rows(), point - currentDrag_->startPoint())) {
    logMessage(LogLevel::Debug, "Icons moved in the view");
  }
}

bool DesktopIntegration::eventFilter(QObject* watched, QEvent* event) {
  auto* view = qobject_cast<QAbstractItemView*>(watched->parent());
  if (view == nullptr) {
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto& mouse = static_cast<QMouseEvent&>(*event);
      pressIndex_ = QPersistentModelIndex();
      selectionDeferred_ = false;
      const QModelIndex index = view->indexAt(mouse.position().toPoint());
      if (mouse.button() != Qt::LeftButton || !index.isValid()) {
        return false;
      }
      pressView_ = view;
      pressIndex_ = index;
      pressPoint_ = mouse.position().toPoint();
      // A press on a row of a larger selection keeps the selection, so that
      // all of it can be dragged; without a drag the release selects the row.
      selectionDeferred_ = mouse.modifiers() == Qt::NoModifier &&
                           view->selectionModel()->isSelected(index.siblingAtColumn(0)) &&
                           window_.selectedRows().size() > 1;
      return selectionDeferred_;
    }
    case QEvent::MouseMove: {
      auto& mouse = static_cast<QMouseEvent&>(*event);
      if (!(mouse.buttons() & Qt::LeftButton) || !pressIndex_.isValid() || pressView_ != view ||
          (mouse.position().toPoint() - pressPoint_).manhattanLength() <
              QApplication::startDragDistance()) {
        return false;
      }
      const int row = pressIndex_.row();
      pressIndex_ = QPersistentModelIndex();
      selectionDeferred_ = false;
      beginDrag(kindOf(watched), row, pressPoint_);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const bool deferred = selectionDeferred_ && pressIndex_.isValid() && pressView_ == view;
      if (deferred) {
        view->selectionModel()->setCurrentIndex(
            pressIndex_, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
      pressIndex_ = QPersistentModelIndex();
      selectionDeferred_ = false;
      return deferred;
    }
    default:
      return false;
  }
}

Kind DesktopIntegration::kindOf(QObject* viewport) const {
  return viewport == window_.mailTable()->viewport() ? Kind::Mail : Kind::File;
}

// --- context menu -----------------------------------------------------------

void DesktopIntegration::onRightClick(Kind kind, int row, QPoint globalPoint) {
  logMessage(LogLevel::Debug2, "Right-clicked");
  MailRef<MailBase> item = window_.itemAt(row, kind);
  if (!item || !window_.flows().downloadable(*item)) {
    return;
  }
  // The menu's Delete and Rename work on the selection, as the window's own
  // commands do: a click on a row outside the selection selects that row.
  QAbstractItemView* view = window_.shownView();
  const QModelIndex index = view->model()->index(row, 0);
  if (!view->selectionModel()->isSelected(index)) {
    view->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  showContextMenu(*item, kind == Kind::File, globalPoint);
}

void DesktopIntegration::showContextMenu(MailBase& item, bool renamable, QPoint globalPoint) {
  auto entries = std::make_shared<const ShellContextMenu>(item.fileName());
  ShellActions& actions = *this;  // a private base, reachable only from here
  auto job = makeMail<AsyncInvokeCommand>(item, entries, actions);
  // The download runs while the menu is open.
  queueDownload(window_, item, MailRef<AsyncWindowJob>(job.get()));
  window_.jobs().jobEvent.set();

  QMenu menu(&window_.widget());
  entries->fill(menu, renamable);
  QAction* chosen = runMenu ? runMenu(menu, globalPoint) : menu.exec(globalPoint);
  const int command = chosen != nullptr && chosen->data().isValid() ? chosen->data().toInt() : 0;
  if (command > 0) {
    logMessage(LogLevel::Debug, "Context menu command %d", command);
  } else {
    logMessage(LogLevel::Debug, "Context menu cancelled");
  }
  job->setCommand(command);
  job->run(window_.jobs());
}

bool DesktopIntegration::openWith(const std::string& applicationId, const std::string& path,
                                  int& processFd, std::string& error) {
  if (launch) {
    return launch(applicationId, path, processFd, error);
  }
  if (applicationId.empty()) {
    return launchDefaultApplication(path, processFd, error);
  }
  return launchApplication(applicationId, path, processFd, error);
}

bool DesktopIntegration::openWithChosen(const std::string& fileName, const std::string& path,
                                        int& processFd, std::string& error) {
  processFd = -1;
  const std::optional<OpenWithChoice> choice = chooseApplication(&window_.widget(), fileName, {});
  if (!choice) {
    return false;
  }
  if (launch) {
    return launch(choice->program.empty() ? choice->applicationId : choice->program, path,
                  processFd, error);
  }
  return launchChoice(*choice, path, processFd, error);
}

void DesktopIntegration::deleteSelection() { window_.deleteSelected(); }

void DesktopIntegration::renameSelection() { window_.renameFocused(); }

bool DesktopIntegration::showProperties(MailBase& item) {
  const QFileInfo info(QString::fromStdString(item.fullPath()));
  if (!info.exists()) {
    return false;
  }
  const QString type = QMimeDatabase().mimeTypeForFile(info).comment();
  const std::string modified =
      info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  auto* box = new QMessageBox(
      QMessageBox::Information,
      QString::fromStdString(formatText(Text::PropertiesCaption, item.fileName().c_str())),
      QString::fromStdString(formatText(
          Text::PropertiesText, item.fileName().c_str(), type.toStdString().c_str(),
          formatGroupedNumber(info.size()).c_str(), item.directory().c_str(), modified.c_str())),
      QMessageBox::Ok, &window_.widget());
  box->setObjectName(QStringLiteral("properties"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  return true;
}

}  // namespace qb::shell
