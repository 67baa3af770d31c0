// The window's words as the user reads them: accelerators in every menu and
// box, the boxes' own button texts through a language change, the notices'
// count and the empty view's hint.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <map>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/MailboxJobs.h"
#include "shell/ShellContextMenu.h"
#include "support/ScratchDir.h"
#include "ui/FileTypes.h"
#include "ui/MainWindow.h"
#include "ui/NoticeBar.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb {
namespace {

using ui::MainWindow;
using ui::Prompts;

// The letter after a single '&', or 0.
QChar acceleratorOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (text[i + 1] != QLatin1Char('&')) {
        return text[i + 1].toUpper();
      }
      ++i;
    }
  }
  return QChar();
}

// Each entry of a menu has an accelerator and none shares it; the same for
// its submenus.
void expectUniqueAccelerators(const QString& where, const QList<QAction*>& actions) {
  std::map<QChar, QString> taken;
  for (QAction* action : actions) {
    if (action->isSeparator() || !action->isVisible()) {
      continue;
    }
    const QString text = action->text();
    const QChar key = acceleratorOf(text);
    // An entry that only says there is nothing to choose needs no key.
    if (!action->isEnabled() && key.isNull()) {
      continue;
    }
    EXPECT_FALSE(key.isNull()) << where.toStdString() << ": " << text.toStdString();
    if (key.isNull()) {
      continue;
    }
    const auto [at, fresh] = taken.emplace(key, text);
    EXPECT_TRUE(fresh) << where.toStdString() << ": " << text.toStdString() << " and "
                       << at->second.toStdString() << " share " << QString(key).toStdString();
    if (QMenu* sub = action->menu()) {
      expectUniqueAccelerators(where + " > " + text, sub->actions());
    }
  }
}

class WindowTextsTest : public testing::Test {
 protected:
  void SetUp() override {
    uiEnglish = true;
    Prompts::beginScript();
    document.account.fileDirectory = dir.path().string();
    document.account.mailDirectory = dir.path().string();
  }
  void TearDown() override {
    window.reset();
    Prompts::endScript();
    uiEnglish = true;
  }
  void open() {
    window = std::make_unique<MainWindow>(document);
    window->loadWindowSettings();
    window->applyLanguage();
  }
  void switchTo(bool english) { window->onCommand(english ? ui::CmdEnglish : ui::CmdJapanese); }

  test::ScratchDir dir;
  FolderDocument document;
  std::unique_ptr<MainWindow> window;
};

TEST_F(WindowTextsTest, EveryMenuHasUniqueAcceleratorsInBothLanguages) {
  document.account.MailAddress = "user@example.test";
  open();
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "Japanese");
    switchTo(english);
    expectUniqueAccelerators("menu bar", window->menuBar()->actions());
    for (bool renamable : {true, false}) {
      QMenu context;
      shell::ShellContextMenu("report.txt").fill(context, renamable);
      expectUniqueAccelerators("context menu", context.actions());
    }
  }
}

// The boxes with texts of their own: the start-up offer of kept copies and
// the quit box; and a box of Qt's standard buttons, in both languages after
// the switch from the menu.
TEST_F(WindowTextsTest, EveryBoxKeepsItsButtonTextsThroughALanguageChange) {
  document.account.MailAddress = "user@example.test";
  document.path = (dir.path() / "boxes.qb").string();
  document.account.unsentEditsFile = UnsentEdits::pathFor(dir.path().string());
  const std::string copy = (dir.path() / "notes.txt").string();
  std::ofstream(copy) << "changed";
  UnsentEdits(document.account.unsentEditsFile).note({copy, "notes.txt", "uidl-1", {}, 1});
  const struct {
    bool english;
    QStringList offer, quit, question;
  } cases[] = {
      {true,
       {"&Upload", "&Keep"},
       {"&Upload and quit", "&Quit and keep the copies", "&Cancel"},
       {"&Yes", "&No"}},
      {false,
       {"アップロード(&U)", "残す(&K)"},
       {"アップロードして終了(&U)", "コピーを残して終了(&Q)", "キャンセル(&C)"},
       {"はい(&Y)", "いいえ(&N)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english ? "English" : "Japanese");
    // The start in the document's language, as a user meets it.
    std::ofstream(document.path, std::ios::trunc)
        << "[Window]\r\nLanguage=" << (c.english ? "EN" : "JA") << "\r\n";
    open();
    auto row = makeMail<MailFile>(dir.path().string(), "notes.txt");
    row->deleteLocalOnRelease = false;
    window->addFileRow(std::move(row), true);
    window->show();
    window->start();
    // And after a switch there and back from the menu.
    switchTo(!c.english);
    switchTo(c.english);
    window->requestExit();
    ui::DialogQuestions(window.get()).uploadNamesWindowsCannotSave({"a:b"});
    const auto shown = Prompts::takeShown();
    ASSERT_EQ(shown.size(), 3u);
    const auto sorted = [](QStringList texts) {
      texts.sort();
      return texts;
    };
    EXPECT_EQ(sorted(shown[0].buttons), sorted(c.offer))
        << shown[0].buttons.join('|').toStdString();
    EXPECT_EQ(sorted(shown[1].buttons), sorted(c.quit)) << shown[1].buttons.join('|').toStdString();
    EXPECT_EQ(sorted(shown[2].buttons), sorted(c.question))
        << shown[2].buttons.join('|').toStdString();
    // The words the offer's text names are on its buttons.
    if (!c.english) {
      EXPECT_TRUE(shown[0].text.contains(QStringLiteral("「残す」")));
    }
    for (const auto& box : shown) {
      std::map<QChar, QString> keys;
      for (const QString& text : box.buttons) {
        const QChar key = acceleratorOf(text);
        EXPECT_FALSE(key.isNull()) << text.toStdString();
        EXPECT_TRUE(key.isNull() || keys.emplace(key, text).second) << text.toStdString();
      }
    }
  }
}

// "Empty" only after a listing found nothing; "Loading…" while listing; and
// after a failure only the notice.
TEST_F(WindowTextsTest, TheEmptyHintFollowsTheListing) {
  document.account.MailAddress = "user@example.test";
  open();
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English" : "Japanese");
    switchTo(english);
    window->requestListing();  // stays queued: no servers here
    EXPECT_EQ(window->emptyHint(), ui::qtext(Text::UiLoadingHint));
    GetFileListJob job(*window);
    window->jobFinished(job, jobFailed);
    EXPECT_TRUE(test::waitUntil([&] { return window->emptyHint().isEmpty(); }));
    window->requestListing();
    window->mergeListing({}, {});
    EXPECT_EQ(window->emptyHint(), ui::qtext(Text::UiEmptyFolderHint));
    // A later failure does not take back what the listing found.
    window->jobFinished(job, jobFailed);
    QApplication::processEvents();
    EXPECT_EQ(window->emptyHint(), ui::qtext(Text::UiEmptyFolderHint));
  }
}

TEST_F(WindowTextsTest, TheNoticeBarCountsTheNoticesAndOffersTheirRemedies) {
  open();
  ui::NoticeBar& notices = window->notices();
  window->showNotice("first");
  EXPECT_TRUE(notices.countText().isEmpty());
  window->showFailureNotice("second", UiHooks::Remedy::AccountSettings);
  window->showFailureNotice("third", UiHooks::Remedy::Retry);
  EXPECT_EQ(notices.countText().toStdString(), "1 of 3");
  EXPECT_TRUE(test::child<QLabel>(&notices, "noticeCount")->isVisibleTo(&notices));
  const auto offered = [&](const char* name) {
    return test::child<QPushButton>(&notices, name)->isVisibleTo(&notices);
  };
  EXPECT_FALSE(offered("noticeRetry"));
  notices.dismiss();
  EXPECT_EQ(notices.current().toStdString(), "second");
  EXPECT_EQ(notices.countText().toStdString(), "1 of 2");
  EXPECT_TRUE(offered("noticeSettings"));
  switchTo(false);
  EXPECT_EQ(notices.countText().toStdString(), "1 / 2 件");
  // The remedy closes its notice and opens the account sheet.
  bool configured = false;
  test::ModalScript script;
  script.then([&](QWidget* sheet) {
    configured = true;
    test::clickButton(sheet, "2");
  });
  test::child<QPushButton>(&notices, "noticeSettings")->click();
  EXPECT_TRUE(configured);
  EXPECT_EQ(notices.current().toStdString(), "third");
  EXPECT_TRUE(notices.countText().isEmpty());
  EXPECT_TRUE(offered("noticeRetry"));
  EXPECT_FALSE(offered("noticeSettings"));
}

// A first window shows the status bar and about twenty rows of the report,
// and the Name column is as wide as the names.
TEST_F(WindowTextsTest, AFirstWindowShowsTwentyRowsAndWholeNames) {
  open();
  const char* longName = "quarterly-budget-review-2026-final-version.xlsx";
  auto item = makeMail<MailFile>(dir.path().string(), longName);
  item->size = 1;
  item->deleteLocalOnRelease = false;
  window->addFileRow(std::move(item), false);
  window->onCommand(ui::CmdDetail);
  window->views().fitColumns();
  window->show();
  QApplication::processEvents();
  QTreeView* report = window->views().fileTable();
  const int row = report->sizeHintForRow(0);
  ASSERT_GT(row, 0);
  EXPECT_GE(report->viewport()->height() / row, 19);
  EXPECT_TRUE(window->statusBar()->isVisible());
  EXPECT_GE(report->header()->sectionSize(0),
            report->fontMetrics().horizontalAdvance(QString::fromUtf8(longName)));
}

TEST(ApplicationIcon, DrawsFromTheThemeOrTheBuiltInPicture) {
  const QIcon icon = ui::applicationIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(48, 48).isNull());
  EXPECT_FALSE(QIcon(QStringLiteral(":/icons/quillbox.svg")).pixmap(48, 48).isNull());
}

}  // namespace
}  // namespace qb
