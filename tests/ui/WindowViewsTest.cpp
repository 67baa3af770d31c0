// The window without servers: menus, view modes, headers, sorting and the
// selection status, with rows made from local items.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <cmath>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "support/ScratchDir.h"
#include "ui/MainWindow.h"
#include "ui/NoticeBar.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"
#include "ui/SearchBox.h"
#include "ui/StatusArea.h"
#include "ui/Translations.h"

namespace qb {
namespace {

using ui::ItemListModel;
using ui::MainWindow;

// Drives a window through its commands and simulated input, then reads the outcome back from the
// models, the views, the status area and the prompt script. The fixture builds each window over a
// scratch directory; rows come from entries like this one, and small helpers return labels,
// headers and menu titles as plain strings to compare. The language is a flag shared by the whole
// process, so every fixture test starts and ends in English. Tests of remembered settings destroy
// the window or leave it as it is, then open another on a freshly loaded document.
struct ListedFile {
  const char* name;
  uint64_t size;
  // Day of the month for both dates that addFiles makes. Keep it from 1 to 29, because the second
  // date uses 30 minus this value as its day.
  uint16_t day;
};

class WindowViewsTest : public testing::Test {
 protected:
  // The prompt script starts before the window exists and the account directories are set before
  // it is built, so nothing the window does can reach a real box or a folder outside the scratch
  // directory.
  void SetUp() override {
    uiEnglish = true;
    ui::Prompts::beginScript();
    document.account.fileDirectory = dir.path().string();
    document.account.mailDirectory = dir.path().string();
    window = std::make_unique<MainWindow>(document);
    window->loadWindowSettings();
    // Set again after the settings are loaded, so that applyLanguage writes English texts whatever
    // loading left in the flag.
    uiEnglish = true;
    window->applyLanguage();
  }
  // The window is destroyed while the prompt script is still in force, and only then is the script
  // ended. The flag is put back because it outlives the test, and the next one may not set it.
  void TearDown() override {
    window.reset();
    ui::Prompts::endScript();
    uiEnglish = true;
  }
  // Appends one row per entry in the order given; without a sort column the first entry is row 0,
  // which many tests rely on when they address rows by number.
  void addFiles(std::initializer_list<ListedFile> files) {
    for (const ListedFile& file : files) {
      auto item = makeMail<MailFile>(document.account.fileDirectory, file.name);
      item->size = file.size;
      item->date = SystemTime{2024, 5, 0, file.day, 10, 20, 30, 0};
      // Runs against the upload date: day 1 gives 29 June and day 3 gives 27 June. Sorting by this
      // date therefore reverses the order by upload date, so a test can tell which of the two was
      // the key.
      item->lastUpdate = SystemTime{2024, 6, 0, static_cast<uint16_t>(30 - file.day), 1, 2, 3, 0};
      item->deleteLocalOnRelease = false;
      window->addFileRow(std::move(item), false);
    }
  }
  // Sorting moves the rows of the model itself, so reading from row 0 upward gives the order on
  // screen. Rows hidden by the search box are hidden in the views only and still appear here.
  std::vector<std::string> labels() {
    std::vector<std::string> result;
    ItemListModel& files = window->views().files();
    for (int row = 0; row < files.rowCount(); ++row) {
      result.push_back(files.rowAt(row).values.label.toStdString());
    }
    return result;
  }
  // Asks the model and not the header widget, so the result is the bare column text; the sort
  // arrow belongs to the widget and is read separately.
  std::string header(ItemListModel::Kind kind, int column) {
    return window->views()
        .model(kind)
        .headerData(column, Qt::Horizontal, Qt::DisplayRole)
        .toString()
        .toStdString();
  }
  // Puts a bar after each title, the last one too, so expected strings must end in a bar. The
  // ampersands of the accelerators are kept.
  std::string menuTitles() {
    std::string titles;
    for (QAction* action : window->menuBar()->actions()) {
      titles += action->text().toStdString() + "|";
    }
    return titles;
  }

  test::ScratchDir dir;
  FolderDocument document;
  // Built on the document above by reference and declared after it, so it would be destroyed first
  // even if TearDown did not reset it.
  std::unique_ptr<MainWindow> window;
};

TEST_F(WindowViewsTest, MenusCarryTheirIdsInBothLanguages) {
  const struct {
    bool english;
    const char* titles;
    int id;
    const char* item;
  } cases[] = {
      {true, "&File|&View|&Manipulation|&Help|", 40003, "Refre&sh\tF5"},
      {true, "&File|&View|&Manipulation|&Help|", 40022, "Quillbox &Encrypt Configuration"},
      {false, "ファイル(&F)|表示(&V)|ファイル操作(&M)|ヘルプ(&H)|", 40014, "削除(&M)\tDel"},
      {false, "ファイル(&F)|表示(&V)|ファイル操作(&M)|ヘルプ(&H)|", 40021, "日本語(&J)"},
  };
  for (const auto& c : cases) {
    window->onCommand(c.english ? ui::CmdEnglish : ui::CmdJapanese);
    EXPECT_EQ(menuTitles(), c.titles);
    // Actions carry their command number as object name, in decimal. The lookup is repeated after
    // each language switch, so no pointer is kept across one.
    QAction* action = window->menuBar()->findChild<QAction*>(QString::number(c.id));
    ASSERT_NE(action, nullptr) << c.id;
    // The shortcut is part of the text after a tab, which Qt draws in the menu's shortcut column,
    // so it has to be in the expected string.
    EXPECT_EQ(action->text().toStdString(), c.item);
  }
  // Every command of the table is there, once.
  for (int id = 40001; id <= 40022; ++id) {
    // The search goes through all submenus. Four language commands have run by now, so a menu that
    // a switch left behind would show up here as a second action with the same number.
    EXPECT_EQ(window->menuBar()->findChildren<QAction*>(QString::number(id)).size(), 1) << id;
  }
}

TEST_F(WindowViewsTest, ViewModesShowTheRightViewAndGreyRenameAndPaste) {
  // Without an address rename and paste are disabled in every view, which would hide the
  // difference this test looks for. Writing the field alone changes no action; updateCommandStates
  // has to follow.
  document.account.MailAddress = "user@example.test";
  window->updateCommandStates();
  const struct {
    int command;
    ui::ViewMode mode;
    const char* shown;
    const char* viewName;
  } cases[] = {
      {ui::CmdLargeIcon, ui::ModeIcon, "fileView", "File"},
      {ui::CmdSmallIcon, ui::ModeSmallIcon, "fileView", "File"},
      {ui::CmdList, ui::ModeList, "fileView", "File"},
      {ui::CmdDetail, ui::ModeDetail, "fileReport", "File"},
      {ui::CmdMailView, ui::ModeMail, "mailView", "E-mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // The inner loop below leaves the window in Japanese, while the view names in the table are
    // English, so each round switches back first.
    window->onCommand(ui::CmdEnglish);
    window->onCommand(c.command);
    EXPECT_EQ(window->viewMode(), c.mode);
    EXPECT_EQ(window->views().shownView()->objectName().toStdString(), c.shown);
    EXPECT_EQ(window->status().viewName().toStdString(), c.viewName);
    EXPECT_TRUE(window->menu().action(c.command)->isChecked());
    const bool mail = c.mode == ui::ModeMail;
    // The enabled state must come from the view mode alone, so it is checked again after each
    // relabelling of the menus.
    for (bool japanese : {false, true}) {
      window->onCommand(japanese ? ui::CmdJapanese : ui::CmdEnglish);
      EXPECT_EQ(window->menu().action(ui::CmdRename)->isEnabled(), !mail);
      EXPECT_EQ(window->menu().action(ui::CmdPaste)->isEnabled(), !mail);
    }
  }
  // CmdList was the last command to show this widget, and even so it is in Qt's icon mode: the
  // list form is not QListView::ListMode.
  EXPECT_EQ(window->views().fileList()->viewMode(), QListView::IconMode);
}

// Choosing a new column sorts it ascending and choosing the same one again turns it round. Equal
// sizes are ordered by name, not by the previous order: after c, b, a the size column gives c
// (500), then a and b (both 1000). Descending reverses the ties as well, giving b, a, c.
TEST_F(WindowViewsTest, SortingShowsTheHeadersOwnArrowAndSurvivesARefresh) {
  addFiles({{"b.txt", 1000, 3}, {"a.txt", 1000, 1}, {"c.txt", 500, 2}});
  using Kind = ItemListModel::Kind;
  QHeaderView* head = window->views().fileTable()->header();
  // Folds the header's three sort properties into one string such as "1 down", or "none" when no
  // indicator is drawn, so that each step can compare them at once.
  const auto arrow = [&] {
    if (!head->isSortIndicatorShown()) {
      return std::string("none");
    }
    return std::to_string(head->sortIndicatorSection()) +
           (head->sortIndicatorOrder() == Qt::AscendingOrder ? " up" : " down");
  };
  EXPECT_EQ(arrow(), "none");
  const struct {
    int column;
    bool japanese;
    const char* arrow;
    std::vector<std::string> order;
  } steps[] = {
      {0, false, "0 up", {"a.txt", "b.txt", "c.txt"}},
      {0, false, "0 down", {"c.txt", "b.txt", "a.txt"}},
      {1, false, "1 up", {"c.txt", "a.txt", "b.txt"}},
      {1, false, "1 down", {"b.txt", "a.txt", "c.txt"}},
      {3, false, "3 up", {"a.txt", "c.txt", "b.txt"}},
      {1, true, "1 up", {"c.txt", "a.txt", "b.txt"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.arrow);
    window->views().sortByColumn(Kind::Files, step.column);
    // The language command comes after the sort on purpose: relabelling the headers must lose
    // neither the arrow nor the order.
    window->onCommand(step.japanese ? ui::CmdJapanese : ui::CmdEnglish);
    // The texts stay plain: the header draws the direction.
    EXPECT_EQ(header(Kind::Files, 0), step.japanese ? "ファイル名" : "Name");
    EXPECT_EQ(header(Kind::Files, 1), step.japanese ? "サイズ" : "Size");
    EXPECT_EQ(arrow(), step.arrow);
    EXPECT_EQ(labels(), step.order);
  }
  // The last-modified time sorts column 3 once it is shown; switching back
  // takes the arrow away, since the column no longer shows the sorted time.
  window->onCommand(ui::CmdEnglish);
  window->setShowLastUpdate(true);
  // Size was the last key, so this counts as a new column and sorts ascending. The days 3, 2 and 1
  // became 27, 28 and 29 June, hence b, c, a.
  window->views().sortByColumn(Kind::Files, 3);
  EXPECT_EQ(header(Kind::Files, 3), "Date Modified");
  EXPECT_EQ(arrow(), "3 up");
  EXPECT_EQ(labels(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  window->setShowLastUpdate(false);
  EXPECT_EQ(header(Kind::Files, 3), "Upload Time");
  EXPECT_EQ(arrow(), "none");
  // A refresh keeps the order the user chose.
  window->views().sortByColumn(Kind::Files, 1);
  // The second call on the same column makes it descending, which differs from the order a first
  // click gives; a refresh that fell back to ascending would be noticed.
  window->views().sortByColumn(Kind::Files, 1);
  window->mergeListing({}, {});
  addFiles({{"x.txt", 1, 1}, {"y.txt", 9000, 1}});
  EXPECT_EQ(arrow(), "1 down");
  auto listed = [&](const char* name, uint64_t size) {
    auto item = makeMail<MailFile>(document.account.fileDirectory, name);
    item->size = size;
    item->deleteLocalOnRelease = false;
    return item;
  };
  std::vector<MailRef<MailFile>> fresh;
  fresh.push_back(listed("small.txt", 1));
  fresh.push_back(listed("large.txt", 9000));
  fresh.push_back(listed("middle.txt", 50));
  // The merge drops x.txt and y.txt, which the new listing does not hold, and places the new rows
  // by the kept key: 9000, 50, 1. They were passed in another order so that mere appending would
  // fail.
  window->mergeListing(std::move(fresh), {});
  EXPECT_EQ(labels(), (std::vector<std::string>{"large.txt", "middle.txt", "small.txt"}));
  EXPECT_EQ(arrow(), "1 down");
}

// Where the window was and how its views were sorted come back at the next
// start, from the document's [Window] section.
TEST_F(WindowViewsTest, PositionAndSortAreRememberedAcrossStarts) {
  using Kind = ItemListModel::Kind;
  document.path = (dir.path() / "place.qb").string();
  // The document needs a path and a file before the window can store anything there, so the
  // settings are loaded once more after this.
  ASSERT_TRUE(document.save());
  window->loadWindowSettings();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  window->move(120, 90);
  // The move is stored only when its event has been handled, so the test waits for the value
  // instead of reading it at once. The default of -1 cannot be mistaken for 120.
  ASSERT_TRUE(test::waitUntil([&] { return document.readInt(windowSection, "Left", -1) == 120; }));
  EXPECT_EQ(document.readInt(windowSection, "Top", -1), 90);
  window->views().sortByColumn(Kind::Files, 1);
  window->views().sortByColumn(Kind::Files, 1);  // Size, descending
  window->views().sortByColumn(Kind::Mails, 2);  // Date, ascending
  window->hide();
  window.reset();

  // A second document reads the file from disk, which shows that the first window's settings were
  // written out and not just held in memory.
  FolderDocument reopened;
  reopened.path = document.path;
  ASSERT_TRUE(reopened.load());
  reopened.account.fileDirectory = dir.path().string();
  reopened.account.mailDirectory = dir.path().string();
  MainWindow again(reopened);
  again.loadWindowSettings();
  EXPECT_EQ(again.pos(), QPoint(120, 90));
  EXPECT_EQ(again.views().sortKey(Kind::Files), 1);
  EXPECT_FALSE(again.views().sortAscending(Kind::Files));
  EXPECT_EQ(again.views().sortKey(Kind::Mails), 2);
  EXPECT_TRUE(again.views().sortAscending(Kind::Mails));
  QHeaderView* head = again.views().fileTable()->header();
  EXPECT_TRUE(head->isSortIndicatorShown());
  EXPECT_EQ(head->sortIndicatorSection(), 1);
  EXPECT_EQ(head->sortIndicatorOrder(), Qt::DescendingOrder);

  // A place off every screen (a monitor since unplugged) and a key the view
  // does not have are left alone.
  reopened.writeInt(windowSection, "Left", -30000);
  // The models have far fewer columns than this, so the key matches none of them.
  reopened.writeInt(windowSection, "FileSortKey", 42);
  MainWindow third(reopened);
  third.loadWindowSettings();
  EXPECT_NE(third.pos(), QPoint(-30000, 90));
  // -1 means that no column is the sort key; an unknown stored key ends there and is not clamped
  // to a column that exists.
  EXPECT_EQ(third.views().sortKey(Kind::Files), -1);
}

// Switching the language writes every column anew at once: headers, types,
// dates, origin and encryption.
TEST_F(WindowViewsTest, ALanguageSwitchRendersEveryColumnAnew) {
  // No sort is chosen in this test, so this file stays in row 0 and the foreign one in row 1,
  // where the cell checks below expect them.
  addFiles({{"report.txt", 10, 18}});
  auto foreign = makeMail<MailFile>(document.account.fileDirectory, "theirs.txt");
  foreign->origin = FileOrigin::Foreign;
  foreign->setFrom("mallory@example.test");
  foreign->date = SystemTime{2024, 5, 0, 18, 10, 20, 30, 0};
  foreign->deleteLocalOnRelease = false;
  window->addFileRow(std::move(foreign), false);
  auto mail = makeMail<Eml>(document.account.mailDirectory);
  mail->setFrom("alice@example.test");
  mail->date = SystemTime{2024, 5, 0, 18, 10, 20, 30, 0};
  mail->deleteLocalOnRelease = false;
  window->addMailRow(std::move(mail));
  ItemListModel& files = window->views().files();
  const auto cell = [&](ItemListModel& model, int row, int column) {
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
  };
  // SetUp leaves the window in English, so each of the three rounds is a real change, and the last
  // one leaves Japanese for the date check after the loop.
  for (bool japanese : {true, false, true}) {
    SCOPED_TRACE(japanese ? "Japanese" : "English");
    window->onCommand(japanese ? ui::CmdJapanese : ui::CmdEnglish);
    // The Japanese format is fixed, while the English round takes the process's default locale.
    // The expected day is computed the same way and not spelled out, so the test holds under
    // whatever locale it is run with.
    const QLocale locale = japanese ? QLocale(QLocale::Japanese, QLocale::Japan) : QLocale();
    const QString day = locale.toString(QDate(2024, 5, 18), QLocale::ShortFormat);
    EXPECT_TRUE(cell(files, 0, 3).startsWith(day)) << cell(files, 0, 3).toStdString();
    EXPECT_TRUE(cell(window->views().mails(), 0, 2).startsWith(day));
    // The expected text is looked up by the current language flag, so it must be fetched inside
    // the loop, after the switch.
    EXPECT_EQ(cell(files, 0, 4), ui::qtext(Text::UiOriginOwn));
    EXPECT_EQ(cell(files, 1, 4), ui::qformat(Text::UiOriginForeign, "mallory@example.test"));
    EXPECT_EQ(cell(files, 0, 5), japanese ? "なし" : "No");
    EXPECT_EQ(header(ItemListModel::Kind::Files, 5), japanese ? "暗号化" : "Encrypted");
  }
  EXPECT_TRUE(cell(files, 0, 3).startsWith(QStringLiteral("2024/05/18")))
      << cell(files, 0, 3).toStdString();
}

// The plain file carries a method too, but shows "No": the method counts only when the encrypted
// flag is set. Ascending order agrees with the shown texts, AES-256-GCM, No, RC4-56, and not with
// the order in which the rows were added.
TEST_F(WindowViewsTest, TheEncryptedColumnNamesTheMethodAndSorts) {
  const struct {
    const char* name;
    bool encrypted;
    CryptMethod method;
    const char* shown;
  } rows[] = {{"plain.txt", false, CryptMethod::Rc4, "No"},
              {"sealed.txt", true, CryptMethod::Aes256Gcm, "AES-256-GCM"},
              {"old.txt", true, CryptMethod::Rc4, "RC4-56"}};
  for (const auto& r : rows) {
    auto item = makeMail<MailFile>(document.account.fileDirectory, r.name);
    item->encrypted = r.encrypted;
    item->cryptMethod = r.method;
    item->deleteLocalOnRelease = false;
    window->addFileRow(std::move(item), false);
  }
  ItemListModel& files = window->views().files();
  // This has to run before the sort below, because it pairs model row numbers with the table's
  // entries.
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(files.data(files.index(row, 5), Qt::DisplayRole).toString().toStdString(),
              rows[row].shown);
  }
  window->views().sortByColumn(ItemListModel::Kind::Files, 5);
  EXPECT_EQ(labels(), (std::vector<std::string>{"sealed.txt", "plain.txt", "old.txt"}));
  EXPECT_TRUE(window->anyEncryptedFileShown());
}

// The search box: typing hides the rows whose name does not hold the text in
// every form of the file view and in the mail view, rows that come later
// are filtered too, a hidden row leaves the selection (no command acts on a
// file the user cannot see), and Esc shows everything again.
TEST_F(WindowViewsTest, TheSearchBoxFiltersTheViewsAndEscClearsIt) {
  document.account.MailAddress = "user@example.test";
  addFiles({{"Report-2024.txt", 1000, 1}, {"photo.jpg", 2000, 2}, {"report-old.txt", 500, 3}});
  auto mail = makeMail<Eml>(document.account.mailDirectory);
  mail->setFrom("alice@example.test");
  // Only the subject holds the search text, the sender does not, so this mail stays visible just
  // because the subject is searched as well.
  mail->setSubject("Quarterly report");
  mail->deleteLocalOnRelease = false;
  window->addMailRow(std::move(mail));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QListView* list = window->views().fileList();
  QTreeView* table = window->views().fileTable();
  // Selects photo.jpg, the one row the search will hide, so that its leaving the selection can be
  // seen.
  list->selectionModel()->select(window->views().files().index(1, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(window->views().selectedFileRows(), std::vector<int>{1});

  QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
  ui::SearchBox& box = window->searchBox();
  EXPECT_TRUE(box.hasFocus());
  // Typed in capitals while the names have "Report" and "report": the match ignores case.
  QTest::keyClicks(&box, "REPORT");
  // The list and the table share one model, but each keeps its own set of hidden rows, so every
  // row is compared in both before the list's answer is returned.
  const auto hidden = [&] {
    std::vector<bool> rows;
    for (int row = 0; row < window->views().files().rowCount(); ++row) {
      EXPECT_EQ(list->isRowHidden(row), table->isRowHidden(row, QModelIndex()));
      rows.push_back(list->isRowHidden(row));
    }
    return rows;
  };
  EXPECT_EQ(hidden(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(window->views().selectedFileRows().empty());
  EXPECT_EQ(window->status().text().toStdString(), "2 of 3 file(s) shown");
  addFiles({{"notes.txt", 1, 4}, {"report-new.txt", 1, 5}});
  // Rows 3 and 4 arrived while the filter was active: notes.txt is hidden on arrival and
  // report-new.txt is not.
  EXPECT_EQ(hidden(), (std::vector<bool>{false, true, false, true, false}));
  window->views().sortByColumn(ItemListModel::Kind::Files, 0);
  // The hidden state has to follow the file and not the row number: rows 1 and 3 were hidden
  // before the sort, rows 0 and 1 are after it.
  EXPECT_EQ(hidden(), (std::vector<bool>{true, true, false, false, false}));  // notes, photo first
  // The mail view filters by sender and subject.
  EXPECT_FALSE(window->views().mailTable()->isRowHidden(0, QModelIndex()));

  // Esc does three things that are checked below: it empties the box, hands the focus back to the
  // shown view and brings the plain count back to the status line.
  QTest::keyClick(&box, Qt::Key_Escape);
  EXPECT_TRUE(box.text().isEmpty());
  EXPECT_EQ(hidden(), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_TRUE(window->views().shownView()->hasFocus());
  EXPECT_EQ(window->status().text().toStdString(), "5 file(s)");
}

TEST_F(WindowViewsTest, SelectionShowsCountAndTotalThenTheCountAgain) {
  addFiles({{"a.txt", 1000, 1}, {"b.txt", 2000, 2}, {"c.txt", 500, 3}});
  window->serverTotalBytes = 1234567;
  window->updateStatusText();
  EXPECT_EQ(window->status().text().toStdString(), "3 file(s), total 1,234,567 bytes on server");
  // The selection change alone must rewrite the status line, so no update call follows: 1,000 +
  // 2,000 + 500 gives the 3,500 expected.
  window->views().fileList()->selectAll();
  EXPECT_EQ(window->status().text().toStdString(),
            "3 file(s) selected, total file size 3,500 byte(s)");
  // The flag is set directly, without relabelling the window, since the status text is composed
  // anew at each call. It is set back before the selection is cleared, because clearing writes the
  // line at once.
  uiEnglish = false;
  window->showSelectionStatus();
  EXPECT_EQ(window->status().text().toStdString(),
            "3 個のファイルを選択、ファイルサイズ合計 3,500 バイト");
  uiEnglish = true;
  window->views().fileList()->clearSelection();
  EXPECT_EQ(window->status().text().toStdString(), "3 file(s), total 1,234,567 bytes on server");
  // A mailbox past 4 GiB shows its whole size.
  window->serverTotalBytes = 5'000'000'000;
  window->updateStatusText();
  EXPECT_EQ(window->status().text().toStdString(),
            "3 file(s), total 5,000,000,000 bytes on server");
  // A negative total means that the server's size is not known; the line then drops that part and
  // does not show a number.
  window->serverTotalBytes = -1;
  window->updateStatusText();
  EXPECT_EQ(window->status().text().toStdString(), "3 file(s)");
}

TEST_F(WindowViewsTest, AnUnknownSizeIsABlankCellAndCountsForNothing) {
  addFiles({{"known.txt", 1000, 1}, {"unknown.txt", MailBase::unknownSize, 2}});
  ItemListModel& files = window->views().files();
  const auto sizeCell = [&](int row) {
    return files.data(files.index(row, 1), Qt::DisplayRole).toString().toStdString();
  };
  // Looks the row up by name, so the test does not depend on where a row of unknown size is
  // placed.
  const int unknownRow = labels()[0] == "unknown.txt" ? 0 : 1;
  EXPECT_EQ(sizeCell(unknownRow), "");
  EXPECT_EQ(sizeCell(1 - unknownRow), "1,000");
  // Both files count as selected, but only the known size enters the sum; adding the marker value
  // for an unknown size would give a total other than 1,000.
  window->views().fileList()->selectAll();
  EXPECT_EQ(window->status().text().toStdString(),
            "2 file(s) selected, total file size 1,000 byte(s)");
}

TEST_F(WindowViewsTest, AnIncompleteSetSaysSoInTheTypeColumnInBothLanguages) {
  auto set = makeMail<MailFile>(document.account.fileDirectory, "big.iso");
  set->incompleteSet = true;
  set->deleteLocalOnRelease = false;
  window->addFileRow(std::move(set), false);
  addFiles({{"whole.iso", 10, 1}});
  ItemListModel& files = window->views().files();
  const auto typeOf = [&](const std::string& label) {
    const auto names = labels();
    const int row = static_cast<int>(std::find(names.begin(), names.end(), label) - names.begin());
    return files.data(files.index(row, 2), Qt::DisplayRole).toString().toStdString();
  };
  EXPECT_EQ(typeOf("big.iso"), "Incomplete set of parts");
  EXPECT_NE(typeOf("whole.iso"), "Incomplete set of parts");
  uiEnglish = false;
  window->applyLanguage();
  EXPECT_EQ(typeOf("big.iso"), "不完全な分割ファイル");
}

// Qt's model checker watches both models through every kind of change the
// window makes: rows added, marked, relabelled, sorted, removed, a merge and
// a language switch.
TEST_F(WindowViewsTest, BothModelsKeepQtsModelRulesThroughEveryChange) {
  // Qt takes the message handler as a plain function pointer, so the lambda cannot capture
  // anything; a static is reachable without a capture. It outlives the test, so it is emptied
  // first.
  static std::vector<std::string> failures;
  failures.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        // In warning mode the tester reports a broken rule as a message containing FAIL. Other
        // messages are dropped while this handler is installed.
        if (text.contains(QStringLiteral("FAIL"))) {
          failures.push_back(text.toStdString());
        }
      });
  {
    // Both testers live in their own block, so they are gone before the previous handler returns
    // and before the failures are compared.
    QAbstractItemModelTester files(&window->views().files(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester mails(&window->views().mails(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    addFiles({{"b.txt", 20, 2}, {"a.txt", 10, 1}, {"c.txt", 30, 3}});
    ItemListModel& model = window->views().files();
    model.setInProgress(1, true);
    model.setLabel(0, QStringLiteral("renamed.txt"));
    window->settleFileRow(1);
    // No column comes twice in a row, so every call changes the key and reorders ascending; the
    // final 0 returns to a column that was used earlier.
    for (int column : {0, 1, 2, 3, 0}) {
      window->views().sortByColumn(ItemListModel::Kind::Files, column);
    }
    model.removeRowAt(1);
    auto mail = makeMail<Eml>(document.account.mailDirectory);
    mail->deleteLocalOnRelease = false;
    window->addMailRow(std::move(mail));
    window->setViewMode(ui::ModeMail);
    window->setViewMode(ui::ModeDetail);
    uiEnglish = false;
    window->applyLanguage();
    window->mergeListing({}, {});
    addFiles({{"d.txt", 40, 4}});
    model.clear();
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(WindowViewsTest, ColumnsAndTitle) {
  using Kind = ItemListModel::Kind;
  // Name, Type, From and Subject keep their widths; the date and size
  // columns are sized to their texts (ColumnsFitTheirTexts).
  EXPECT_EQ(window->views().fileTable()->columnWidth(0), 150);
  EXPECT_EQ(window->views().fileTable()->columnWidth(2), 150);
  EXPECT_EQ(window->views().mailTable()->columnWidth(0), 150);
  EXPECT_EQ(window->views().mailTable()->columnWidth(1), 200);
  // The role's value also holds vertical alignment bits, so it is masked down to the horizontal
  // part before the comparison.
  const auto alignment = [&](Kind kind, int column) {
    return window->views()
               .model(kind)
               .headerData(column, Qt::Horizontal, Qt::TextAlignmentRole)
               .toInt() &
           Qt::AlignHorizontal_Mask;
  };
  EXPECT_EQ(alignment(Kind::Files, 1), Qt::AlignRight);
  EXPECT_EQ(alignment(Kind::Files, 2), Qt::AlignLeft);
  EXPECT_EQ(alignment(Kind::Mails, 3), Qt::AlignRight);
  window->onCommand(ui::CmdJapanese);
  EXPECT_EQ(header(Kind::Mails, 0), "差出人");
  EXPECT_EQ(header(Kind::Files, 3), "アップロード日時");
  // The window is in Japanese here and the title still has its English words. Both placeholders
  // appear because the document has neither an address nor a path.
  EXPECT_EQ(window->windowTitle().toStdString(), "Quillbox - (No Account) - (No File)");
}

// The size is stored and restored as the same measure: three sessions in a
// row open the window at the size the first one had.
TEST(WindowSize, ThreeSessionsKeepTheSize) {
  uiEnglish = true;
  ui::Prompts::beginScript();
  test::ScratchDir dir;
  FolderDocument document;
  document.path = (dir / "size.qb").string();
  // The document is never loaded in this test: the window settings are read through its path, so
  // the file must be in place before the first window is made.
  test::writeFileBytes(document.path, "[Window]\r\nWidth=500\r\nHeight=400\r\n");
  document.account.fileDirectory = dir.path().string();
  document.account.mailDirectory = dir.path().string();
  // One session could hide a small error. If the frame were counted when storing but not when
  // restoring, the window would grow by the frame each time and the later rounds would fail.
  for (int session = 1; session <= 3; ++session) {
    SCOPED_TRACE(session);
    auto window = std::make_unique<MainWindow>(document);
    window->loadWindowSettings();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(500, 400));
    window->hide();
    window.reset();
    // Read after the window is gone, so what closing stored is checked as well. The default of 0
    // makes a missing key fail.
    EXPECT_EQ(document.readInt(windowSection, "Width", 0), 500);
    EXPECT_EQ(document.readInt(windowSection, "Height", 0), 400);
  }
  ui::Prompts::endScript();
}

// ---- the window as a desktop user meets it

const struct {
  // Command that brings up the form. The first three share one list widget and CmdDetail uses the
  // report table, so a loop over them meets the same widget again in another layout and has to
  // clear what the round before left.
  int command;
  const char* name;
} fileViews[] = {{ui::CmdLargeIcon, "large icons"},
                 {ui::CmdSmallIcon, "small icons"},
                 {ui::CmdList, "list"},
                 {ui::CmdDetail, "detail"}};

TEST_F(WindowViewsTest, AClickedRowIsTheSelectionInEveryFileView) {
  document.account.MailAddress = "user@example.test";
  window->updateCommandStates();
  addFiles({{"alpha.txt", 100, 1}, {"beta.txt", 200, 2}});
  window->resize(600, 400);
  window->show();
  for (const auto& view : fileViews) {
    SCOPED_TRACE(view.name);
    window->onCommand(view.command);
    // The new view has to be laid out before the cell's rectangle is asked for, or the click could
    // land beside the row.
    QApplication::processEvents();
    QAbstractItemView* shown = window->views().shownView();
    // The previous round left row 1 selected; without this the check could pass though the click
    // did nothing.
    shown->selectionModel()->clearSelection();
    const QRect cell = shown->visualRect(window->views().files().index(1, 0));
    QTest::mouseClick(shown->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(window->views().selectedRows(), std::vector<int>{1});
    EXPECT_EQ(window->status().text().toStdString(),
              "1 file(s) selected, total file size 200 byte(s)");
    // Empties the record of boxes so that the count below covers this deletion alone. The answer
    // must be in place before the command, which asks while it runs.
    ui::Prompts::takeShown();
    ui::Prompts::answerMessage(QMessageBox::Yes);
    const size_t queued = window->queue.count();
    window->onCommand(ui::CmdRemove);
    const auto shownPrompts = ui::Prompts::takeShown();
    ASSERT_EQ(shownPrompts.size(), 1u);
    EXPECT_EQ(shownPrompts[0].caption.toStdString(), "Delete Confirm");
    // Confirming queues one job. The row is still in the model afterwards, which is why the next
    // round can click it again.
    EXPECT_EQ(window->queue.count(), queued + 1);
  }
}

// Enter opens the selected row in every view, as a double-click does.
TEST_F(WindowViewsTest, EnterOpensTheSelectedRowInEveryView) {
  addFiles({{"a.txt", 1, 1}, {"b.txt", 2, 2}});
  window->show();
  for (const auto& view : fileViews) {
    SCOPED_TRACE(view.name);
    window->onCommand(view.command);
    // Made anew after each view command, so each view starts from a count of 0.
    QSignalSpy opened(&window->views(), &ui::FolderViews::rowActivated);
    QAbstractItemView* shown = window->views().shownView();
    shown->setCurrentIndex(window->views().files().index(1, 0));
    QTest::keyClick(shown, Qt::Key_Return);
    ASSERT_EQ(opened.count(), 1);
    // The row is the second argument of the first recorded signal.
    EXPECT_EQ(opened.at(0).at(1).toInt(), 1);
  }
}

TEST_F(WindowViewsTest, ErrorsStayUntilTheUserActsAndShowOnOneLine) {
  addFiles({{"a.txt", 1, 1}});
  window->show();
  window->updateStatusText();
  window->showLogText("Log in Error : -ERR [AUTH] Authentication failed.\r\n", LogLevel::Error);
  const std::string error = "Log in Error : -ERR [AUTH] Authentication failed.";
  EXPECT_EQ(window->status().text().toStdString(), error);
  // Neither a count update nor a changed selection may replace an error. The key press further
  // down releases it, and the next update then writes the usual count.
  window->updateStatusText();  // a worker's count update
  window->views().fileList()->selectAll();
  EXPECT_EQ(window->status().text().toStdString(), error);
  QTest::keyClick(window->views().shownView(), Qt::Key_Home);  // the user's next action
  window->updateStatusText();
  EXPECT_EQ(window->status().text().toStdString(), "1 file(s)");

  // A line break inside the text becomes one blank and a trailing one vanishes; a tab becomes a
  // blank. Other control characters are removed without a blank, so of an escape sequence only the
  // printable rest "[31m" stays. Blanks already there are not merged.
  const struct {
    const char* from;
    const char* shown;
  } lines[] = {{"-ERR a\r\nb\r\n", "-ERR a b"},
               {"bell\x07 and\x1b[31m escape", "bell and[31m escape"},
               {"tab\there", "tab here"},
               {"two  blanks stay", "two  blanks stay"}};
  for (const auto& line : lines) {
    EXPECT_EQ(ui::singleLine(QString::fromUtf8(line.from)).toStdString(), line.shown);
  }
}

TEST_F(WindowViewsTest, NoticesComeOneAtATime) {
  ui::NoticeBar& notices = window->notices();
  EXPECT_TRUE(notices.current().isEmpty());
  window->showNotice("Cannot open first.txt: no application\r\n");
  window->showNotice("Cannot open second.txt: no application");
  // The first notice came with a line end and this one without, so the two are equal only once
  // line ends are removed; the repeat is then dropped.
  window->showNotice("Cannot open first.txt: no application");  // already shown
  EXPECT_EQ(notices.current().toStdString(), "Cannot open first.txt: no application");
  // Counts the notices behind the one on show: three calls, less the repeat and the one shown,
  // leave 1.
  EXPECT_EQ(notices.waiting(), 1);
  notices.dismiss();
  EXPECT_EQ(notices.current().toStdString(), "Cannot open second.txt: no application");
  notices.dismiss();
  EXPECT_TRUE(notices.current().isEmpty());
}

TEST_F(WindowViewsTest, NamesAreReadableInEveryView) {
  const char* const names[] = {"a-rather-long-file-name-for-the-icon-views.txt",
                               "報告書の最終版_2026年12月_レビュー済み.pdf"};
  // A short name first: sizes taken from the first item would cut the others.
  addFiles({{"a.txt", 1, 3}, {names[0], 40'000'000, 1}, {names[1], 5, 2}});
  window->resize(700, 400);
  window->show();
  ItemListModel& files = window->views().files();
  for (const auto& view : fileViews) {
    SCOPED_TRACE(view.name);
    window->onCommand(view.command);
    QApplication::processEvents();
    QAbstractItemView* shown = window->views().shownView();
    const QFontMetrics metrics(shown->font());
    for (int row = 1; row < 3; ++row) {
      // Row 0 is the short name, which is not in the array, so the index is one less than the row.
      const char* name = names[row - 1];
      const QRect cell = shown->visualRect(files.index(row, 0));
      const int textWidth = metrics.horizontalAdvance(QString::fromUtf8(name));
      if (view.command == ui::CmdLargeIcon) {
        // Wrapped below the icon: room for at least as many lines as the
        // name needs at the item's width.
        const int lines = static_cast<int>(std::ceil(double(textWidth) / cell.width()));
        EXPECT_GE(cell.height(), 32 + lines * metrics.lineSpacing()) << name;
      } else if (view.command != ui::CmdDetail) {
        EXPECT_GE(cell.width(), textWidth + 16) << name;
      }
    }
  }
  // The tooltip gives the whole name and the size. Here it is asked for on the name column and
  // below on column 2, so it does not depend on the column under the pointer.
  EXPECT_EQ(files.data(files.index(1, 0), Qt::ToolTipRole).toString().toStdString(),
            std::string(names[0]) + "\nSize: 40,000,000 bytes");
  window->onCommand(ui::CmdJapanese);
  EXPECT_EQ(files.data(files.index(2, 2), Qt::ToolTipRole).toString().toStdString(),
            std::string(names[1]) + "\nサイズ: 5 バイト");
}

TEST_F(WindowViewsTest, TheLabelEditorIsInSightInEveryFileView) {
  document.account.MailAddress = "user@example.test";
  window->updateCommandStates();
  addFiles({{"alpha.txt", 100, 1}});
  window->resize(600, 400);
  window->show();
  for (const auto& view : fileViews) {
    SCOPED_TRACE(view.name);
    window->onCommand(view.command);
    QApplication::processEvents();
    window->views().editLabel(0);
    QApplication::processEvents();
    auto* editor = window->views().shownView()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_GE(editor->width(), 100);
    EXPECT_GE(editor->height(), editor->fontMetrics().height());
    // The editor is a child of the viewport, so its geometry is in the viewport's coordinates and
    // can be compared without mapping.
    EXPECT_TRUE(window->views().shownView()->viewport()->rect().contains(editor->geometry()));
    QTest::keyClick(editor, Qt::Key_Escape);
    // Closing an editor only schedules its deletion. Three of the four forms use the same widget,
    // so without this the next search for a line edit could return the old editor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(WindowViewsTest, DatesHaveNoSecondsAndColumnsFitTheirTexts) {
  addFiles({{"big.bin", 40'000'000, 18}});  // uploaded at 10:20:30
  const QString date = window->views().files().rowAt(0).values.dateText;
  EXPECT_NE(date.indexOf(QStringLiteral("10:20")), -1) << date.toStdString();
  EXPECT_EQ(date.indexOf(QStringLiteral("10:20:")), -1) << date.toStdString();  // no seconds
  window->views().fitColumns();  // as the first listing does
  QTreeView* table = window->views().fileTable();
  const QFontMetrics metrics(table->font());
  EXPECT_GT(table->columnWidth(3), metrics.horizontalAdvance(date));
  EXPECT_GT(table->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("40,000,000")));
  // The mail table has no rows here, so its date column cannot have taken this width from a cell.
  EXPECT_GT(window->views().mailTable()->columnWidth(2), metrics.horizontalAdvance(date));

  // Widths the user sets are kept in the document and come back from it.
  document.path = (dir.path() / "columns.qb").string();
  ASSERT_TRUE(document.save());
  table->header()->resizeSection(2, 222);  // as the user's drag does
  const std::string stored = document.readString(windowSection, "FileColumns", "");
  // Column 2 lies in the middle of the comma-separated list, so commas on both sides tell a whole
  // value from a part of a longer number.
  EXPECT_NE(stored.find(",222,"), std::string::npos) << stored;
  FolderDocument reopened;
  reopened.path = document.path;
  ASSERT_TRUE(reopened.load());
  MainWindow again(reopened);
  again.loadWindowSettings();
  // Fitting must not override widths that came from the document; this call would undo the 222 if
  // it did.
  again.views().fitColumns();
  EXPECT_EQ(again.views().fileTable()->columnWidth(2), 222);
  EXPECT_EQ(again.views().columnWidths(ItemListModel::Kind::Files).toStdString(), stored);
}

TEST_F(WindowViewsTest, JapaneseReachesQtsOwnTextsTheTypeColumnAndTheFont) {
  addFiles({{"a.txt", 1, 1}});
  // Reads the row anew at each call, because a language change rewrites the model's texts; the
  // same holds for the translation lookup below.
  const auto typeName = [&] { return window->views().files().rowAt(0).values.typeName; };
  const QString english = typeName();
  const auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
  EXPECT_EQ(yes().toStdString(), "&Yes");
  window->onCommand(ui::CmdJapanese);
  EXPECT_NE(yes().toStdString(), "&Yes");
  EXPECT_NE(typeName(), english);
  const QString family = ui::proportionalJapaneseFamily();
  // The family is empty where no suitable font is installed; the check is then skipped, and the
  // one after the switch back to English holds of itself.
  if (!family.isEmpty()) {  // fonts-ipafont-gothic gives IPAPGothic
    EXPECT_TRUE(QApplication::font().families().contains(family));
  }
  window->onCommand(ui::CmdEnglish);
  EXPECT_EQ(yes().toStdString(), "&Yes");
  EXPECT_EQ(typeName(), english);
  EXPECT_FALSE(QApplication::font().families().contains(family));
}

TEST_F(WindowViewsTest, NamesSortByTheCollationOfTheLanguage) {
  addFiles({{"Taro.txt", 1, 1}, {"alice.txt", 2, 2}, {"Bob.txt", 3, 3}});
  window->views().sortByColumn(ItemListModel::Kind::Files, 0);
  // Comparing character codes would put capitals first and give Bob, Taro, alice.
  EXPECT_EQ(labels(), (std::vector<std::string>{"alice.txt", "Bob.txt", "Taro.txt"}));
}

TEST_F(WindowViewsTest, AFirstRunSaysWhatToDo) {
  // No account: nothing to work on, and the view says how to get one.
  for (int id : {ui::CmdRefresh, ui::CmdUpload, ui::CmdDownload, ui::CmdRename, ui::CmdCopy,
                 ui::CmdPaste, ui::CmdRemove}) {
    EXPECT_FALSE(window->menu().action(id)->isEnabled()) << id;
  }
  EXPECT_EQ(window->views().emptyHint(), ui::qtext(Text::UiNoAccountHint));
  // A disabled action stops the menu but not a direct command, so the window itself has to ignore
  // a deletion with nothing to work on: no box may appear.
  window->onCommand(ui::CmdRemove);  // the key still reaches the window
  EXPECT_TRUE(ui::Prompts::takeShown().empty());

  // The sheet says what it is for; the save dialog why it asks.
  test::ModalScript script;
  std::string purpose;
  // Runs while the account sheet is open inside CmdConfigure, so this script and the file answer
  // below must both be set before the command is given.
  script.then([&](QWidget* sheet) {
    purpose = test::child<QLabel>(sheet, "purpose")->text().toStdString();
    test::child<QLineEdit>(sheet, "1002")->setText("user@example.test");
    test::clickButton(sheet, "1");
  });
  ui::Prompts::answerFiles({QString::fromStdString((dir.path() / "first.qb").string())});
  window->onCommand(ui::CmdConfigure);
  EXPECT_NE(purpose.find("e-mail account"), std::string::npos) << purpose;
  const auto shown = ui::Prompts::takeShown();
  // Only the save dialog is recorded; the sheet was handled by the modal script.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].reason, ui::qtext(Text::UiSaveDocumentReason));
  // The test does not call updateCommandStates here: accepting the sheet has to enable the
  // commands by itself.
  EXPECT_TRUE(window->menu().action(ui::CmdUpload)->isEnabled());
  // The listing asked for is under way: not "empty" before it says so.
  EXPECT_EQ(window->views().emptyHint().toStdString(), "Loading…");
}

TEST_F(WindowViewsTest, TheMailViewDrawsGridLines) {
  auto mail = makeMail<Eml>(document.account.mailDirectory);
  mail->setFrom("Alice <alice@example.test>");
  mail->setSubject("Meeting");
  mail->deleteLocalOnRelease = false;
  window->addMailRow(std::move(mail));
  window->resize(600, 300);
  window->show();
  window->onCommand(ui::CmdMailView);
  QApplication::processEvents();
  QTreeView* table = window->views().mailTable();
  // A selected row is painted in the highlight colour, which would spoil the comparison of
  // lightness.
  table->clearSelection();
  const QImage image = table->viewport()->grab().toImage();
  // The subject column is used because its text is short. In a column 200 wide, the point 60 right
  // of the centre lies 160 from the left edge, beyond the word and still inside the cell.
  const QRect cell = table->visualRect(window->views().mails().index(0, 1));
  // The picture is in device pixels while the cell is in logical ones, so every point is
  // multiplied by this ratio; at a ratio of 2, x = 160 is read at 320.
  const qreal scale = image.devicePixelRatio();
  // The edges are drawn darker than the cell they close.
  const int inside =
      image.pixelColor(QPoint(cell.center().x() + 60, cell.center().y()) * scale).lightness();
  const QPoint edges[] = {{cell.center().x() + 60, cell.bottom()},
                          {cell.right(), cell.center().y() + 2}};
  for (QPoint edge : edges) {
    EXPECT_LT(image.pixelColor(edge * scale).lightness(), inside - 20);
  }
}

// A window job that notes when it ran.
class NotingJob : public AsyncWindowJob {
 public:
  // Keeps only a reference, so the vector must outlive the job.
  explicit NotingJob(std::vector<std::string>& order) : order_(order) {}
  bool run(JobOwner&) override {
    order_.push_back("posted");
    return true;
  }

 private:
  std::vector<std::string>& order_;
};

TEST_F(WindowViewsTest, PostedCompletionsRunAfterTheCallsWorkersSend) {
  std::vector<std::string> order;
  // The job is handed over first and must still run second: completions give way to calls that are
  // already waiting, so a worker's last calls reach the window before its job is finished off.
  window->downloadFinished(MailRef<AsyncWindowJob>::adopt(new NotingJob(order)));
  // A call that a worker sends after its post waits in the same queue.
  QMetaObject::invokeMethod(
      window.get(), [&] { order.push_back("sent"); }, Qt::QueuedConnection);
  // The result of the wait is not needed: after a timeout the vector is short and the comparison
  // fails.
  test::waitUntil([&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"sent", "posted"}));
}

TEST(Progress, PercentWithoutOverflow) {
  // Nothing to do counts as finished, which also keeps the division away from zero.
  EXPECT_EQ(ui::progressPercent(0, 0), 100);
  EXPECT_EQ(ui::progressPercent(50, 200), 25);
  // 30,000,000 times 100 is 3,000,000,000, more than a signed 32-bit number can hold.
  EXPECT_EQ(ui::progressPercent(30000000, 60000000), 50);
  // Here the done value times 100 would overflow 64 bits too. The tolerance of 1 leaves room for
  // rounding.
  EXPECT_NEAR(ui::progressPercent(UINT64_MAX / 2, UINT64_MAX), 50, 1);
}

}  // namespace
}  // namespace qb
