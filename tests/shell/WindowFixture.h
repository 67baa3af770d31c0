// A window on the test servers and event-loop waits for the desktop tests.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "jobs/JobTestSupport.h"
#include "jobs/WorkerThreads.h"
#include "mail/StoredFileWriter.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

namespace qb::test {

// Runs the event loop until done() holds or the time-out passes.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Collects a composed mail; the mailbox stores lines with LF ends.
class MailText : public MailSink {
 public:
  void write(std::string_view bytes) override {
    for (char c : bytes) {
      if (c != '\r') text += c;
    }
  }
  std::string text;
};

// The window over a fresh mailbox on the test servers, with its network
// thread running.
class WindowFixture : public testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_MAIL_SERVER(found);
    server = &found;
    user = server->createUser("shell");
    uiEnglish = true;
    ui::Prompts::beginScript();
    server->useAccount(document.account, user, server->pop3Port(), server->smtpNoStartTlsPort());
    document.account.fileDirectory = (working.path() / "file").string();
    document.account.mailDirectory = (working.path() / "mail").string();
    std::filesystem::create_directories(document.account.fileDirectory);
    std::filesystem::create_directories(document.account.mailDirectory);
    window = std::make_unique<ui::MainWindow>(document);
    workers = std::make_unique<WorkerThreads>(*window, monitorFiles);
  }

  void TearDown() override {
    // The workers' calls into the window need its event loop while they end.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      workers.reset();
      stopped = true;
    });
    waitFor([&] { return stopped.load(); }, 30000);
    stopper.join();
    window.reset();
    ui::Prompts::endScript();
  }

  // Puts a stored file into the mailbox as an upload would have.
  void store(const std::string& name, const std::string& content) {
    ScratchDir source;
    writeFileBytes(source / name, content);
    auto file = makeMail<MailFile>(source.path().string(), name);
    file->deleteLocalOnRelease = false;
    MailText mail;
    ASSERT_TRUE(
        composeStoredFileMail(mail, *file, StoredFileSettings::fromAccount(document.account)));
    server->injectRawMail(user, mail.text);
  }

  // Lists the mailbox into the window and waits for the rows.
  void list(int rows) {
    window->requestListing();
    ASSERT_TRUE(waitFor([&] { return window->views().files().rowCount() == rows; }));
  }

  MailRef<MailBase> itemAt(int row) { return window->itemAt(row, ViewKind::File); }
  void selectAll() { window->views().shownView()->selectAll(); }

  ShortTiming timing;
  bool monitorFiles = false;  // set in a derived constructor: the file update monitor runs too
  const MailServer* server = nullptr;
  MailUser user;
  ScratchDir working;
  FolderDocument document;
  std::unique_ptr<ui::MainWindow> window;
  std::unique_ptr<WorkerThreads> workers;
};

}  // namespace qb::test
