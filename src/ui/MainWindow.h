// The program's one window and the operations the worker threads call on it.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/UiHooks.h"
#include "jobs/FolderFlows.h"
#include "jobs/JobOwner.h"
#include "mail/MailItem.h"
#include "shell/DesktopWindow.h"
#include "ui/CommandIds.h"
#include "ui/DialogQuestions.h"
#include "ui/FolderViews.h"
#include "ui/MainMenu.h"
#include "ui/WindowExecutor.h"

namespace qb {
class FolderDocument;
class MailFile;
class Eml;
}  // namespace qb

namespace qb::shell {
class DesktopIntegration;
}

namespace qb::ui {

class NoticeBar;
class SearchBox;
class StatusArea;
class TransferList;
class TransferPanel;

// The program's one window: the views over the stored files and the other
// mails, the status bar, the menus and the commands. Its operations are
// spread over files by concern: MainWindow.cpp (the window, title and status
// texts), WindowSettings.cpp (view mode, persisted layout, language),
// Commands.cpp (the menu commands and the folder document commands).
class MainWindow : public QMainWindow,
                   public UiHooks,
                   public JobOwner,
                   public shell::DesktopWindow {
  Q_OBJECT

 public:
  explicit MainWindow(FolderDocument& document, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The folder operations, asking with the window's dialogs.
  FolderFlows& flows() override { return flows_; }
  FolderViews& views() { return *views_; }
  StatusArea& status() { return *status_; }
  NoticeBar& notices() { return *notices_; }
  SearchBox& searchBox() { return *search_; }
  TransferList& transfers() { return *transfers_; }
  TransferPanel& transferPanel() { return *transferPanel_; }
  const MainMenu& menu() const { return menu_; }
  // Drops, drags, the clipboard and the context menu (src/shell).
  shell::DesktopIntegration& desktop() { return *desktop_; }

  // ---- window and status texts
  void updateTitle();
  // The size of a window whose document stored none.
  QSize firstSize() const;
  void updateStatusText() override;
  void showSelectionStatus();
  bool anyEncryptedFileShown() const;

  // UiHooks: from any thread; a worker's call returns once the window has
  // shown the text or the box was closed.
  void showStatusText(const std::string& text) override;
  void showMessageBox(const std::string& text, const std::string& caption,
                      MessageIcon icon) override;
  // Errors, and what the user's own action on this thread caused, stay in the
  // status bar until the user's next action.
  void showLogText(const std::string& text, LogLevel level) override;
  void showNotice(const std::string& text) override;
  void showFailureNotice(const std::string& text, Remedy remedy) override;

  // The file commands and the drop need an account.
  bool hasAccount() const;
  // Enables the commands for the account and the view mode; the empty
  // view's hint.
  void updateCommandStates();

  // ---- rows (ViewRows.cpp)
  // Adds a row for the item to the folder model, which the view shows; the
  // row index in the view.
  int addFileRow(MailRef<MailFile> item, bool inProgress);
  int addMailRow(MailRef<Eml> item);
  // Shows the item's current size and dates and clears the mark.
  void settleFileRow(int row);
  MailFile* fileAt(int row) const;
  // Every column's text again (types, dates, origin, encryption), in the
  // language now chosen.
  void refreshRowTexts();
  // A file row's mark; for the window's thread, which is the one that moves
  // rows.
  bool isInProgress(int row) const;
  void setInProgress(int row, bool inProgress);

  // ---- view mode, persisted layout, language (WindowSettings.cpp)
  void setViewMode(ViewMode mode);
  ViewMode viewMode() const { return views_->mode(); }
  void setShowLastUpdate(bool shown);
  bool showLastUpdate() const { return views_->showLastUpdate(); }
  void loadWindowSettings();
  void applyLanguage();
  // Stores the window's size under [Window] when the document has a file.
  void saveWindowSize();
  // Stores where the window is (its frame's top left) under [Window].
  void saveWindowPosition();
  // Stores a view's sort column and direction.
  void saveSort(ItemListModel::Kind kind);
  // Stores the widths the user gave a report's columns.
  void saveColumnWidths(ItemListModel::Kind kind);

  // ---- commands (Commands.cpp)
  void onCommand(int id);
  // Saves the window's document (asking for a path when it has none, or
  // when asked to); false when not saved.
  bool saveDocument(bool ask);

  // ---- the commands' side of the folder flows (UploadFlow.cpp,
  // DownloadFlow.cpp, EditFlow.cpp); the flows themselves are FolderFlows.
  // One batch sharing one overwrite decision; queued together unless
  // cancelled.
  void uploadBatch(const std::vector<std::string>& sourcePaths);
  void uploadWithDialog();
  // Files offered by a drop or the clipboard, as local paths. False when the
  // offer held no files.
  bool receiveFiles(const QStringList& localPaths) override;
  void downloadSelected();
  // A failed or cancelled transfer of the panel again: the upload of its
  // local file, or the download with what was to follow it.
  void retryTransfer(int id);
  void openItem(ItemListModel::Kind kind, int row);
  void deleteSelected() override;
  // Moves the selection off the rows being deleted, to the next one.
  void selectAfterDelete(const std::vector<int>& rows);
  void renameFocused() override;
  bool onBeginLabelEdit(int row);
  void onEndLabelEdit(int row, const QString& newName);
  // The file view's hint while it has no rows, for tests.
  QString emptyHint() const { return views_->emptyHint(); }
  void setAcceleratorsEnabled(bool enabled);
  // Shows the window and asks for the first listing (asking for the account
  // first when the document has none).
  void start();

  // Hides the window and starts the orderly stop (a stop signal).
  void beginShutdown();
  // The close box and Exit: while files have changes that are not on the
  // server yet (rows in progress, changed copies), asks whether to upload
  // them and quit once they are stored, to quit and keep the copies for the
  // next start, or to stay; then the orderly stop.
  void requestExit();
  // Asks the server for a fresh listing of the mailbox.
  void requestListing();
  // The file commands (Refresh, Upload, Download, Rename, Copy, Paste, Remove).
  void fileCommand(int id);
  // The same-account check for a document about to be opened; true when
  // another window shows that account (and has been brought to the front).
  std::function<bool(const FolderDocument&)> accountOpenElsewhere;

  // ---- JobOwner: the worker side's calls (WorkerBridge.cpp). Each runs on
  // the window's thread; a worker's call of a "sent" operation waits for it,
  // a "posted" one is queued.
  Executor& executor() override { return executor_; }
  void removeItem(MailBase& item, bool quiet) override;
  void settleItem(MailFile& item) override;
  void relabelItem(MailFile& item) override;
  void refreshIcons(MailRef<MailFile> item) override;
  void mergeListing(std::vector<MailRef<MailFile>> files, std::vector<MailRef<Eml>> mails) override;
  MailRef<MailFile> findFileByName(const std::string& name) override;
  Mark markOf(const MailBase& item) override;
  Marking markInProgressIfIdle(MailFile& item, const std::function<bool()>& when) override;
  void addUploadRow(MailRef<MailFile> item) override;
  std::vector<FileEntry> fileEntries() override;
  void progress(std::uint64_t done, std::uint64_t total) override;
  void progressEnd() override;
  void jobEnded(const ThreadJob& job, int result) override;
  void jobQueued(const ThreadJob& job) override;
  void jobStarted(const ThreadJob& job) override;

  // ---- shell::DesktopWindow: what drops, drags, the clipboard and the
  // context menu need of the window (ViewRows.cpp)
  QWidget& widget() override { return *this; }
  JobOwner& jobs() override { return *this; }
  QAbstractItemView* fileList() override;
  QAbstractItemView* fileTable() override;
  QAbstractItemView* mailTable() override;
  QAbstractItemView* shownView() override;
  ViewKind shownKind() override;
  std::vector<int> selectedRows() override;
  MailRef<MailBase> itemAt(int row, ViewKind view) override;
  bool moveIcons(const std::vector<int>& rows, QPoint offset) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  // The window was hidden for the stop; the owner ends the threads and the loop.
  void shutdownStarted();
  // New, Open or the account configuration changed the document's account.
  void documentChanged();

 private:
  // Runs `call` on the window's thread and waits for it; at once when the
  // caller is that thread.
  void onWindowThread(const std::function<void()>& call) { executor_.call(call); }
  // Queues `call` for the window's thread behind the calls workers send.
  void postToWindow(std::function<void()> call) { executor_.post(std::move(call)); }
  // Runs `call` on the window's thread at once there, else queued at the
  // normal priority (behind the calls workers sent before).
  void inOrderOnWindowThread(std::function<void()> call);
  void mergeOnWindowThread(std::vector<MailRef<MailFile>>& files, std::vector<MailRef<Eml>>& mails);
  // Brings the views' item models in line with a change of the folder
  // model (on the window's thread, which makes every change).
  void showChange(const FolderChange& change);
  // Fills both views from the folder model.
  void showAllRows();
  // Appends a view row for the item, with its icon and type name; the row
  // takes over the reference. An in-progress row shows no size and no date yet.
  int showFileRow(MailRef<MailFile> item, bool inProgress);
  int showMailRow(MailRef<Eml> item);
  void pasteFiles();
  void selectView(ViewMode mode);
  void setLanguage(bool english);
  void showAbout();
  void configureCurrentAccount();
  void newDocument();
  void openDocument();
  void configureEncryptionCommand();

  WindowExecutor executor_;
  // The rows and marks; the item models of the views show them (showChange).
  FolderModel model_;
  DialogQuestions questions_{this};
  FolderFlows flows_{*this, questions_};
  FolderViews* views_;
  StatusArea* status_;
  NoticeBar* notices_;
  SearchBox* search_;
  TransferList* transfers_;
  TransferPanel* transferPanel_;
  // The local files of this session's uploads by stored name, for Retry.
  std::map<std::string, std::string> uploadSources_;
  // The transfer under way shown in the status bar.
  void showTransferStatus();
  MainMenu menu_;
  shell::DesktopIntegration* desktop_;  // a child of the window
  QList<QAction*> shortcuts_;
  // Names of the files whose changes are not on the server yet.
  std::vector<std::string> unsentFiles();
  void quitOnceUploaded();
  // At the start: offers the copies an earlier process left with changes
  // (upload once listed, or keep them).
  void offerUnsentEdits();
  void sendUnsentEdits();

  // What the empty file view says: how far the listing of the folder got.
  enum class Listing { NotAsked, Loading, Listed, Failed };
  void setListing(Listing state);
  Listing listing_ = Listing::NotAsked;

  // A move is stored once the window has come to rest.
  QTimer* positionSave_;
  bool transferPanelShown_ = false;
  static constexpr int transferPanelDelay = 1000;  // ms
  bool settingsLoaded_ = false;
  bool quitOnceUploaded_ = false;
  bool uploadUnsentAfterListing_ = false;
};

}  // namespace qb::ui
