#pragma once

#include <QMainWindow>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/UiHooks.h"
#include "mail/MailItem.h"
#include "ui/CommandIds.h"
#include "ui/FolderViews.h"
#include "ui/MainMenu.h"

namespace qb {
class FolderDocument;
class MailFile;
class Eml;
}  // namespace qb

namespace qb::ui {

class StatusArea;

// The program's one window: the views over the stored files and the other
// mails, the status bar, the menus and the commands. Its operations are
// spread over files by concern: MainWindow.cpp (the window, title and status
// texts), WindowSettings.cpp (view mode, persisted layout, language),
// Commands.cpp (the menu commands and the folder document commands).
class MainWindow : public QMainWindow, public UiHooks {
  Q_OBJECT

 public:
  explicit MainWindow(FolderDocument& document, QWidget* parent = nullptr);
  ~MainWindow() override;

  FolderDocument& folder() { return document_; }
  FolderViews& views() { return *views_; }
  StatusArea& status() { return *status_; }
  const MainMenu& menu() const { return menu_; }

  // ---- window and status texts
  void updateTitle();
  void updateStatusText();
  void showSelectionStatus();
  void setProgress(std::uint64_t done, std::uint64_t total);
  void endProgress();
  bool anyEncryptedFileShown() const;

  // UiHooks: from any thread; a worker's call returns once the window has
  // shown the text or the box was closed.
  void showStatusText(const std::string& text) override;
  void showMessageBox(const std::string& text, const std::string& caption,
                      MessageIcon icon) override;

  // ---- rows (ViewRows.cpp)
  // Appends a row for the item, with its icon and type name; the row takes
  // over the reference. An in-progress row shows no size and no date yet.
  int addFileRow(MailRef<MailFile> item, bool inProgress);
  int addMailRow(MailRef<Eml> item);
  // Shows the item's current size and dates and clears the mark.
  void settleFileRow(int row);
  MailFile* fileAt(int row) const;

  // ---- view mode, persisted layout, language (WindowSettings.cpp)
  void setViewMode(ViewMode mode);
  ViewMode viewMode() const { return views_->mode(); }
  void setShowLastUpdate(bool shown);
  bool showLastUpdate() const { return views_->showLastUpdate(); }
  void loadWindowSettings();
  void applyLanguage();
  // Stores the window's size under [Window] when the document has a file.
  void saveWindowSize();

  // ---- commands (Commands.cpp)
  void onCommand(int id);
  bool saveDocument(FolderDocument& document, bool ask);

  // Hides the window and starts the orderly stop (close box, Exit).
  void beginShutdown();
  // Asks the server for a fresh listing of the mailbox.
  virtual void requestListing() {}
  // The file commands (Refresh, Upload, Download, Rename, Copy, Paste, Remove).
  virtual void fileCommand(int id) { (void)id; }
  // The same-account check for a document about to be opened; true when
  // another window shows that account (and has been brought to the front).
  std::function<bool(const FolderDocument&)> accountOpenElsewhere;

  // The mailbox size as the server last reported it; -1 unknown.
  std::atomic<std::int64_t> serverTotalBytes{-1};

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  // The window was hidden for the stop; the owner ends the threads and the loop.
  void shutdownStarted();

 private:
  void selectView(ViewMode mode);
  void setLanguage(bool english);
  void showAbout();
  void configureCurrentAccount();
  void newDocument();
  void openDocument();
  void configureEncryptionCommand();

  FolderDocument& document_;
  FolderViews* views_;
  StatusArea* status_;
  MainMenu menu_;
  QList<QAction*> shortcuts_;
  bool settingsLoaded_ = false;
};

}  // namespace qb::ui
