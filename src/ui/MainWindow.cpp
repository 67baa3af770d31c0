#include "ui/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QStatusBar>
#include <QThread>
#include <QVBoxLayout>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "jobs/NumberText.h"
#include "shell/DesktopIntegration.h"
#include "ui/InputWatch.h"
#include "ui/NoticeBar.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/StatusArea.h"

namespace qb::ui {

MainWindow::MainWindow(FolderDocument& document, QWidget* parent)
    : QMainWindow(parent), JobOwner(document) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(qtext(Text::AppName));
  auto* central = new QWidget(this);
  notices_ = new NoticeBar(central);
  views_ = new FolderViews(central);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(notices_);
  layout->addWidget(views_, 1);
  setCentralWidget(central);
  status_ = new StatusArea(statusBar());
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
  desktop_ = new shell::DesktopIntegration(*this);
  resize(350, 250);
  applyLanguage();
  updateTitle();
  setUiHooks(this);
}

MainWindow::~MainWindow() {
  if (uiHooks() == this) {
    setUiHooks(nullptr);
  }
}

void MainWindow::updateTitle() {
  const std::string address =
      document().MailAddress.empty() ? textOf(Text::UiNoAccount) : document().MailAddress;
  const std::string path = document().path.empty() ? textOf(Text::UiNoFile) : document().path;
  setWindowTitle(qformat(Text::UiTitle, textOf(Text::AppName), address.c_str(), path.c_str()));
}

void MainWindow::updateStatusText() {
  if (QThread::currentThread() != thread()) {
    onWindowThread([this] { updateStatusText(); });
    return;
  }
  const bool mails = viewMode() == ModeMail;
  const std::string text = mails ? countStatusText(ViewKind::Mail, views_->mails().rowCount())
                                 : countStatusText(ViewKind::File, views_->files().rowCount());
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
  beginShutdown();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (settingsLoaded_ && !isMinimized()) {
    saveWindowSize();
  }
}

}  // namespace qb::ui
