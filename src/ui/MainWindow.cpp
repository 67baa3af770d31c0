#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/NumberText.h"
#include "shell/DesktopIntegration.h"
#include "ui/InputWatch.h"
#include "ui/NoticeBar.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/SearchBox.h"
#include "ui/StatusArea.h"
#include "ui/TransferPanel.h"
#include "ui/Transfers.h"

namespace qb::ui {

MainWindow::MainWindow(FolderDocument& document, QWidget* parent)
    : QMainWindow(parent), JobOwner(document) {
  model_.setListener([this](const FolderChange& change) { showChange(change); });
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(qtext(Text::AppName));
  auto* central = new QWidget(this);
  notices_ = new NoticeBar(central);
  views_ = new FolderViews(central);
  search_ = new SearchBox(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(notices_);
  layout->addWidget(search_);
  layout->addWidget(views_, 1);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    views_->setFilter(text);
    updateStatusText();
  });
  connect(search_, &SearchBox::left, this, [this] { views_->shownView()->setFocus(); });
  auto* find = new QAction(this);
  find->setShortcut(QKeySequence::Find);
  connect(find, &QAction::triggered, this, [this] {
    search_->setFocus(Qt::ShortcutFocusReason);
    search_->selectAll();
  });
  addAction(find);
  setCentralWidget(central);
  status_ = new StatusArea(statusBar());
  transfers_ = new TransferList(this);
  transferPanel_ = new TransferPanel(*transfers_, this);
  addDockWidget(Qt::BottomDockWidgetArea, transferPanel_);
  transferPanel_->hide();
  connect(transfers_, &TransferList::cancelRequested, this, [this] { jobEvent.set(); });
  connect(transfers_, &TransferList::changed, this, &MainWindow::showTransferStatus);
  connect(transferPanel_, &TransferPanel::retryRequested, this, &MainWindow::retryTransfer);
  connect(transferPanel_->toggleViewAction(), &QAction::toggled, this, [this](bool shown) {
    if (QAction* action = menu_.action(CmdTransfers)) {
      action->setChecked(shown);
    }
  });
  views_->files().extraToolTip = [this](const void* item) {
    const Transfer* t = transfers_->forItem(item);
    return t != nullptr ? TransferList::summary(*t) : QString();
  };
  new InputWatch(
      this, [this] { status_->release(); },
      [this] {
        activateWindow();
        views_->shownView()->setFocus();
      });
  shortcuts_ = buildShortcuts(this, [this](int id) { onCommand(id); });
  connect(views_, &FolderViews::columnClicked, this, [this](ItemListModel::Kind kind, int column) {
    if (kind == views_->shownKind()) {
      views_->sortByColumn(kind, column);
    }
  });
  connect(views_, &FolderViews::fileSelectionChanged, this, &MainWindow::showSelectionStatus);
  connect(views_, &FolderViews::rowActivated, this, &MainWindow::openItem);
  views_->canEditLabel = [this](int row) { return onBeginLabelEdit(row); };
  connect(views_, &FolderViews::labelEditClosed, this, [this] { setAcceleratorsEnabled(true); });
  // Decided after the editor has closed, so a refusal's message box does not
  // open from inside the editor.
  connect(&views_->files(), &ItemListModel::labelEdited, this, &MainWindow::onEndLabelEdit,
          Qt::QueuedConnection);
  connect(this, &MainWindow::documentChanged, this, &MainWindow::updateCommandStates);
  connect(views_, &FolderViews::columnWidthsChanged, this, &MainWindow::saveColumnWidths);
  connect(views_, &FolderViews::sortChanged, this, &MainWindow::saveSort);
  positionSave_ = new QTimer(this);
  positionSave_->setSingleShot(true);
  positionSave_->setInterval(300);
  connect(positionSave_, &QTimer::timeout, this, &MainWindow::saveWindowPosition);
  connect(notices_, &NoticeBar::retryChosen, this, [this] {
    if (hasAccount()) {
      requestListing();
    }
  });
  connect(notices_, &NoticeBar::accountSettingsChosen, this, [this] { onCommand(CmdConfigure); });
  desktop_ = new shell::DesktopIntegration(*this);
  resize(firstSize());
  applyLanguage();
  updateTitle();
  setUiHooks(this);
}

MainWindow::~MainWindow() {
  // The panel is hidden as the window's children go, after the menu.
  disconnect(transferPanel_->toggleViewAction(), nullptr, this, nullptr);
  if (uiHooks() == this) {
    setUiHooks(nullptr);
  }
}

QSize MainWindow::firstSize() const {
  // About twenty rows of the report, with the menu, the header and the
  // status bar around them.
  const int row = fontMetrics().height() + 6;
  return {std::max(720, 40 * fontMetrics().averageCharWidth()), 20 * row + 5 * row};
}

void MainWindow::updateTitle() {
  const std::string address = document().account.MailAddress.empty()
                                  ? textOf(Text::UiNoAccount)
                                  : document().account.MailAddress;
  const std::string path = document().path.empty() ? textOf(Text::UiNoFile) : document().path;
  setWindowTitle(qformat(Text::UiTitle, textOf(Text::AppName), address.c_str(), path.c_str()));
}

void MainWindow::updateStatusText() {
  if (QThread::currentThread() != thread()) {
    onWindowThread([this] { updateStatusText(); });
    return;
  }
  const bool mails = viewMode() == ModeMail;
  const int count = mails ? views_->mails().rowCount() : views_->files().rowCount();
  std::string text = countStatusText(mails ? ViewKind::Mail : ViewKind::File, count);
  if (!views_->filterText().isEmpty()) {
    // "3 of 10 file(s) shown" in place of the count; the server's part stays.
    const std::string plain =
        formatText(mails ? Text::JobStatusMails : Text::JobStatusFiles, count);
    const int shown = views_->shownCount(views_->shownKind());
    text = formatText(mails ? Text::UiFilteredMailStatus : Text::UiFilteredStatus, shown, count) +
           text.substr(std::min(plain.size(), text.size()));
  }
  status_->setText(QString::fromStdString(text));
  status_->setViewName(qtext(mails ? Text::UiViewNameMail : Text::UiViewNameFile));
}

void MainWindow::showSelectionStatus() {
  const std::vector<int> rows = views_->selectedFileRows();
  if (rows.empty()) {
    updateStatusText();
    return;
  }
  int count = 0;
  std::uint64_t total = 0;
  ItemListModel& files = views_->files();
  for (int row : rows) {
    if (!files.rowAt(row).item) {
      logText(LogLevel::Warning, textOf(Text::JobEmptyMailFile), row);
      continue;
    }
    ++count;
    if (files.rowAt(row).values.size != MailBase::unknownSize) {
      total += files.rowAt(row).values.size;
    }
  }
  status_->setText(qformat(Text::UiSelectionStatus, count, formatGroupedNumber(total).c_str()));
}

bool MainWindow::anyEncryptedFileShown() const {
  const ItemListModel& files = views_->files();
  for (int row = 0; row < files.rowCount(); ++row) {
    if (files.rowAt(row).values.encrypted) {
      return true;
    }
  }
  return false;
}

void MainWindow::showStatusText(const std::string& text) { showLogText(text, LogLevel::Info); }

void MainWindow::showLogText(const std::string& text, LogLevel level) {
  const QString line = QString::fromStdString(text);
  const bool here = QThread::currentThread() == thread();
  // Progress lines of the worker side come and go; a refusal of the user's
  // own command (said on this thread) and every error stay.
  const bool hold = level >= LogLevel::Warning || (here && level >= LogLevel::Notice);
  if (here) {
    status_->showMessage(line, hold);
  } else {
    QMetaObject::invokeMethod(
        this, [this, line, hold] { status_->showMessage(line, hold); },
        Qt::BlockingQueuedConnection);
  }
}

void MainWindow::showNotice(const std::string& text) {
  const QString line = QString::fromStdString(text);
  if (QThread::currentThread() == thread()) {
    notices_->add(line);
  } else {
    QMetaObject::invokeMethod(
        this, [this, line] { notices_->add(line); }, Qt::QueuedConnection);
  }
}

void MainWindow::showFailureNotice(const std::string& text, Remedy remedy) {
  const QString line = QString::fromStdString(text);
  QMetaObject::invokeMethod(
      this, [this, line, remedy] { notices_->add(line, remedy); }, Qt::AutoConnection);
}

void MainWindow::showTransferStatus() {
  for (const Transfer& t : transfers_->all()) {
    if (!t.finished() && t.state != Transfer::State::Queued) {
      status_->setTransferText(TransferList::summary(t));
      return;
    }
  }
  status_->setTransferText(QString());
}

void MainWindow::showMessageBox(const std::string& text, const std::string& caption,
                                MessageIcon icon) {
  const QString body = boxText(QString::fromStdString(text));
  const QString title = QString::fromStdString(caption);
  auto show = [this, body, title, icon] {
    Prompts::message(isVisible() ? this : nullptr, icon, title, body);
  };
  if (QThread::currentThread() == thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
  }
}

void MainWindow::beginShutdown() {
  if (!isVisible()) {
    return;  // the stop is under way already
  }
  logMessage(LogLevel::Debug, "Start finishing process");
  hide();
  emit shutdownStarted();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window goes only once the threads have ended
  requestExit();
}

std::vector<std::string> MainWindow::unsentFiles() {
  const std::vector<UnsentEdit> unsent = UnsentEdits(document().account.unsentEditsFile).pending();
  std::vector<std::string> names;
  const ItemListModel& files = views_->files();
  for (int row = 0; row < files.rowCount(); ++row) {
    const MailFile* file = fileAt(row);
    if (file == nullptr) {
      continue;
    }
    const bool changed = std::any_of(unsent.begin(), unsent.end(), [&](const UnsentEdit& edit) {
      return edit.path == file->fullPath();
    });
    if (files.isInProgress(row) || changed) {
      names.push_back(file->fileName());
    }
  }
  return names;
}

void MainWindow::requestExit() {
  if (!isVisible()) {
    return;
  }
  const std::vector<std::string> names = unsentFiles();
  if (names.empty()) {
    beginShutdown();
    return;
  }
  std::string list;
  for (const std::string& name : names) {
    list += "\n    " + name;
  }
  const auto answer = Prompts::message(
      this, MessageIcon::Question, qtext(Text::UiExitCaption),
      boxText(qformat(Text::UiExitQuestion, list.c_str())),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save, false,
      {{QMessageBox::Save, qtext(Text::UiExitUploadAndWait)},
       {QMessageBox::Discard, qtext(Text::UiExitKeepCopies)},
       {QMessageBox::Cancel, qtext(Text::UiButtonCancelMnemonic)}});
  if (answer == QMessageBox::Discard) {
    logText(LogLevel::Notice, textOf(Text::UiExitCopiesKept));
    beginShutdown();
  } else if (answer == QMessageBox::Save) {
    quitOnceUploaded();
  }
}

void MainWindow::quitOnceUploaded() {
  const ItemListModel& files = views_->files();
  std::vector<MailRef<MailFile>> items;
  for (int row = 0; row < files.rowCount(); ++row) {
    if (MailFile* file = fileAt(row)) {
      items.emplace_back(file);
    }
  }
  // Changed copies that are idle (settling, or after a failed upload) go now.
  const std::vector<UnsentEdit> unsent = UnsentEdits(document().account.unsentEditsFile).pending();
  for (const MailRef<MailFile>& item : items) {
    if (std::any_of(unsent.begin(), unsent.end(),
                    [&](const UnsentEdit& edit) { return edit.path == item->fullPath(); })) {
      uploadChangedCopy(*item);
    }
  }
  logText(LogLevel::Notice, textOf(Text::UiExitWaitingForUploads));
  if (quitOnceUploaded_) {
    return;  // the timer runs already
  }
  quitOnceUploaded_ = true;
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    const ItemListModel& rows = views_->files();
    for (int row = 0; row < rows.rowCount(); ++row) {
      if (rows.isInProgress(row)) {
        return;
      }
    }
    timer->stop();
    quitOnceUploaded_ = false;
    // What failed to go stays in the journal for the next start.
    beginShutdown();
  });
  timer->start(250);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (settingsLoaded_ && isVisible() && !isMinimized() && !isMaximized()) {
    positionSave_->start();
  }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (settingsLoaded_ && !isMinimized()) {
    saveWindowSize();
  }
}

}  // namespace qb::ui
