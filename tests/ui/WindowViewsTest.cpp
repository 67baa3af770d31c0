// The window without servers: menus, view modes, headers, sorting and the
// selection status, with rows made from local items.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTreeView>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "support/ScratchDir.h"
#include "ui/MainWindow.h"
#include "ui/Progress.h"
#include "ui/Prompts.h"
#include "ui/StatusArea.h"

namespace qb {
namespace {

using ui::ItemListModel;
using ui::MainWindow;

struct ListedFile {
  const char* name;
  uint64_t size;
  uint16_t day;
};

class WindowViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    uiEnglish = true;
    ui::Prompts::beginScript();
    document.fileDirectory = dir.path().string();
    document.mailDirectory = dir.path().string();
    window = std::make_unique<MainWindow>(document);
    window->loadWindowSettings();
    uiEnglish = true;
    window->applyLanguage();
  }
  void TearDown() override {
    window.reset();
    ui::Prompts::endScript();
    uiEnglish = true;
  }
  void addFiles(std::initializer_list<ListedFile> files) {
    for (const ListedFile& file : files) {
      auto item = makeMail<MailFile>(document.fileDirectory, file.name);
      item->size = file.size;
      item->date = SystemTime{2024, 5, 0, file.day, 10, 20, 30, 0};
      item->lastUpdate = SystemTime{2024, 6, 0, static_cast<uint16_t>(30 - file.day), 1, 2, 3, 0};
      item->deleteLocalOnRelease = false;
      window->addFileRow(std::move(item), false);
    }
  }
  std::vector<std::string> labels() {
    std::vector<std::string> result;
    ItemListModel& files = window->views().files();
    for (int row = 0; row < files.rowCount(); ++row) {
      result.push_back(files.rowAt(row).values.label.toStdString());
    }
    return result;
  }
  std::string header(ItemListModel::Kind kind, int column) {
    return window->views()
        .model(kind)
        .headerData(column, Qt::Horizontal, Qt::DisplayRole)
        .toString()
        .toStdString();
  }
  std::string menuTitles() {
    std::string titles;
    for (QAction* action : window->menuBar()->actions()) {
      titles += action->text().toStdString() + "|";
    }
    return titles;
  }

  test::ScratchDir dir;
  FolderDocument document;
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
      {false, "ファイル(&F)|表示(&V)|ファイル操作(&M)|ヘルプ(&H)|", 40014, "削除(&R)\tDel"},
      {false, "ファイル(&F)|表示(&V)|ファイル操作(&M)|ヘルプ(&H)|", 40021, "日本語(&J)"},
  };
  for (const auto& c : cases) {
    window->onCommand(c.english ? ui::CmdEnglish : ui::CmdJapanese);
    EXPECT_EQ(menuTitles(), c.titles);
    QAction* action = window->menuBar()->findChild<QAction*>(QString::number(c.id));
    ASSERT_NE(action, nullptr) << c.id;
    EXPECT_EQ(action->text().toStdString(), c.item);
  }
  // Every command of the table is there, once.
  for (int id = 40001; id <= 40022; ++id) {
    EXPECT_EQ(window->menuBar()->findChildren<QAction*>(QString::number(id)).size(), 1) << id;
  }
}

TEST_F(WindowViewsTest, ViewModesShowTheRightViewAndGreyRenameAndPaste) {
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
    window->onCommand(ui::CmdEnglish);
    window->onCommand(c.command);
    EXPECT_EQ(window->viewMode(), c.mode);
    EXPECT_EQ(window->views().shownView()->objectName().toStdString(), c.shown);
    EXPECT_EQ(window->status().viewName().toStdString(), c.viewName);
    EXPECT_TRUE(window->menu().action(c.command)->isChecked());
    const bool mail = c.mode == ui::ModeMail;
    for (bool japanese : {false, true}) {
      window->onCommand(japanese ? ui::CmdJapanese : ui::CmdEnglish);
      EXPECT_EQ(window->menu().action(ui::CmdRename)->isEnabled(), !mail);
      EXPECT_EQ(window->menu().action(ui::CmdPaste)->isEnabled(), !mail);
    }
  }
  EXPECT_EQ(window->views().fileList()->viewMode(), QListView::IconMode);
}

TEST_F(WindowViewsTest, SortingMarksTheHeaderInBothLanguages) {
  addFiles({{"b.txt", 1000, 3}, {"a.txt", 1000, 1}, {"c.txt", 500, 2}});
  using Kind = ItemListModel::Kind;
  const struct {
    int column;
    bool japanese;
    const char* header;
    std::vector<std::string> order;
  } steps[] = {
      {0, false, "Name <", {"a.txt", "b.txt", "c.txt"}},
      {0, false, "Name >", {"c.txt", "b.txt", "a.txt"}},
      {1, false, "Size <", {"c.txt", "a.txt", "b.txt"}},
      {1, false, "Size >", {"b.txt", "a.txt", "c.txt"}},
      {3, false, "Upload Time <", {"a.txt", "c.txt", "b.txt"}},
      {1, true, "サイズ ↑", {"c.txt", "a.txt", "b.txt"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.header);
    window->views().sortByColumn(Kind::Files, step.column);
    if (step.japanese) {
      window->onCommand(ui::CmdJapanese);
      EXPECT_EQ(header(Kind::Files, 0), "ファイル名");
    } else {
      EXPECT_EQ(header(Kind::Files, step.column == 0 ? 1 : 0), step.column == 0 ? "Size" : "Name");
    }
    EXPECT_EQ(header(Kind::Files, step.column), step.header);
    EXPECT_EQ(labels(), step.order);
  }
  // The last-modified time sorts column 3 once it is shown; switching back
  // drops the mark.
  window->onCommand(ui::CmdEnglish);
  window->setShowLastUpdate(true);
  window->views().sortByColumn(Kind::Files, 3);
  EXPECT_EQ(header(Kind::Files, 3), "Date Modified <");
  EXPECT_EQ(labels(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  window->setShowLastUpdate(false);
  EXPECT_EQ(header(Kind::Files, 3), "Upload Time");
  // A refresh forgets the sort.
  window->mergeListing({}, {});
  EXPECT_EQ(header(Kind::Files, 1), "Size");
}

TEST_F(WindowViewsTest, SelectionShowsCountAndTotalThenTheCountAgain) {
  addFiles({{"a.txt", 1000, 1}, {"b.txt", 2000, 2}, {"c.txt", 500, 3}});
  window->serverTotalBytes = 1234567;
  window->updateStatusText();
  EXPECT_EQ(window->status().text().toStdString(), "3 file(s), total 1,234,567 bytes on server");
  window->views().fileList()->selectAll();
  EXPECT_EQ(window->status().text().toStdString(),
            "3 file(s) selected, total file size 3,500 byte(s)");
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
  const int unknownRow = labels()[0] == "unknown.txt" ? 0 : 1;
  EXPECT_EQ(sizeCell(unknownRow), "");
  EXPECT_EQ(sizeCell(1 - unknownRow), "1,000");
  window->views().fileList()->selectAll();
  EXPECT_EQ(window->status().text().toStdString(),
            "2 file(s) selected, total file size 1,000 byte(s)");
}

// Qt's model checker watches both models through every kind of change the
// window makes: rows added, marked, relabelled, sorted, removed, a merge and
// a language switch.
TEST_F(WindowViewsTest, BothModelsKeepQtsModelRulesThroughEveryChange) {
  static std::vector<std::string> failures;
  failures.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains(QStringLiteral("FAIL"))) {
          failures.push_back(text.toStdString());
        }
      });
  {
    QAbstractItemModelTester files(&window->views().files(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester mails(&window->views().mails(),
                                   QAbstractItemModelTester::FailureReportingMode::Warning);
    addFiles({{"b.txt", 20, 2}, {"a.txt", 10, 1}, {"c.txt", 30, 3}});
    ItemListModel& model = window->views().files();
    model.setInProgress(1, true);
    model.setLabel(0, QStringLiteral("renamed.txt"));
    window->settleFileRow(1);
    for (int column : {0, 1, 2, 3, 0}) {
      window->views().sortByColumn(ItemListModel::Kind::Files, column);
    }
    model.removeRowAt(1);
    auto mail = makeMail<Eml>(document.mailDirectory);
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
  const int fileWidths[] = {150, 60, 150, 110};
  const int mailWidths[] = {150, 200, 110, 60};
  for (int column = 0; column < 4; ++column) {
    EXPECT_EQ(window->views().fileTable()->columnWidth(column), fileWidths[column]);
    EXPECT_EQ(window->views().mailTable()->columnWidth(column), mailWidths[column]);
  }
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
  test::writeFileBytes(document.path, "[Window]\r\nWidth=500\r\nHeight=400\r\n");
  document.fileDirectory = dir.path().string();
  document.mailDirectory = dir.path().string();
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
    EXPECT_EQ(document.readInt(windowSection, "Width", 0), 500);
    EXPECT_EQ(document.readInt(windowSection, "Height", 0), 400);
  }
  ui::Prompts::endScript();
}

TEST(Progress, PercentWithoutOverflow) {
  EXPECT_EQ(ui::progressPercent(0, 0), 100);
  EXPECT_EQ(ui::progressPercent(50, 200), 25);
  EXPECT_EQ(ui::progressPercent(30000000, 60000000), 50);
  EXPECT_NEAR(ui::progressPercent(UINT64_MAX / 2, UINT64_MAX), 50, 1);
}

}  // namespace
}  // namespace qb
