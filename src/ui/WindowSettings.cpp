// The view mode, the persisted window layout and the language.
#include <strings.h>

#include <QAbstractItemView>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "ui/MainWindow.h"
#include "ui/NoticeBar.h"
#include "ui/QtText.h"
#include "ui/SearchBox.h"
#include "ui/TransferPanel.h"
#include "ui/Translations.h"

namespace qb::ui {
namespace {

// Carries the view mode, layout and language between the window and the folder document's [Window]
// section. loadWindowSettings applies the stored values and ends with applyLanguage; the setters
// and save methods write changes back through changeDocument, followed by writeEncryptedFile. With
// an empty document path nothing is stored. While loading, settingsLoaded_ is false, which keeps
// position, sort and column changes from being written back.
const char* const modeNames[] = {"ICON", "SMALL_ICON", "LIST", "DETAIL", "MAILVIEW"};
// Both tables are indexed by ViewMode and must keep its order: index 3 is "DETAIL" in one and
// CmdDetail in the other.
const int modeCommands[] = {CmdLargeIcon, CmdSmallIcon, CmdList, CmdDetail, CmdMailView};

// The [Window] keys of the two reports' column widths.
const char* columnsKey(ItemListModel::Kind kind) {
  return kind == ItemListModel::Kind::Files ? "FileColumns" : "MailColumns";
}

// The [Window] keys of a view's sort column and direction.
const char* sortKeyKey(ItemListModel::Kind kind) {
  return kind == ItemListModel::Kind::Files ? "FileSortKey" : "MailSortKey";
}
const char* sortAscendingKey(ItemListModel::Kind kind) {
  return kind == ItemListModel::Kind::Files ? "FileSortAscending" : "MailSortAscending";
}
// Stands for a missing Left or Top. A plain -1 would not do, since a window on a screen left of or
// above the main one has negative coordinates.
constexpr int noPosition = -1'000'000;

// Ignores case, so "detail" gives index 3; an unknown name falls back to the icon view. The bound
// 5 is the length of modeNames.
ViewMode modeFromName(const std::string& name) {
  for (int mode = 0; mode < 5; ++mode) {
    if (strcasecmp(name.c_str(), modeNames[mode]) == 0) {
      return static_cast<ViewMode>(mode);
    }
  }
  return ModeIcon;
}

}  // namespace

// Switches the view without storing the choice, which is selectView's part; loading can therefore
// use it too. The old command is unchecked first, because after setMode viewMode() no longer names
// it.
void MainWindow::setViewMode(ViewMode mode) {
  if (QAction* old = menu_.action(modeCommands[viewMode()])) {
    old->setChecked(false);
  }
  views_->setMode(mode);
  if (QAction* fresh = menu_.action(modeCommands[mode])) {
    fresh->setChecked(true);
  }
  updateCommandStates();
}

bool MainWindow::hasAccount() const { return !document().account.MailAddress.empty(); }

void MainWindow::updateCommandStates() {
  const bool account = hasAccount();
  const bool mails = viewMode() == ModeMail;
  for (int id : {CmdRefresh, CmdUpload, CmdDownload, CmdRename, CmdCopy, CmdPaste, CmdRemove}) {
    // Rename and paste work on files only. With an account and the mail view shown, CmdPaste is
    // off while CmdCopy stays on; without an account all the commands in the list are off.
    const bool fileOnly = id == CmdRename || id == CmdPaste;
    const bool enabled = account && !(fileOnly && mails);
    if (QAction* action = menu_.action(id)) {
      action->setEnabled(enabled);
    }
  }
  // "Empty" only once a listing said so; a failed one leaves the notice to
  // speak.
  QString hint;
  if (!account) {
    hint = qtext(Text::UiNoAccountHint);
  } else if (listing_ == Listing::Listed) {
    hint = qtext(Text::UiEmptyFolderHint);
  } else if (listing_ == Listing::Loading) {
    hint = qtext(Text::UiLoadingHint);
  }
  views_->setEmptyHint(hint);
}

void MainWindow::setListing(Listing state) {
  // The empty view's hint depends on listing_, so it is worked out again with each change.
  listing_ = state;
  updateCommandStates();
}

void MainWindow::setShowLastUpdate(bool shown) {
  views_->setShowLastUpdate(shown);
  if (!document().path.empty()) {
    // Inside the lambda, document is the parameter to be changed and hides the member function of
    // the same name.
    changeDocument([&](FolderDocument& document) {
      document.writeBool(windowSection, "ShowLastUpdate", shown);
      document.writeEncryptedFile();
    });
  }
  if (QAction* action = menu_.action(CmdShowUpdateTime)) {
    action->setChecked(shown);
  }
  views_->applyHeaders();
  ItemListModel& files = views_->files();
  for (int row = 0; row < files.rowCount(); ++row) {
    // A row in progress shows no date; settleFileRow picks the right one when it ends.
    if (!files.isInProgress(row)) {
      RowValues values = files.rowAt(row).values;
      // The row already holds both date texts, so switching needs no access to the item: index 1
      // when the last update is shown, 0 otherwise.
      values.dateText = values.dateChoices[shown ? 1 : 0];
      files.setValues(row, values);
    }
  }
}

void MainWindow::loadWindowSettings() {
  // The locale decides only as long as no "JA" or "EN" is stored below; another or a missing value
  // keeps this default.
  bool english = !localePrefersJapanese();
  if (!document().path.empty()) {
    const int width = document().readInt(windowSection, "Width", firstSize().width());
    const int height = document().readInt(windowSection, "Height", firstSize().height());
    setViewMode(modeFromName(document().readString(windowSection, "View", "ICON")));
    setShowLastUpdate(document().readBool(windowSection, "ShowLastUpdate", false));
    settingsLoaded_ = false;  // applying the stored size must not write it back
    resize(width, height);
    // Where the window was, as long as its title bar is on a screen now.
    const QPoint place(document().readInt(windowSection, "Left", noPosition),
                       document().readInt(windowSection, "Top", noPosition));
    // Both coordinates must be stored. The probe lies 40 right and 10 down from the corner: a
    // stored (1900, 500) tests (1940, 510), which is off a single 1920 by 1080 screen, so the
    // window is not moved there.
    if (place.x() != noPosition && place.y() != noPosition &&
        QGuiApplication::screenAt(place + QPoint(40, 10)) != nullptr) {
      move(place);
    }
    for (auto kind : {ItemListModel::Kind::Files, ItemListModel::Kind::Mails}) {
      views_->setSort(kind, document().readInt(windowSection, sortKeyKey(kind), -1),
                      document().readBool(windowSection, sortAscendingKey(kind), true));
    }
    for (auto kind : {ItemListModel::Kind::Files, ItemListModel::Kind::Mails}) {
      const std::string widths = document().readString(windowSection, columnsKey(kind), "");
      if (!widths.empty()) {
        views_->setColumnWidths(kind, QString::fromStdString(widths));
      }
    }
    const std::string language = document().readString(windowSection, "Language", "");
    if (strcasecmp(language.c_str(), "JA") == 0) {
      english = false;
    } else if (strcasecmp(language.c_str(), "EN") == 0) {
      english = true;
    }
  }
  uiEnglish = english;
  applyLanguage();
  // Set only after applyLanguage, whose fitting of the columns would otherwise count as a change
  // by the user.
  settingsLoaded_ = true;
}

void MainWindow::saveWindowSize() {
  if (document().path.empty()) {
    return;
  }
  // The window's own size, without the frame: the same measure resize()
  // restores. The frame is the window system's and unknown until it has
  // shown the window, so an outer size cannot be restored exactly, and the
  // window grew by its frame at every start.
  const QSize inner = size();
  changeDocument([&](FolderDocument& document) {
    document.writeInt(windowSection, "Width", inner.width());
    document.writeInt(windowSection, "Height", inner.height());
    document.writeEncryptedFile();
  });
}

// pos() and move() both include the window's frame, so the stored place comes back unchanged.
// Moves made while the settings load are not stored.
void MainWindow::saveWindowPosition() {
  if (document().path.empty() || !settingsLoaded_) {
    return;
  }
  const QPoint place = pos();
  changeDocument([&](FolderDocument& document) {
    document.writeInt(windowSection, "Left", place.x());
    document.writeInt(windowSection, "Top", place.y());
    document.writeEncryptedFile();
  });
}

void MainWindow::saveSort(ItemListModel::Kind kind) {
  if (document().path.empty() || !settingsLoaded_) {
    return;
  }
  // Key and direction are stored together, under keys of their own for each view, as
  // loadWindowSettings reads them back in pairs.
  const int key = views_->sortKey(kind);
  const bool ascending = views_->sortAscending(kind);
  changeDocument([&](FolderDocument& document) {
    document.writeInt(windowSection, sortKeyKey(kind), key);
    document.writeBool(windowSection, sortAscendingKey(kind), ascending);
    document.writeEncryptedFile();
  });
}

void MainWindow::saveColumnWidths(ItemListModel::Kind kind) {
  if (document().path.empty() || !settingsLoaded_) {
    return;
  }
  const std::string widths = utf8(views_->columnWidths(kind));
  changeDocument([&](FolderDocument& document) {
    document.writeString(windowSection, columnsKey(kind), widths);
    document.writeEncryptedFile();
  });
}

// Expects uiEnglish to be set already. Qt's translations and the locale change first, so that the
// texts built afterwards follow them.
void MainWindow::applyLanguage() {
  applyInterfaceLanguage(uiEnglish);
  refreshRowTexts();
  // The menu is built anew, so its check marks and enabled states are lost and have to be restored
  // from the window's state below.
  menu_ = buildMainMenu(this, [this](int id) { onCommand(id); });
  setMenuBar(menu_.bar);  // the previous bar goes with it
  const ViewMode mode = viewMode();
  menu_.action(modeCommands[mode])->setChecked(true);
  menu_.action(CmdShowUpdateTime)->setChecked(showLastUpdate());
  menu_.action(uiEnglish ? CmdEnglish : CmdJapanese)->setChecked(true);
  updateCommandStates();
  notices_->applyLanguage();
  search_->applyLanguage();
  transferPanel_->applyLanguage();
  menu_.action(CmdTransfers)->setChecked(transferPanel_->isVisible());
  views_->applyHeaders();
  views_->fitColumns();
}

// The user's choice of a view: unlike setViewMode it also moves the focus there and stores the
// mode's name, which modeFromName reads at the next load.
void MainWindow::selectView(ViewMode mode) {
  setViewMode(mode);
  views_->shownView()->setFocus();
  if (!document().path.empty()) {
    changeDocument([&](FolderDocument& document) {
      document.writeString(windowSection, "View", std::string(modeNames[mode]));
      document.writeEncryptedFile();
    });
  }
  updateStatusText();
}

void MainWindow::setLanguage(bool english) {
  // Set before applyLanguage, which reads it. The choice applies even without a document path; it
  // is then just not stored.
  uiEnglish = english;
  if (!document().path.empty()) {
    changeDocument([&](FolderDocument& document) {
      document.writeString(windowSection, "Language", std::string(english ? "EN" : "JA"));
      document.writeEncryptedFile();
    });
  }
  applyLanguage();
  updateStatusText();
}

}  // namespace qb::ui
