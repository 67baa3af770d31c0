// The worker side's calls into the window. Every one of them works on the
// views on the window's thread; a worker waits for the "sent" ones, so the
// item references it passes stay alive meanwhile. The window's thread never
// waits for a worker.
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "core/Logger.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/Progress.h"
#include "ui/QtText.h"
#include "ui/StatusArea.h"

namespace qb::ui {
namespace {

ItemListModel::Kind kindOf(ViewKind view) {
  return view == ViewKind::File ? ItemListModel::Kind::Files : ItemListModel::Kind::Mails;
}

// A posted call. It goes behind the calls the worker side sends: those are
// handled first, as the system handles sent messages before posted ones, so
// a sent status text never overwrites what a posted completion showed.
class PostedCall : public QEvent {
 public:
  explicit PostedCall(std::function<void()> call) : QEvent(kind()), call(std::move(call)) {}
  static QEvent::Type kind() {
    static const int registered = QEvent::registerEventType();
    return static_cast<QEvent::Type>(registered);
  }
  std::function<void()> call;
};

}  // namespace

void MainWindow::postToWindow(std::function<void()> call) {
  QCoreApplication::postEvent(this, new PostedCall(std::move(call)), Qt::LowEventPriority);
}

void MainWindow::customEvent(QEvent* event) {
  if (event->type() == PostedCall::kind()) {
    static_cast<PostedCall*>(event)->call();
    return;
  }
  QMainWindow::customEvent(event);
}

void MainWindow::onWindowThread(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
  } else {
    QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
  }
}

void MainWindow::downloadFinished(MailRef<AsyncWindowJob> followUp) {
  postToWindow([this, followUp] {
    logText(LogLevel::Info, textOf(Text::JobDownloadFinished));
    followUp->markReady();
    followUp->run(*this);
  });
}

void MainWindow::removeItem(MailBase& item, bool quiet) {
  onWindowThread([&] {
    const bool isFile = dynamic_cast<MailFile*>(&item) != nullptr;
    if (!isFile && dynamic_cast<Eml*>(&item) == nullptr) {
      logText(LogLevel::Error, textOf(Text::UiNeitherFileNorMail),
              static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&item)));
      return;
    }
    logMessage(LogLevel::Debug, isFile ? "Delete file %s" : "Delete mail %s",
               item.fileName().c_str());
    ItemListModel& model = isFile ? views_->files() : views_->mails();
    const int row = model.findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    model.removeRowAt(row);
    if (!quiet) {
      updateStatusText();
    }
  });
}

void MainWindow::settleItem(MailFile& item) {
  onWindowThread([&] {
    const int row = views_->files().findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    settleFileRow(row);
  });
}

void MainWindow::relabelItem(MailFile& item) {
  onWindowThread([&] {
    const int row = views_->files().findItem(&item);
    if (row < 0) {
      logText(LogLevel::Warning, textOf(Text::JobCannotFindItem), item.fileName().c_str());
      return;
    }
    views_->files().setLabel(row, QString::fromStdString(item.fileName()));
  });
}

void MainWindow::refreshIcons(MailRef<MailFile> item) {
  postToWindow([this, item] {
    views_->files().replaceIcon(item->getImageIndex(),
                                fileTypeOf(QString::fromStdString(item->fullPath())).icon);
  });
}

void MainWindow::mergeListing(std::vector<MailRef<MailFile>> files,
                              std::vector<MailRef<Eml>> mails) {
  // One call for the whole merge: the user never sees a half-filled view.
  onWindowThread([&] { mergeOnWindowThread(files, mails); });
}

int MainWindow::findItem(ViewKind view, const MailBase& item) {
  int row = -1;
  onWindowThread([&] { row = views_->model(kindOf(view)).findItem(&item); });
  return row;
}

int MainWindow::findFileByName(const std::string& name) {
  int row = -1;
  onWindowThread([&] { row = views_->files().findLabel(QString::fromStdString(name)); });
  return row;
}

MailRef<MailBase> MainWindow::itemAt(int index, std::optional<ViewKind> view) {
  MailRef<MailBase> item;
  onWindowThread([&] {
    const ItemListModel::Kind kind = view ? kindOf(*view) : views_->shownKind();
    const ItemListModel& model = views_->model(kind);
    if (!model.validRow(index)) {
      logText(LogLevel::Error, textOf(Text::UiNoItemAtIndex), index);
      return;
    }
    item = model.rowAt(index).item;
    if (!item) {
      logText(LogLevel::Error, textOf(Text::UiEmptyParameterAtIndex), index);
    }
  });
  return item;
}

int MainWindow::nextFileRow(int row) {
  int next = -1;
  onWindowThread([&] { next = row + 1 < views_->files().rowCount() ? row + 1 : -1; });
  return next;
}

bool MainWindow::isInProgress(int row) {
  bool marked = false;
  onWindowThread([&] { marked = views_->files().isInProgress(row); });
  return marked;
}

void MainWindow::setInProgress(int row, bool inProgress) {
  onWindowThread([&] { views_->files().setInProgress(row, inProgress); });
}

void MainWindow::progress(std::uint64_t done, std::uint64_t total) {
  onWindowThread([&] { status_->setProgress(progressPercent(done, total)); });
}

void MainWindow::progressEnd() {
  onWindowThread([&] { status_->setProgress(0); });
}

}  // namespace qb::ui
