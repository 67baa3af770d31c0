// The window's ways to and from the desktop against the real mail servers:
// the clipboard, paste, drops, drags out and the context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "PrivateDesktop.h"
#include "WindowFixture.h"
#include "shell/AsyncDragDrop.h"
#include "shell/DesktopIntegration.h"
#include "shell/DownloadFollowUps.h"
#include "shell/FileListMime.h"
#include "shell/OpenWithDialog.h"
#include "shell/QBDropTarget.h"
#include "shell/QBMimeData.h"
#include "support/CapturingLog.h"
#include "support/SilentServer.h"
#include "ui/CommandIds.h"
#include "ui/NoticeBar.h"

namespace qb::test {
namespace {

using shell::localFilesOf;
using shell::QBMimeData;
using Kind = ui::ItemListModel::Kind;

// Returns nothing unless the clipboard holds the program's own data, so files put there by someone
// else do not count as a finished copy. It has no failure result, which lets tests poll it until
// the number of files is right.
std::vector<std::string> clipboardFiles() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (qobject_cast<const QBMimeData*>(data) == nullptr) {
    return {};
  }
  return localFilesOf(*data).value_or(std::vector<std::string>{});
}

// Offers the same paths in two formats, as a file manager does. The caller owns the result: the
// clipboard takes it over in setMimeData, but a drop event only borrows it and needs an owner
// beside it.
QMimeData* fileManagerData(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  data->setData("text/uri-list", shell::uriList(paths));
  data->setData("x-special/gnome-copied-files", shell::gnomeCopiedFiles(paths));
  return data;
}

class DesktopFlows : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    // The clipboard belongs to the application and outlives a single test, so files from an
    // earlier one could satisfy a wait here.
    QApplication::clipboard()->clear();
  }
  shell::DesktopIntegration& desktop() { return window->desktop(); }
  // Succeeds as soon as the count matches, so it cannot tell whether further mails arrive later.
  bool mailboxHolds(size_t count) {
    return waitFor([&] { return server->messageCount(user) == count; });
  }
};

TEST_F(DesktopFlows, CopyPutsFilesOnTheClipboardOnlyAfterTheLastDownload) {
  store("a.txt", "alpha");
  store("b.txt", "beta");
  store("報告.txt", "gamma");
  list(3);
  std::vector<MailRef<MailBase>> items = {itemAt(0), itemAt(1), itemAt(2)};
  // Stays at -1 if the clipboard never reports a change, which keeps that case apart from a change
  // with no file downloaded.
  int downloadedWhenCopied = -1;
  QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, window.get(), [&] {
    // Counts afresh at each change, so the value describes the latest one: all three files must be
    // there by the time the clipboard is filled.
    downloadedWhenCopied = 0;
    for (const auto& item : items) {
      downloadedWhenCopied += item->state() == MailState::Downloaded ? 1 : 0;
    }
  });
  selectAll();
  window->onCommand(ui::CmdCopy);
  // Has to come before the wait: the command returns while the downloads are still to be done, and
  // nothing may be on the clipboard yet.
  EXPECT_TRUE(clipboardFiles().empty());
  ASSERT_TRUE(waitFor([] { return clipboardFiles().size() == 3; }));
  EXPECT_EQ(downloadedWhenCopied, 3);
  std::vector<std::string> contents;
  for (const std::string& path : clipboardFiles()) {
    contents.push_back(readFileBytes(path));
  }
  // Sorted because this test is about the contents and not about the order of the paths.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(DesktopFlows, CopyPutsNothingThereWhenADownloadFails) {
  CapturingLog log;
  store("a.txt", "alpha");
  store("b.txt", "beta");
  list(2);
  // The mail of b.txt goes away behind the window's back: its download fails.
  ASSERT_EQ(server->removeMessagesHolding(user, "X-QB-Filename: b.txt"), 1u);
  ASSERT_EQ(server->messageCount(user), 1u);
  selectAll();
  window->onCommand(ui::CmdCopy);
  ASSERT_TRUE(waitFor(
      [&] { return log.fileText().find("AsyncClipboardCopy destroyed") != std::string::npos; }));
  QApplication::processEvents();
  EXPECT_EQ(itemAt(0)->state(), MailState::Downloaded);
  EXPECT_TRUE(clipboardFiles().empty());
}

TEST_F(DesktopFlows, PasteOfFilesFromAFileManagerUploadsThem) {
  list(0);
  ScratchDir sources;
  writeFileBytes(sources / "one.txt", "first");
  writeFileBytes(sources / "two.txt", "second");
  QApplication::clipboard()->setMimeData(
      fileManagerData({(sources / "one.txt").string(), (sources / "two.txt").string()}));
  window->onCommand(ui::CmdPaste);
  // Checked straight after the command: the rows appear at once, before the uploads have reached
  // the server.
  EXPECT_EQ(window->views().files().rowCount(), 2);
  ASSERT_TRUE(mailboxHolds(2));
  const std::vector<std::string> mails = server->messages(user);
  // The mails are looked up by position, so this also expects the files to be sent in the order
  // they were pasted.
  EXPECT_NE(mails[0].find("X-QB-Filename: one.txt"), std::string::npos);
  EXPECT_NE(mails[1].find("X-QB-Filename: two.txt"), std::string::npos);
}

TEST_F(DesktopFlows, PasteOfTheFolderOwnCopyUploadsNothing) {
  store("a.txt", "alpha");
  list(1);
  selectAll();
  window->onCommand(ui::CmdCopy);
  // The copy must be complete first, otherwise the paste would find an empty clipboard and pass
  // for the wrong reason.
  ASSERT_TRUE(waitFor([] { return clipboardFiles().size() == 1; }));
  window->onCommand(ui::CmdPaste);
  // The pasted path is the folder's own local file. An upload would show as a second row, a row in
  // progress or a question about overwriting, so all three are checked.
  EXPECT_EQ(window->views().files().rowCount(), 1);
  EXPECT_FALSE(window->isInProgress(0));
  EXPECT_EQ(ui::Prompts::takeShown().size(), 0u);  // no overwrite question
}

TEST_F(DesktopFlows, DropOfFilesUploadsThemAndDropOfTextIsRefused) {
  list(0);
  ScratchDir sources;
  writeFileBytes(sources / "dropped.txt", "dropped bytes");
  std::unique_ptr<QMimeData> text(new QMimeData);
  text->setText("words");
  QDropEvent refused(QPointF(10, 10), Qt::CopyAction, text.get(), Qt::NoButton, Qt::NoModifier);
  // The event goes straight to the filter, with no real drag behind it. The mime data has to
  // outlive the event, which does not own it.
  desktop().dropTarget().eventFilter(window.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  EXPECT_EQ(window->views().files().rowCount(), 0);

  std::unique_ptr<QMimeData> files(fileManagerData({(sources / "dropped.txt").string()}));
  // The source offers both copy and move here, as a file manager would, and the drop must still be
  // accepted.
  QDropEvent taken(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, files.get(), Qt::NoButton,
                   Qt::NoModifier);
  desktop().dropTarget().eventFilter(window.get(), &taken);
  EXPECT_TRUE(taken.isAccepted());
  ASSERT_TRUE(mailboxHolds(1));
  EXPECT_NE(server->messages(user)[0].find("X-QB-Filename: dropped.txt"), std::string::npos);
}

TEST_F(DesktopFlows, DragOfFilesNotYetDownloadedDeliversThemAfterTheDownloads) {
  store("a.txt", "alpha");
  store("b.txt", "beta");
  list(2);
  selectAll();
  bool waitedForDownloads = false;
  std::vector<std::string> delivered;
  std::vector<std::string> contents;
  // Stands in for the drag loop and runs inside beginDrag, so everything it notes down is ready
  // when that call returns.
  desktop().runDrag = [&](QDrag& drag) {
    // Must be read before the data is requested, since that request completes the downloads and
    // the answer would then be true.
    waitedForDownloads = !desktop().currentDrag()->downloadsDone();
    // The drop target asks for the data: that waits for the downloads.
    QMimeData received;
    received.setData("text/uri-list", drag.mimeData()->data("text/uri-list"));
    delivered = localFilesOf(received).value_or(std::vector<std::string>{});
    // Reads the files while the drag is still running, as a drop target would: the paths alone
    // would not prove that the contents had arrived.
    for (const std::string& path : delivered) {
      contents.push_back(readFileBytes(path));
    }
    return Qt::CopyAction;
  };
  desktop().beginDrag(ViewKind::File, 0, QPoint(5, 5));
  EXPECT_TRUE(waitedForDownloads);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], itemAt(0)->fullPath());
  EXPECT_EQ(contents, (std::vector<std::string>{"alpha", "beta"}));
  // The current drag exists only during beginDrag, so its state has to be read inside runDrag.
  EXPECT_EQ(desktop().currentDrag(), nullptr);
}

TEST_F(DesktopFlows, DragBackOntoTheWindowOrCancelledSendsNothingButStillDownloads) {
  store("a.txt", "alpha");
  list(1);
  // The first pass drops the files back on the window, the second gives up without a drop. Both
  // must leave the list at one row.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    bool onSelf = false;
    desktop().runDrag = [&](QDrag& drag) {
      if (!cancel) {
        QDropEvent back(QPointF(20, 20), Qt::CopyAction, drag.mimeData(), Qt::NoButton,
                        Qt::NoModifier);
        desktop().dropTarget().eventFilter(window.get(), &back);
        // Asked for here because no current drag is left once beginDrag has returned.
        onSelf = desktop().currentDrag()->droppedOnSelf();
      }
      return Qt::IgnoreAction;  // Escape, or no effect from ourselves
    };
    desktop().beginDrag(ViewKind::File, 0, QPoint(5, 5));
    EXPECT_EQ(onSelf, !cancel);
    EXPECT_EQ(window->views().files().rowCount(), 1);
  }
  // The drag ended without a delivery, yet the download it started still runs to its end.
  ASSERT_TRUE(waitFor([&] { return itemAt(0)->state() == MailState::Downloaded; }));
  EXPECT_EQ(readFileBytes(itemAt(0)->fullPath()), "alpha");
  // Still the one stored mail, so dropping a file on its own window did not upload it again.
  EXPECT_EQ(server->messageCount(user), 1u);
}

TEST_F(DesktopFlows, DropBackInAnIconModeMovesTheIconsAndSendsNothing) {
  store("a.txt", "alpha");
  store("b.txt", "beta");
  list(2);
  for (int row : {0, 1}) {
    shell::queueDownload(*window, *itemAt(row), {});
  }
  window->jobEvent.set();
  ASSERT_TRUE(waitFor([&] {
    return itemAt(0)->state() == MailState::Downloaded &&
           itemAt(1)->state() == MailState::Downloaded;
  }));
  // No transfer from now on: a POP3 session would be counted here.
  SilentServer silent;
  window->changeDocument(
      [&](FolderDocument& changed) { changed.account.POP3Port = silent.port(); });
  window->resize(400, 300);
  window->show();
  QListView* icons = window->views().fileList();
  const QPoint offset(45, 70);
  for (ui::ViewMode mode : {ui::ModeIcon, ui::ModeSmallIcon}) {
    SCOPED_TRACE(mode);
    window->setViewMode(mode);
    icons->doItemsLayout();
    const QModelIndex dragged = window->views().files().index(0, 0);
    const QModelIndex other = window->views().files().index(1, 0);
    const QRect before = icons->visualRect(dragged);
    const QRect otherBefore = icons->visualRect(other);
    icons->selectionModel()->select(
        dragged, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QPoint start = before.center();
    bool onSelf = false;
    Qt::DropAction effect = Qt::CopyAction;
    desktop().runDrag = [&](QDrag& drag) {
      const QPoint end = icons->viewport()->mapTo(window.get(), start + offset);
      QDropEvent back(end, Qt::CopyAction, drag.mimeData(), Qt::NoButton, Qt::NoModifier);
      desktop().dropTarget().eventFilter(window.get(), &back);
      onSelf = desktop().currentDrag()->droppedOnSelf();
      effect = back.dropAction();
      return effect;
    };
    desktop().beginDrag(ViewKind::File, 0, start);
    EXPECT_EQ(icons->visualRect(dragged).topLeft(), before.topLeft() + offset);
    EXPECT_EQ(icons->visualRect(other), otherBefore);
    EXPECT_TRUE(onSelf);
    EXPECT_EQ(effect, Qt::IgnoreAction);  // nothing for the source to deliver
  }
  // In the list mode the rows keep their arrangement.
  window->setViewMode(ui::ModeList);
  icons->doItemsLayout();
  EXPECT_FALSE(window->views().moveIcons({0}, offset));
  QApplication::processEvents();
  EXPECT_EQ(window->views().files().rowCount(), 2);
  EXPECT_EQ(server->messageCount(user), 2u);
  EXPECT_EQ(silent.connections(), 0);
}

// Opening with the desktop's default application (the test program's own,
// PrivateDesktop), with the file update monitor watching.
class OpenFlows : public DesktopFlows {
 protected:
  // Set in the constructor because GoogleTest runs it before SetUp, so the value is in place when
  // the fixture is prepared.
  OpenFlows() { monitorFiles = true; }
};

TEST_F(OpenFlows, ADownloadedFileOpensWithoutTheServerAndGoesBackOnceChanged) {
  const PrivateDesktop& desktop = *PrivateDesktop::current();
  store("note.txt", "the note");
  list(1);
  MailRef<MailBase> item = itemAt(0);
  shell::queueDownload(*window, *item, {});
  window->jobEvent.set();
  ASSERT_TRUE(waitFor([&] { return item->state() == MailState::Downloaded; }));
  // From now on a POP3 session would wait for a greeting that never comes.
  SilentServer silent;
  window->changeDocument(
      [&](FolderDocument& changed) { changed.account.POP3Port = silent.port(); });
  window->openItem(Kind::Files, 0);
  ASSERT_TRUE(waitFor([&] { return desktop.opened().size() == 1; }));
  EXPECT_EQ(desktop.opened()[0], item->fullPath());
  EXPECT_EQ(silent.connections(), 0);
  // The application's process is watched while it runs ...
  EXPECT_TRUE(waitFor([&] { return window->watchList.size() == 1; }));
  desktop.release();
  // ... and once it has ended the monitor checks the file, which it changed:
  // the new version goes to the server.
  ASSERT_TRUE(waitFor([&] { return window->watchList.empty(); }));
  ASSERT_TRUE(mailboxHolds(2));
  EXPECT_NE(server->messages(user)[1].find("X-QB-Filesize: 15"), std::string::npos);
}

// A type no application is registered for: Open asks which program opens
// it, and that program is started on the local copy and watched.
TEST_F(OpenFlows, AFileOfATypeWithoutApplicationOpensWithTheProgramChosenInOpenWith) {
  // Bytes no type is sniffed from either.
  const std::string data("\x00\x01\x02\xfe\xff binary", 11);
  store("data.qbunknown", data);
  list(1);
  ScratchDir dir;
  const std::filesystem::path program = dir / "viewer.sh";
  const std::string out = (dir / "opened").string();
  writeFileBytes(program, "#!/bin/sh\nprintf '%s' \"$1\" >'" + out + ".tmp' && mv '" + out +
                              ".tmp' '" + out + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string reason;
  shell::OpenWithDialog::runHook = [&](shell::OpenWithDialog& dialog) {
    reason = dialog.findChild<QLabel*>(QStringLiteral("reason"))->text().toStdString();
    dialog.programField()->setText(QString::fromStdString(program.string()));
    dialog.accept();
    return dialog.result();
  };
  window->openItem(Kind::Files, 0);
  const bool opened = waitFor([&] { return std::filesystem::exists(dir / "opened"); });
  shell::OpenWithDialog::runHook = nullptr;
  ASSERT_TRUE(opened);
  EXPECT_EQ(readFileBytes(dir / "opened"), itemAt(0)->fullPath());
  EXPECT_EQ(readFileBytes(itemAt(0)->fullPath()), data);
  EXPECT_NE(reason.find("No application is registered"), std::string::npos) << reason;
  EXPECT_TRUE(window->notices().current().isEmpty()) << window->notices().current().toStdString();

  // Cancelled, nothing is started and no notice appears.
  std::filesystem::remove(dir / "opened");
  shell::OpenWithDialog::runHook = [](shell::OpenWithDialog&) { return int(QDialog::Rejected); };
  window->openItem(Kind::Files, 0);
  QApplication::processEvents();
  waitFor([] { return false; }, 300);
  shell::OpenWithDialog::runHook = nullptr;
  EXPECT_FALSE(std::filesystem::exists(dir / "opened"));
  EXPECT_TRUE(window->notices().current().isEmpty()) << window->notices().current().toStdString();
}

class ContextMenuFlows : public DesktopFlows {
 protected:
  void SetUp() override {
    DesktopFlows::SetUp();
    // A skip or a fatal failure in the base SetUp only leaves that function, so this one would
    // carry on with a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    store("note.txt", "the note");
    list(1);
    // Replaces the real launch. It reads the file at that moment, so a launch that came before the
    // download could not record the right text.
    desktop().launch = [this](const std::string&, const std::string& path, int& processFd,
                              std::string&) {
      processFd = -1;
      launched.push_back(readFileBytes(path));
      return true;
    };
  }
  // Sets the answer for the next menu, so call it before the right click. A null verb stands for
  // closing the menu without a choice; the entries are recorded even then.
  void choose(const char* verb) {
    desktop().runMenu = [this, verb](QMenu& menu, QPoint) -> QAction* {
      QAction* chosen = nullptr;
      // Goes on after a match, so entries lists the whole menu. Actions without an object name are
      // recorded as empty strings, which is how the gaps between groups appear in the expected
      // list.
      for (QAction* action : menu.actions()) {
        entries.push_back(action->objectName().toStdString());
        if (verb != nullptr && action->objectName() == QLatin1String(verb)) {
          chosen = action;
        }
      }
      return chosen;
    };
  }
  std::vector<std::string> launched;  // the file's content at each launch
  // Stays empty when no menu was opened, which is how the in-progress test tells that none was
  // shown.
  std::vector<std::string> entries;
};

TEST_F(ContextMenuFlows, OpenOfAFileNotYetDownloadedRunsAfterTheDownload) {
  choose("open");
  desktop().onRightClick(ViewKind::File, 0, QPoint(1, 1));
  // The choice is already made here, but the launch has to wait for the download, so nothing may
  // have run yet.
  EXPECT_TRUE(launched.empty());
  ASSERT_TRUE(waitFor([&] { return !launched.empty(); }));
  EXPECT_EQ(launched, std::vector<std::string>{"the note"});
  EXPECT_EQ(entries, (std::vector<std::string>{"open", "openwith", "", "copy", "delete", "rename",
                                               "", "properties"}));
}

TEST_F(ContextMenuFlows, OtherInOpenWithStartsWhatTheChooserNames) {
  desktop().runMenu = [](QMenu& menu, QPoint) -> QAction* {
    for (QAction* action : menu.actions()) {
      if (action->menu() != nullptr) {
        for (QAction* inner : action->menu()->actions()) {
          if (inner->objectName() == QLatin1String("openwithother")) {
            return inner;
          }
        }
      }
    }
    return nullptr;
  };
  std::vector<std::string> listed;
  shell::OpenWithDialog::runHook = [&](shell::OpenWithDialog& dialog) {
    for (int row = 0; row < dialog.list()->count(); ++row) {
      listed.push_back(dialog.list()->item(row)->text().toStdString());
    }
    dialog.accept();  // the first: the type's default
    return dialog.result();
  };
  std::string started;
  desktop().launch = [&](const std::string& id, const std::string& path, int& processFd,
                         std::string&) {
    processFd = -1;
    started = id;
    launched.push_back(readFileBytes(path));
    return true;
  };
  desktop().onRightClick(ViewKind::File, 0, QPoint(1, 1));
  const bool done = waitFor([&] { return !launched.empty(); });
  shell::OpenWithDialog::runHook = nullptr;
  ASSERT_TRUE(done);
  EXPECT_EQ(started, "qbtest-recorder.desktop");
  EXPECT_EQ(launched, std::vector<std::string>{"the note"});
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "Recorder");
}

TEST_F(ContextMenuFlows, CancelRunsNothingButTheDownloadStillHappens) {
  choose(nullptr);
  desktop().onRightClick(ViewKind::File, 0, QPoint(1, 1));
  ASSERT_TRUE(waitFor([&] { return itemAt(0)->state() == MailState::Downloaded; }));
  // Gives a launch that was wrongly queued behind the download the chance to run before the check.
  QApplication::processEvents();
  EXPECT_EQ(readFileBytes(itemAt(0)->fullPath()), "the note");
  EXPECT_TRUE(launched.empty());
}

TEST_F(ContextMenuFlows, DeleteAsksAndRemovesTheFileFromTheServer) {
  choose("delete");
  // The answer is prepared beforehand because the question comes up in the course of the right
  // click.
  ui::Prompts::answerMessage(QMessageBox::Yes);
  desktop().onRightClick(ViewKind::File, 0, QPoint(1, 1));
  ASSERT_TRUE(mailboxHolds(0));
  EXPECT_TRUE(waitFor([&] { return window->views().files().rowCount() == 0; }));
  // No prepared answer is left over, so the question really was asked and the file was not deleted
  // silently.
  EXPECT_EQ(ui::Prompts::unanswered(), 0);
}

TEST_F(ContextMenuFlows, RightClickOnARowInProgressOnlyLogsTheNotice) {
  CapturingLog log;
  choose("open");
  // The row is marked by hand, without any transfer, so it stays in progress for the whole test.
  window->setInProgress(0, true);
  desktop().onRightClick(ViewKind::File, 0, QPoint(1, 1));
  EXPECT_TRUE(entries.empty());  // no menu
  EXPECT_NE(log.fileText().find("[NOTICE] note.txt is not yet downloadable"), std::string::npos);
}

}  // namespace
}  // namespace qb::test
