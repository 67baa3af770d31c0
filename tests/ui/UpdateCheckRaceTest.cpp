// The update check against rows that move while it runs: a sort, a delete or
// a merge on the window's thread between two of the monitor's calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "core/Language.h"
#include "folder/FolderDocument.h"
#include "support/ScratchDir.h"
#include "ui/MainWindow.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using ui::ItemListModel;

// A window whose rows move once, right after the first view call an update
// check makes (any later step of the check then meets the moved rows).
class MovingRowsWindow : public ui::MainWindow {
 public:
  using MainWindow::MainWindow;

  std::function<void()> between;

  MailRef<MailFile> findFileByName(const std::string& name) override {
    return moved(MainWindow::findFileByName(name));
  }
  Mark markOf(const MailBase& item) override { return moved(MainWindow::markOf(item)); }
  Marking markInProgressIfIdle(MailFile& item, const std::function<bool()>& when) override {
    return moved(MainWindow::markInProgressIfIdle(item, when));
  }
  std::vector<FileEntry> fileEntries() override { return moved(MainWindow::fileEntries()); }

 private:
  template <typename T>
  T moved(T result) {
    if (auto move = std::exchange(between, nullptr)) {
      move();
    }
    return result;
  }
};

struct RaceCase {
  const char* name;
  std::vector<const char*> rows;  // file rows before the check, top down
  // Moves the rows; "b.txt" is the row being checked.
  std::function<void(MovingRowsWindow& window, const std::string& directory)> move;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class UpdateCheckRace : public testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    uiEnglish = true;
    document.account.fileDirectory = dir.path().string();
    document.account.mailDirectory = dir.path().string();
    window = std::make_unique<MovingRowsWindow>(document);
  }

  MailRef<MailFile> addRow(const std::string& name) {
    test::writeFileBytes(dir / name, "v0");
    auto item = makeMail<MailFile>(document.account.fileDirectory, name);
    item->setState(MailState::Downloaded);
    MailRef<MailFile> kept = item;
    window->addFileRow(std::move(item), false);
    return kept;
  }

  test::ScratchDir dir;
  FolderDocument document;
  std::unique_ptr<MovingRowsWindow> window;
};

TEST_P(UpdateCheckRace, MarksTheRowOfTheCheckedFileAndNoOther) {
  const RaceCase& c = GetParam();
  MailRef<MailFile> checked;
  for (const char* name : c.rows) {
    auto item = addRow(name);
    if (std::string(name) == "b.txt") {
      checked = item;
    }
  }
  // b.txt was saved after its download.
  const fs::path path = dir / "b.txt";
  test::writeFileBytes(path, "v1");
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  window->between = [&] { c.move(*window, document.account.fileDirectory); };

  EXPECT_TRUE(window->checkForUpdate(*checked));

  const ItemListModel& files = window->views().files();
  bool checkedShown = false;
  for (int row = 0; row < files.rowCount(); ++row) {
    const bool isChecked = files.rowAt(row).item.get() == checked.get();
    checkedShown = checkedShown || isChecked;
    EXPECT_EQ(files.isInProgress(row), isChecked) << files.rowAt(row).values.label.toStdString();
  }
  EXPECT_TRUE(checkedShown);
  EXPECT_EQ(window->queue.count(), 1u);  // the re-upload of b.txt
}

INSTANTIATE_TEST_SUITE_P(
    Moves, UpdateCheckRace,
    testing::Values(RaceCase{"Sort",
                             {"b.txt", "a.txt"},
                             [](MovingRowsWindow& window, const std::string&) {
                               window.views().sortByColumn(ItemListModel::Kind::Files, 0);
                             }},
                    RaceCase{"Delete",
                             {"x.txt", "b.txt", "a.txt"},
                             [](MovingRowsWindow& window, const std::string&) {
                               MailRef<MailBase> first = window.itemAt(0, ViewKind::File);
                               window.removeItem(*first, true);
                             }},
                    RaceCase{"Merge",
                             {"b.txt", "a.txt"},
                             [](MovingRowsWindow& window, const std::string& directory) {
                               std::vector<MailRef<MailFile>> listed;
                               for (const char* name : {"a.txt", "b.txt"}) {
                                 listed.push_back(makeMail<MailFile>(directory, name));
                                 listed.back()->deleteLocalOnRelease = false;
                               }
                               window.mergeListing(std::move(listed), {});
                             }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
