// The transfer panel: each upload and download with its state as the jobs
// report them, the rows' tooltips and the status bar saying the same, and
// the cancel reaching the job.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "jobs/MailboxJobs.h"
#include "jobs/UploadJobs.h"
#include "support/ScratchDir.h"
#include "ui/AsyncCopyFile.h"
#include "ui/AsyncExecute.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"
#include "ui/StatusArea.h"
#include "ui/TransferPanel.h"
#include "ui/Transfers.h"

namespace qb {
namespace {

using ui::MainWindow;

class TransferPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    uiEnglish = true;
    ui::Prompts::beginScript();
    document.account.fileDirectory = dir.path().string();
    document.account.mailDirectory = dir.path().string();
    document.account.MailAddress = "user@example.test";
    window = std::make_unique<MainWindow>(document);
    window->loadWindowSettings();
    window->applyLanguage();
    window->show();
  }
  void TearDown() override {
    window.reset();
    ui::Prompts::endScript();
    uiEnglish = true;
  }
  MailFile& addRow(const char* name, std::uint64_t size) {
    auto item = makeMail<MailFile>(dir.path().string(), name);
    item->size = size;
    item->deleteLocalOnRelease = false;
    MailFile& file = *item;
    window->addFileRow(std::move(item), true);
    return file;
  }
  // The panel's rows once the posted reports have arrived.
  QTreeWidget* table() {
    QApplication::processEvents();
    QTest::qWait(250);  // the panel follows at most five times a second
    return window->transferPanel().table();
  }
  std::string stateOf(int row) { return table()->topLevelItem(row)->text(4).toStdString(); }
  std::string toolTipOf(const char* name) {
    auto& files = window->views().files();
    const int row = files.findLabel(QString::fromUtf8(name));
    return files.data(files.index(row, 0), Qt::ToolTipRole).toString().toStdString();
  }

  test::ScratchDir dir;
  FolderDocument document;
  std::unique_ptr<MainWindow> window;
};

TEST_F(TransferPanelTest, AnUploadShowsEachStateInThePanelTheTooltipAndTheStatusBar) {
  MailFile& file = addRow("big.bin", 30'000'000);
  FileUploadJob upload(*window, file);
  window->jobQueued(upload);
  EXPECT_EQ(stateOf(0), "queued");
  window->jobStarted(upload);
  // A transfer that takes a while shows the panel.
  EXPECT_FALSE(window->transferPanel().isVisible());
  EXPECT_TRUE(test::waitUntil([&] { return window->transferPanel().isVisible(); }, 3000));
  window->progress(3'000'000, 30'000'000);
  ASSERT_EQ(table()->topLevelItemCount(), 1);
  EXPECT_EQ(table()->topLevelItem(0)->text(0).toStdString(), "big.bin");
  EXPECT_EQ(table()->topLevelItem(0)->text(1).toStdString(), "30,000,000");
  EXPECT_EQ(table()->topLevelItem(0)->text(2).toStdString(), "3,000,000");
  EXPECT_EQ(stateOf(0), "sending");
  EXPECT_NE(toolTipOf("big.bin").find("big.bin: sending, 3.0 of 30.0 MB"), std::string::npos)
      << toolTipOf("big.bin");
  EXPECT_EQ(window->status().transferText().toStdString(), "big.bin: sending, 3.0 of 30.0 MB");
  window->jobFinished(upload, jobDone);
  EXPECT_EQ(stateOf(0), "waiting for the server to confirm");
  EXPECT_NE(toolTipOf("big.bin").find("waiting for the server to confirm"), std::string::npos);
  ConfirmUploadJob confirm(*window, file, std::string());
  window->jobQueued(confirm);
  window->jobStarted(confirm);
  window->jobFinished(confirm, jobDone);
  EXPECT_EQ(stateOf(0), "stored");
  EXPECT_TRUE(window->status().transferText().isEmpty());
  // In Japanese the same.
  window->onCommand(ui::CmdJapanese);
  EXPECT_EQ(stateOf(0), "保存済み");
}

TEST_F(TransferPanelTest, CancelReachesTheJobAndAFailureStaysWithItsReasonAndARetry) {
  MailFile& first = addRow("one.txt", 10);
  MailFile& second = addRow("two.txt", 20);
  FileUploadJob a(*window, first);
  FileUploadJob b(*window, second);
  window->jobQueued(a);
  window->jobQueued(b);
  ASSERT_EQ(table()->topLevelItemCount(), 2);
  // The newest first: two.txt, then one.txt.
  auto* cancelTwo = qobject_cast<QPushButton*>(table()->itemWidget(table()->topLevelItem(0), 5));
  ASSERT_NE(cancelTwo, nullptr);
  cancelTwo->click();
  EXPECT_TRUE(b.cancelled());
  EXPECT_FALSE(a.cancelled());
  // The job's operation says how it ended, as its run writes it.
  b.operation().record()->fail(ErrorCategory::Cancelled, "Cancelled");
  window->jobFinished(b, jobFailed);
  EXPECT_EQ(stateOf(0), "cancelled: nothing was stored");
  // Cancel all takes the rest.
  test::child<QPushButton>(&window->transferPanel(), "cancelAll")->click();
  EXPECT_TRUE(a.cancelled());

  // A failure stays listed with its reason; an upload of a known file offers Retry.
  const std::string source = (dir.path() / "three.txt").string();
  window->uploadBatch({source});  // the file does not exist: nothing is queued
  MailFile& third = addRow("three.txt", 30);
  FileUploadJob c(*window, third);
  window->jobQueued(c);
  window->jobStarted(c);
  c.operation().record()->fail(ErrorCategory::Network, "SMTP 127.0.0.1:1: Connection refused");
  window->jobFinished(c, jobFailed);
  EXPECT_EQ(stateOf(0), "failed: SMTP 127.0.0.1:1: Connection refused");
  auto* retry = qobject_cast<QPushButton*>(table()->itemWidget(table()->topLevelItem(0), 5));
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text().toStdString(), "Retry");

  // An upload the store named at once (an IMAP append) needs no confirmation.
  MailFile& fourth = addRow("four.txt", 40);
  FileUploadJob d(*window, fourth);
  window->jobQueued(d);
  window->jobStarted(d);
  d.operation().record()->done();
  window->jobFinished(d, jobDone);
  EXPECT_EQ(stateOf(0), "stored");
}

// What runs after a download and cannot wait for another one.
class OneShot : public AsyncWindowJob {
 public:
  bool run(JobOwner&) override { return true; }
};

// A failed or cancelled download offers Retry when what was to follow it can
// wait for the next try (an open, a save); Retry queues the download again
// in a row of its own.
TEST_F(TransferPanelTest, AFailedDownloadOffersRetryThatQueuesItAgain) {
  auto listed = makeMail<MailFile>(dir.path().string(), "report.pdf");
  listed->size = 1000;
  listed->deleteLocalOnRelease = false;
  MailFile& file = *listed;
  window->addFileRow(std::move(listed), false);
  const struct {
    const char* name;
    MailRef<AsyncWindowJob> followUp;
    ErrorCategory category;
    const char* state;
    bool retry;
  } cases[] = {
      {"open", makeMail<ui::AsyncExecute>(file), ErrorCategory::Network,
       "failed: POP3 127.0.0.1:1: Connection refused", true},
      {"save", makeMail<ui::AsyncCopyFile>(file, (dir.path() / "copy.pdf").string(), nullptr),
       ErrorCategory::Cancelled, "cancelled: no file was written", true},
      {"nothing after it",
       {},
       ErrorCategory::Network,
       "failed: POP3 127.0.0.1:1: Connection refused",
       true},
      {"a follow-up of its own", makeMail<OneShot>(), ErrorCategory::Network,
       "failed: POP3 127.0.0.1:1: Connection refused", false},
  };
  std::size_t queued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->transfers().clearFinished();
    auto download = std::make_unique<FileDownloadJob>(*window, file, c.followUp);
    window->jobQueued(*download);
    window->jobStarted(*download);
    download->operation().record()->fail(c.category, c.category == ErrorCategory::Cancelled
                                                         ? "Cancelled"
                                                         : "POP3 127.0.0.1:1: Connection refused");
    download->onFailure();
    window->jobFinished(*download, jobFailed);
    download.reset();
    ASSERT_EQ(table()->topLevelItemCount(), 1);
    EXPECT_EQ(stateOf(0), c.state);
    auto* retry = qobject_cast<QPushButton*>(table()->itemWidget(table()->topLevelItem(0), 5));
    EXPECT_EQ(retry != nullptr, c.retry);
    if (retry == nullptr) {
      continue;
    }
    EXPECT_EQ(retry->text().toStdString(), "Retry");
    retry->click();
    // The new try, queued; the failed row has gone.
    ASSERT_EQ(table()->topLevelItemCount(), 1);
    EXPECT_EQ(table()->topLevelItem(0)->text(0).toStdString(), "report.pdf");
    EXPECT_EQ(stateOf(0), "queued");
    EXPECT_EQ(window->queue.count(), ++queued);
  }
}

}  // namespace
}  // namespace qb
