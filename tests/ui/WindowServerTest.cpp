// The window against the real mail servers of the test harness: uploads,
// refresh, downloads, delete and rename, and a window that never blocks.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFont>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "jobs/JobTestSupport.h"
#include "jobs/WorkerThreads.h"
#include "mail/StoredFileWriter.h"
#include "net/ImapMailbox.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/ImapAppend.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"
#include "support/SilentServer.h"
#include "ui/MainWindow.h"
#include "ui/NoticeBar.h"
#include "ui/Prompts.h"
#include "ui/StatusArea.h"
#include "ui/Transfers.h"

namespace qb {
namespace {

using test::child;
using test::clickButton;
using test::ModalScript;
using test::waitUntil;
using ui::ItemListModel;
using ui::MainWindow;
using ui::Prompts;

class WindowServerTest : public testing::Test {
 protected:
  // The expected texts are English and the prompts take their answers from the test, so both are
  // set before a test can create a window.
  void SetUp() override {
    uiEnglish = true;
    Prompts::beginScript();
  }
  // The order matters: the workers were built on a reference to the window, so they end first.
  // Scripting ends last, when no window is left that could open a prompt.
  void TearDown() override {
    stop();
    window.reset();
    Prompts::endScript();
  }

  // A window on a fresh mailbox, listed once.
  void open(const test::MailServer& server, uint16_t pop3Port = 0) {
    user = server.createUser("ui");
    server.useAccount(document.account, user, pop3Port != 0 ? pop3Port : server.pop3Port(),
                      server.smtpNoStartTlsPort());
    document.account.fileDirectory = (work / "file").string();
    document.account.mailDirectory = (work / "mail").string();
    std::filesystem::create_directories(document.account.fileDirectory);
    std::filesystem::create_directories(document.account.mailDirectory);
    window = std::make_unique<MainWindow>(document);
    window->start();
    workers = std::make_unique<WorkerThreads>(*window, false, watch);
  }
  // The same on an IMAP account of the harness's Dovecot, watched for
  // other clients' changes as the program's window is.
  void openImap(const test::MailServer& server) {
    document.account.MailboxProtocol = MailProtocol::Imap;
    document.account.IMAPServer = server.host();
    document.account.IMAPPort = static_cast<uint16_t>(server.imapsPort());
    document.account.IMAPTLS = ImapTls::Implicit;
    watch = true;
    open(server);
  }
  // A listing from now on, waited for.
  void relist() {
    window->serverTotalBytes = -1;
    window->requestListing();
    ASSERT_TRUE(listed());
  }
  bool listed() {
    return waitUntil([&] { return window->serverTotalBytes.load() >= 0; }, 15000);
  }
  // The workers are stopped from another thread: the window's thread keeps
  // running its loop for their last calls.
  void stop() { test::stopWorkers(workers); }
  std::string source(const std::string& name, const std::string& content) {
    const auto path = sources / name;
    test::writeFileBytes(path, content);
    return path.string();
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
  void select(std::initializer_list<int> rows) {
    QItemSelectionModel* selection = window->views().fileList()->selectionModel();
    selection->clearSelection();
    for (int row : rows) {
      selection->select(window->views().files().index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  std::vector<std::string> labels() {
    std::vector<std::string> result;
    for (int row = 0; row < window->views().files().rowCount(); ++row) {
      result.push_back(window->views().files().rowAt(row).values.label.toStdString());
    }
    return result;
  }

  test::ShortTiming shortTiming;
  test::CapturingLog log{LogLevel::Debug};
  test::ScratchDir work;
  test::ScratchDir sourcesDir;
  std::filesystem::path sources = sourcesDir.path();
  test::MailUser user;
  FolderDocument document;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WorkerThreads> workers;
  bool watch = false;
};

TEST_F(WindowServerTest, FreshStartWithoutADocumentAsksForTheAccount) {
  FolderDocument empty;
  MainWindow fresh(empty);
  ModalScript script;
  std::string shown;
  script.then([&](QWidget* dialog) {
    shown = dialog->objectName().toStdString();
    clickButton(dialog, "2");
  });
  fresh.start();
  EXPECT_EQ(shown, "accountSheet");
  EXPECT_EQ(fresh.queue.count(), 0u);  // cancelled: nothing to list
  EXPECT_EQ(fresh.windowTitle().toStdString(), "Quillbox - (No Account) - (No File)");
}

// An IMAP account: the window's operations work on the folder's own
// mailbox (nothing reaches INBOX), and another client's mails come and go
// in the open window with no refresh asked (IDLE).
TEST_F(WindowServerTest, AnImapAccountWorksAndShowsAnotherClientsChangesLive) {
  QB_REQUIRE_MAIL_SERVER(server);
  openImap(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("a.txt", "alpha"), source("c.txt", "gamma")});
  ASSERT_TRUE(settled("a.txt"));
  ASSERT_TRUE(settled("c.txt"));
  EXPECT_EQ(server.messageCount(user), 0u);

  window->onEndLabelEdit(rowOf("a.txt"), QStringLiteral("b.txt"));
  ASSERT_TRUE(settled("b.txt"));
  EXPECT_EQ(rowOf("a.txt"), -1);
  relist();
  auto names = labels();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "c.txt"}));
  test::ScratchDir out;
  select({rowOf("b.txt")});
  Prompts::answerFiles({QString::fromStdString((out / "saved").string())});
  window->downloadSelected();
  EXPECT_TRUE(waitUntil(
      [&] {
        return std::filesystem::exists(out / "saved") &&
               test::readFileBytes(out / "saved") == "alpha";
      },
      15000));
  select({rowOf("c.txt")});
  Prompts::answerMessage(QMessageBox::Yes);
  window->deleteSelected();
  ASSERT_TRUE(waitUntil([&] { return rowOf("c.txt") < 0; }, 15000));

  ImapSettings settings = imapSettingsOf(document.account);
  settings.cacheFile.clear();
  ImapConnection other(settings, nullptr, nullptr);
  const std::string mail =
      "From: other@example.test\r\nSubject: theirs.txt\r\nMessage-ID: <theirs.1@example.test>\r\n"
      "X-QB-Filename: theirs.txt\r\nX-QB-Filesize: 2\r\n\r\naGk=\r\n";
  const std::optional<std::string> id = test::appendText(other, mail);
  ASSERT_TRUE(id);
  EXPECT_TRUE(waitUntil([&] { return rowOf("theirs.txt") >= 0; }, 15000));
  other.remove({*id});
  EXPECT_TRUE(waitUntil([&] { return rowOf("theirs.txt") < 0; }, 15000));
  other.disconnect();
  EXPECT_EQ(labels(), std::vector<std::string>{"b.txt"});
}

TEST_F(WindowServerTest, UploadsStayDimmedUntilConfirmedAndSurviveARefresh) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("a.txt", "first")});
  // The row must exist and be dimmed as soon as uploadBatch() returns, before any wait.
  ASSERT_GE(rowOf("a.txt"), 0);
  EXPECT_TRUE(window->views().files().isInProgress(rowOf("a.txt")));
  // A refresh while the upload is under way keeps the row, once.
  window->requestListing();
  ASSERT_TRUE(settled("a.txt"));
  EXPECT_EQ(labels(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(window->views().files().rowAt(0).values.size, 5u);
  // After the reset the row has to come through a new listing, and it must still be one settled
  // row.
  relist();
  EXPECT_EQ(labels(), (std::vector<std::string>{"a.txt"}));
  EXPECT_FALSE(window->views().files().isInProgress(0));
}

TEST_F(WindowServerTest, ASourceNameIsStoredInItsSafeFormAndMetThereAgain) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("tab\t.txt", "first")});
  EXPECT_EQ(labels(), (std::vector<std::string>{"tab_.txt"}));
  // The same source again finds that row (still in progress): no second row,
  // and the first upload's local copy stays as it is.
  window->uploadBatch({source("tab\t.txt", "second")});
  EXPECT_EQ(labels(), (std::vector<std::string>{"tab_.txt"}));
  EXPECT_EQ(test::readFileBytes(std::filesystem::path(document.account.fileDirectory) / "tab_.txt"),
            "first");
  ASSERT_TRUE(settled("tab_.txt"));
}

TEST_F(WindowServerTest, BatchWithConflictsFollowsEachOverwriteAnswer) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("a.txt", "a1"), source("b.txt", "b1")});
  ASSERT_TRUE(settled("a.txt"));
  ASSERT_TRUE(settled("b.txt"));
  const struct {
    const char* button;        // the answer to the first conflict
    // The expected in-progress state straight after the batch. With "4" the two conflicting files
    // stay undimmed while the new one is sent.
    std::vector<bool> marked;  // a.txt, b.txt, c.txt (new)
    bool newRowStays;
  } cases[] = {
      {"3", {true, true, true}, true},      // Overwrite All: no second question
      {"4", {false, false, true}, true},    // Skip all
      {"2", {false, false, false}, false},  // Cancel: nothing sent, the new row goes
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    // The names run c0.txt, c1.txt, c2.txt. A name used again could meet the row of an earlier
    // round and raise a conflict of its own.
    const std::string fresh = "c" + std::to_string(round++) + ".txt";
    ModalScript script;
    script.then([&](QWidget* dialog) { clickButton(dialog, c.button); });
    // The new file comes first in the batch, so Cancel at the later conflict has to take back a
    // row that had no conflict itself.
    window->uploadBatch({source(fresh, "new"), source("a.txt", "a2"), source("b.txt", "b2")});
    EXPECT_EQ(script.missed(), 0);
    EXPECT_EQ(window->views().files().isInProgress(rowOf("a.txt")), c.marked[0]);
    EXPECT_EQ(window->views().files().isInProgress(rowOf("b.txt")), c.marked[1]);
    EXPECT_EQ(rowOf(fresh) >= 0, c.newRowStays);
    for (const char* name : {"a.txt", "b.txt"}) {
      // Each round must start from settled rows, or isInProgress() would report the previous
      // round's upload as this one's.
      ASSERT_TRUE(settled(name));
    }
    if (c.newRowStays) {
      ASSERT_TRUE(settled(fresh));
    }
  }
  // One file alone asks with the OK/Cancel box; Cancel skips it.
  Prompts::answerMessage(QMessageBox::Cancel);
  window->uploadBatch({source("a.txt", "a3")});
  EXPECT_FALSE(window->views().files().isInProgress(rowOf("a.txt")));
  EXPECT_NE(log.fileText().find("Upload of " + (sources / "a.txt").string() + " is skipped"),
            std::string::npos);
}

TEST_F(WindowServerTest, DownloadsToAPathAndToAFolderAndDeletesASelection) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch(
      {source("a.txt", "alpha"), source("b.txt", "beta"), source("c.txt", "gamma")});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    ASSERT_TRUE(settled(name));
  }
  relist();  // fresh items that are not downloaded yet
  ASSERT_EQ(window->views().files().rowCount(), 3);
  test::ScratchDir out;
  select({rowOf("b.txt")});
  Prompts::answerFiles({QString::fromStdString((out / "saved").string())});
  window->downloadSelected();
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out / "saved"); }, 15000));
  EXPECT_TRUE(waitUntil([&] { return test::readFileBytes(out / "saved") == "beta"; }));

  test::ScratchDir folder;
  select({rowOf("a.txt"), rowOf("c.txt")});
  Prompts::answerFiles({QString::fromStdString(folder.path().string())});
  window->downloadSelected();
  ASSERT_TRUE(waitUntil(
      [&] {
        return std::filesystem::exists(folder / "a.txt") &&
               std::filesystem::exists(folder / "c.txt");
      },
      15000));
  EXPECT_TRUE(waitUntil([&] { return test::readFileBytes(folder / "c.txt") == "gamma"; }));

  // Delete all three while one of them is in progress: two go.
  window->setInProgress(rowOf("b.txt"), true);
  window->views().fileList()->selectAll();
  Prompts::answerMessage(QMessageBox::Yes);
  window->deleteSelected();
  EXPECT_NE(log.fileText().find("Cannot delete b.txt now"), std::string::npos);
  ASSERT_TRUE(waitUntil([&] { return window->views().files().rowCount() == 1; }, 15000));
  EXPECT_EQ(labels(), (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(window->status().text().toStdString().rfind("1 file(s)", 0), 0u);
}

// A replace that stopped before the old mail went, and an old copy that came
// back later: every copy has its row, the rows a name does not stand for are
// marked, and deleting one of them keeps the local copy of the one the name
// stands for (they share its path).
TEST_F(WindowServerTest, CopiesOfOneNameAreMarkedAndOneGoesAlone) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  const std::pair<const char*, const char*> copies[] = {
      {"a.txt", "Wed, 01 Jan 2020 10:00:00 +0000"},
      {"a.txt", "Mon, 01 Jan 2024 10:00:00 +0000"},
      {"A.TXT", "Mon, 01 Jan 2001 10:00:00 +0000"},
  };
  std::size_t count = 0;
  for (const auto& [name, date] : copies) {
    server.injectRawMail(user, test::handMadeStoredFile(name, date, date));
    ASSERT_TRUE(server.waitForMessageCount(user, ++count));
    // Listed before the next one comes, so the server numbers the mails in
    // this order (a listing queued earlier may answer the first request).
    for (int tries = 0; tries < 3 && labels().size() < count; ++tries) {
      relist();
    }
    ASSERT_EQ(labels().size(), count);
  }
  ItemListModel& files = window->views().files();
  auto shown = [&] {
    std::vector<std::string> texts;
    for (int row = 0; row < files.rowCount(); ++row) {
      texts.push_back(files.data(files.index(row, 0), Qt::DisplayRole).toString().toStdString());
      const bool italic = files.data(files.index(row, 0), Qt::FontRole).value<QFont>().italic();
      EXPECT_EQ(italic, texts.back().find("(other copy)") != std::string::npos) << row;
    }
    return texts;
  };
  EXPECT_EQ(shown(),
            (std::vector<std::string>{"a.txt (other copy)", "a.txt", "A.TXT (other copy)"}));
  const MailRef<MailFile> newest = window->findFileByName("a.txt");
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest.get(), files.rowAt(1).item.get());

  test::ScratchDir out;
  select({1});
  Prompts::answerFiles({QString::fromStdString((out / "got").string())});
  window->downloadSelected();
  ASSERT_TRUE(waitUntil([&] {
    return std::filesystem::exists(out / "got") &&
           test::readFileBytes(out / "got") == copies[1].second;
  }));
  const std::filesystem::path working = newest->fullPath();
  ASSERT_TRUE(std::filesystem::exists(working));

  select({0});
  Prompts::answerMessage(QMessageBox::Yes);
  window->deleteSelected();
  ASSERT_TRUE(waitUntil([&] { return files.rowCount() == 2; }, 15000));
  waitUntil([] { return false; }, 1000);  // the deleting job lets go of its item
  EXPECT_TRUE(std::filesystem::exists(working));
  EXPECT_EQ(shown(), (std::vector<std::string>{"a.txt", "A.TXT (other copy)"}));
  EXPECT_EQ(server.messageCount(user), 2u);
}

// A stored file a stranger's copy of the program sent (signed with another
// folder key): its row says so in the name and the origin column, an upload
// of its name goes beside it, and the name stands for the user's own file.
TEST_F(WindowServerTest, AStrangersFileIsMarkedForeignAndTheNameStaysTheUsers) {
  QB_REQUIRE_MAIL_SERVER(server);
  document.account.FolderKey = FolderDocument::newFolderKey();
  open(server);
  ASSERT_TRUE(listed());
  {
    struct TextSink : MailSink {
      void write(std::string_view bytes) override { text += bytes; }
      std::string text;
    } mail;
    test::ScratchDir theirs;
    test::writeFileBytes(theirs / "keep.txt", "theirs");
    auto file = makeMail<MailFile>(theirs.path().string(), "keep.txt");
    StoredFileSettings stranger;
    stranger.mailAddress = "mallory@example.test";
    stranger.folderKey = FolderDocument::newFolderKey();
    ASSERT_TRUE(composeStoredFileMail(mail, *file, stranger));
    server.sendRawMail(user, mail.text, stranger.mailAddress);
    ASSERT_TRUE(server.waitForMessageCount(user, 1));
  }
  for (int tries = 0; tries < 3 && labels().empty(); ++tries) {
    relist();
  }
  ASSERT_EQ(labels().size(), 1u);
  window->uploadBatch({source("keep.txt", "mine")});
  ItemListModel& files = window->views().files();
  ASSERT_TRUE(waitUntil(
      [&] { return files.rowCount() == 2 && !files.isInProgress(0) && !files.isInProgress(1); },
      30000));
  relist();
  ASSERT_EQ(files.rowCount(), 2);
  auto cell = [&](int row, int column) {
    return files.data(files.index(row, column), Qt::DisplayRole).toString().toStdString();
  };
  EXPECT_EQ(cell(0, 0), "keep.txt (foreign, other copy)");
  EXPECT_EQ(cell(0, 4), "Foreign: mallory@example.test");
  EXPECT_EQ(cell(1, 0), "keep.txt");
  EXPECT_EQ(cell(1, 4), "Own");
  EXPECT_EQ(files.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
            "Origin");
  EXPECT_EQ(window->findFileByName("keep.txt").get(), files.rowAt(1).item.get());
}

TEST_F(WindowServerTest, RenameRefusalsAndTheRevertWhenTheUploadFails) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("a.txt", "alpha"), source("b.txt", "beta")});
  ASSERT_TRUE(settled("a.txt"));
  ASSERT_TRUE(settled("b.txt"));
  const int row = rowOf("a.txt");
  const struct {
    const char* name;
    const char* message;
  } refusals[] = {
      {"a?b.txt", "a?b.txt includes an improper letter '?' for filename"},
      {"c:d", "c:d includes an improper letter ':' for filename"},
      {"B.TXT", "B.TXT already exists.  Cannot rename a.txt"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    Prompts::takeShown();
    window->onEndLabelEdit(row, QString::fromUtf8(r.name));
    const auto shown = Prompts::takeShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption.toStdString(), "Filename Rename Error");
    EXPECT_EQ(shown[0].text.toStdString(), r.message);
    EXPECT_FALSE(window->views().files().isInProgress(row));
  }
  // A dimmed row opens no editor.
  window->setInProgress(rowOf("b.txt"), true);
  EXPECT_FALSE(window->onBeginLabelEdit(rowOf("b.txt")));
  EXPECT_NE(log.fileText().find("Cannot rename b.txt now"), std::string::npos);
  window->setInProgress(rowOf("b.txt"), false);

  // The upload under the new name fails (no SMTP server there): the old name
  // comes back.
  window->changeDocument([](FolderDocument& changed) { changed.account.SMTPPort = 1; });
  window->onEndLabelEdit(row, QStringLiteral("日本語.txt"));
  EXPECT_EQ(labels()[static_cast<size_t>(row)], "日本語.txt");
  EXPECT_TRUE(window->views().files().isInProgress(row));
  ASSERT_TRUE(settled("a.txt"));
  EXPECT_EQ(rowOf("日本語.txt"), -1);
  // The revert's notice follows the report that settles the row.
  EXPECT_TRUE(waitUntil([&] {
    return log.fileText().find("Revert the filename to the original one") != std::string::npos;
  }));
}

TEST_F(WindowServerTest, AFailedLoginOrUploadIsANoticeNamingServerAndFile) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  document.account.Password = "not-" + user.password;
  window->requestListing();
  ASSERT_TRUE(waitUntil([&] { return !window->notices().current().isEmpty(); }, 15000));
  const std::string pop3 = window->notices().current().toStdString();
  EXPECT_NE(pop3.find("POP3 server " + server.host() + ":" + std::to_string(server.pop3Port())),
            std::string::npos)
      << pop3;
  EXPECT_NE(pop3.find("-ERR"), std::string::npos) << pop3;
  EXPECT_EQ(pop3.find_first_of("\r\n"), std::string::npos) << pop3;
  // A refused login is mended in the account settings, or tried again.
  const auto offered = [&](const char* name) {
    return test::child<QPushButton>(&window->notices(), name)->isVisibleTo(&window->notices());
  };
  EXPECT_TRUE(offered("noticeSettings"));
  EXPECT_TRUE(offered("noticeRetry"));
  // An upload to an SMTP server that cannot be reached names the file too.
  window->notices().dismiss();
  const int closed = test::closedLoopbackPort();
  document.account.SMTPPort = static_cast<uint16_t>(closed);
  window->uploadBatch({source("refused.txt", "x")});
  ASSERT_TRUE(waitUntil(
      [&] { return window->notices().current().contains(QStringLiteral("refused.txt")); }, 15000));
  const std::string smtp = window->notices().current().toStdString();
  const std::string endpoint = server.host() + ":" + std::to_string(closed);
  EXPECT_NE(smtp.find("SMTP server " + endpoint), std::string::npos) << smtp;
  // Named once: the reason does not say the server again.
  EXPECT_EQ(smtp.find(endpoint, smtp.find(endpoint) + 1), std::string::npos) << smtp;
  EXPECT_FALSE(offered("noticeSettings"));
  EXPECT_TRUE(offered("noticeRetry"));
}

// The panel's Cancel during the send of a large upload: the row goes, the
// panel says nothing was stored, and the server holds nothing.
TEST_F(WindowServerTest, ACancelFromTheTransferPanelLeavesNothingOnTheServer) {
  QB_REQUIRE_MAIL_SERVER(server);
  open(server);
  ASSERT_TRUE(listed());
  window->uploadBatch({source("large.bin", test::randomBytes(30'000'000, 11))});
  ui::TransferList& transfers = window->transfers();
  const auto moving = [&] {
    return !transfers.all().empty() &&
           transfers.all().front().state == ui::Transfer::State::Sending &&
           transfers.all().front().done > 0;
  };
  ASSERT_TRUE(waitUntil(moving, 30000));
  transfers.cancel(transfers.all().front().id);
  ASSERT_TRUE(waitUntil([&] { return transfers.all().front().finished(); }, 30000));
  EXPECT_EQ(transfers.all().front().state, ui::Transfer::State::Cancelled);
  EXPECT_EQ(rowOf("large.bin"), -1);
  EXPECT_TRUE(window->notices().current().isEmpty());
  relist();
  EXPECT_EQ(server.messageCount(user), 0u);
}

TEST_F(WindowServerTest, TheWindowKeepsHandlingInputWhileTheServerIsSilent) {
  QB_REQUIRE_MAIL_SERVER(server);
  test::SilentServer silent;
  open(server, silent.port());
  // The listing hangs in the greeting; the window still answers at once.
  for (int command : {ui::CmdDetail, ui::CmdMailView, ui::CmdLargeIcon}) {
    bool handled = false;
    // A zero timer is handled by the window's event loop. If the hanging listing blocked that
    // thread, the command would not run within the two seconds.
    QTimer::singleShot(0, window.get(), [&] {
      window->onCommand(command);
      handled = true;
    });
    EXPECT_TRUE(waitUntil([&] { return handled; }, 2000));
  }
  EXPECT_EQ(window->viewMode(), ui::ModeIcon);
  // Still -1: the listing was pending during all three commands, without which the test would show
  // nothing.
  EXPECT_EQ(window->serverTotalBytes.load(), -1);
}

}  // namespace
}  // namespace qb
