// The window never loses a changed copy at its end: Exit asks while a
// change is not on the server, and a copy kept is offered at the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "folder/UnsentEdits.h"
#include "jobs/JobTestSupport.h"
#include "jobs/ThreadJob.h"
#include "jobs/WorkerThreads.h"
#include "net/Pop3Connection.h"
#include "support/CapturingLog.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::waitUntil;
using ui::MainWindow;
using ui::Prompts;

class UnsentEditsWindowTest : public testing::TestWithParam<QMessageBox::StandardButton> {
 protected:
  void SetUp() override {
    uiEnglish = true;
    Prompts::beginScript();
    // A change settles for longer than the test runs: it is still pending
    // when the window is closed.
    timing().settleTime = 60s;
  }
  void TearDown() override {
    stop();
    window.reset();
    Prompts::endScript();
  }

  // A window (with its update monitor, if asked) on the account, listed once.
  void open(bool withMonitor = true) {
    window = std::make_unique<MainWindow>(document);
    window->start();
    workers = std::make_unique<WorkerThreads>(*window, withMonitor);
    ASSERT_TRUE(waitUntil([&] { return window->serverTotalBytes.load() >= 0; }, 15000));
  }
  void stop() { test::stopWorkers(workers); }
  // A window on the user's fresh mailbox holding doc.txt ("v0"), uploaded
  // and downloaded again: `copy` is its working copy.
  void openDownloaded(const test::MailServer& server, const test::MailUser& user, bool withMonitor,
                      std::string& copy) {
    server.useAccount(document.account, user, server.pop3Port(), server.smtpNoStartTlsPort());
    document.account.fileDirectory = (work / "file").string();
    document.account.mailDirectory = (work / "mail").string();
    document.account.unsentEditsFile = UnsentEdits::pathFor(work.path().string());
    fs::create_directories(document.account.fileDirectory);
    fs::create_directories(document.account.mailDirectory);
    open(withMonitor);
    test::writeFileBytes(sources / "doc.txt", "v0");
    window->uploadBatch({(sources / "doc.txt").string()});
    ASSERT_TRUE(settled("doc.txt"));
    // The listed item takes the uploaded one's row.
    const MailRef<MailFile> uploaded(window->fileAt(rowOf("doc.txt")));
    window->requestListing();
    ASSERT_TRUE(waitUntil([&] { return window->fileAt(rowOf("doc.txt")) != uploaded.get(); }));
    MailRef<MailFile> item(window->fileAt(rowOf("doc.txt")));
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(window->flows().prepareDownload(*item, {}).job);
    window->flows().queue(std::move(jobs));
    ASSERT_TRUE(waitUntil([&] { return item->state() == MailState::Downloaded; }, 15000));
    copy = item->fullPath();
  }
  // The user saves the copy: "v1 saved", with a later last-write time.
  static void saveEdit(const std::string& copy) {
    test::writeFileBytes(copy, "v1 saved");
    fs::last_write_time(copy, fs::last_write_time(copy) + 2s);
  }
  int rowOf(const std::string& name) {
    return window->views().files().findLabel(QString::fromStdString(name));
  }
  bool settled(const std::string& name) {
    return waitUntil(
        [&] {
          const int row = rowOf(name);
          return row >= 0 && !window->views().files().isInProgress(row);
        },
        30000);
  }
  std::vector<UnsentEdit> journal() const {
    return UnsentEdits(document.account.unsentEditsFile).pending();
  }
  // The stored files' contents as a session of the test's own reads them.
  std::vector<std::string> storedContents(const test::MailServer& server) {
    MailAccount account = document.account;
    account.fileDirectory = readBack.path().string();
    account.unsentEditsFile.clear();
    account.POP3Port = static_cast<uint16_t>(server.pop3Port());
    test::Pop3Catalog store(account, nullptr);
    Pop3Connection& pop3 = store.pop3;
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    uint64_t total = 0;
    store.catalog.list(files, mails, total);
    std::vector<std::string> contents;
    for (auto& file : files) {
      contents.push_back(store.catalog.download(*file) ? test::readFileBytes(file->fullPath())
                                                       : "?");
    }
    pop3.disconnect();
    return contents;
  }

  test::ShortTiming shortTiming;
  test::CapturingLog log{LogLevel::Debug};
  test::ScratchDir work;
  test::ScratchDir sources;
  test::ScratchDir readBack;
  FolderDocument document;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WorkerThreads> workers;
};

TEST_P(UnsentEditsWindowTest, ExitWithASettlingChangeAsksAndKeepsOrSendsIt) {
  QB_REQUIRE_MAIL_SERVER(server);
  const test::MailUser user = server.createUser("exit");
  std::string copy;
  ASSERT_NO_FATAL_FAILURE(openDownloaded(server, user, true, copy));
  saveEdit(copy);
  ASSERT_TRUE(waitUntil([&] { return journal().size() == 1; })) << log.fileText();

  // Cancel stays; the question names the file.
  Prompts::takeShown();
  Prompts::answerMessage(QMessageBox::Cancel);
  window->close();
  const auto shown = Prompts::takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.toStdString().find("doc.txt"), std::string::npos);
  EXPECT_TRUE(window->isVisible());

  Prompts::answerMessage(GetParam());
  window->close();
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 30000));
  stop();
  window.reset();
  if (GetParam() == QMessageBox::Discard) {
    // Quit and keep: the copy and its entry stay, the server has the old version.
    EXPECT_EQ(test::readFileBytes(copy), "v1 saved");
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].path, copy);
    EXPECT_EQ(storedContents(server), std::vector<std::string>{"v0"});
    // The next start offers the copy; Upload sends it over the version it
    // was edited from.
    Prompts::takeShown();
    Prompts::answerMessage(QMessageBox::Save);
    open();
    const auto offered = Prompts::takeShown();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_NE(offered[0].text.toStdString().find("doc.txt"), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return journal().empty() && rowOf("doc.txt") >= 0; }, 30000));
    ASSERT_TRUE(settled("doc.txt"));
    EXPECT_EQ(window->views().files().rowCount(), 1);
    // The old version goes in the confirmation's pass, which a stop lets end.
    stop();
    EXPECT_EQ(storedContents(server), std::vector<std::string>{"v1 saved"});
  } else {
    // Upload and quit: the window went once the change was stored.
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(storedContents(server), std::vector<std::string>{"v1 saved"});
  }
}

// Exit right after a save, before the monitor has looked at the copy: the
// quit looks at the copy itself, asks, and journals it before anything is
// removed (kept for the next start, or sent before the window goes).
TEST_P(UnsentEditsWindowTest, AQuickExitLooksAtTheCopyItself) {
  QB_REQUIRE_MAIL_SERVER(server);
  const test::MailUser user = server.createUser("quick");
  std::string copy;
  ASSERT_NO_FATAL_FAILURE(openDownloaded(server, user, false, copy));
  saveEdit(copy);

  Prompts::takeShown();
  Prompts::answerMessage(GetParam());
  window->close();
  const auto shown = Prompts::takeShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.toStdString().find("doc.txt"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }, 30000));
  stop();
  window.reset();
  if (GetParam() == QMessageBox::Discard) {
    EXPECT_EQ(test::readFileBytes(copy), "v1 saved");
    ASSERT_EQ(journal().size(), 1u);
    EXPECT_EQ(journal()[0].path, copy);
  } else {
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(storedContents(server), std::vector<std::string>{"v1 saved"});
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, UnsentEditsWindowTest,
                         testing::Values(QMessageBox::Discard, QMessageBox::Save),
                         [](const testing::TestParamInfo<QMessageBox::StandardButton>& param) {
                           return param.param == QMessageBox::Discard ? "QuitAndKeep"
                                                                      : "UploadAndQuit";
                         });

}  // namespace
}  // namespace qb
