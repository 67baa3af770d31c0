// The journal of copies with unsent changes: what counts as pending, a
// damaged journal, and the copies it keeps from being deleted.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Language.h"
#include "folder/UnsentEdits.h"
#include "mail/MailItem.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UnsentEditsTest : public testing::Test {
 protected:
  UnsentEditsTest() {
    uiEnglish = true;
    fs::create_directories(account / "file");
  }

  // A copy as downloaded (its time noted), then changed by the user.
  UnsentEdit changedCopy(const std::string& name) {
    const fs::path path = account / "file" / name;
    test::writeFileBytes(path, "stored");
    UnsentEdit edit;
    edit.path = path.string();
    edit.name = name;
    edit.uidl = "uidl-" + name;
    EXPECT_TRUE(regularFileTime(edit.path, edit.storedTime));
    test::writeFileBytes(path, "changed");
    fs::last_write_time(path, fs::last_write_time(path) + 2s);
    return edit;
  }

  test::ScratchDir account;
  UnsentEdits journal{UnsentEdits::pathFor(account.path().string())};
};

TEST_F(UnsentEditsTest, ACopyCountsWhileItDiffersFromTheVersionSent) {
  const UnsentEdit edit = changedCopy("doc.txt");
  journal.note(edit);
  ASSERT_EQ(journal.pending().size(), 1u);
  EXPECT_EQ(journal.pending()[0].uidl, "uidl-doc.txt");
  EXPECT_EQ(fs::status(journal.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Sent as it was, then changed again before the confirmation: still pending.
  timespec sent{};
  ASSERT_TRUE(regularFileTime(edit.path, sent));
  fs::last_write_time(edit.path, fs::last_write_time(edit.path) + 2s);
  journal.sent(edit.path, sent, "uidl-2");
  ASSERT_EQ(journal.pending().size(), 1u);
  EXPECT_EQ(journal.pending()[0].uidl, "uidl-2");
  // Confirmed as it is now: gone, and so is the journal file.
  ASSERT_TRUE(regularFileTime(edit.path, sent));
  journal.sent(edit.path, sent, "uidl-3");
  EXPECT_TRUE(journal.pending().empty());
  EXPECT_FALSE(fs::exists(journal.path()));
}

TEST_F(UnsentEditsTest, DamagedLinesAndCopiesOutsideTheAccountAreIgnored) {
  test::CapturingLog log;
  const UnsentEdit good = changedCopy("good.txt");
  journal.note(good);
  test::ScratchDir elsewhere;
  test::writeFileBytes(elsewhere / "secret", "not a working copy");
  std::string text = test::readFileBytes(journal.path());
  text += "1\t0\t0\tu\toutside\t" + (elsewhere / "secret").string() + "\n";
  text += "1\t0\t0\tu\tescape\t" + (account / "file" / ".." / ".." / "x").string() + "\n";
  text += "not\ta line\n";
  test::writeFileBytes(journal.path(), text);
  const auto pending = journal.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].path, good.path);
  const std::string logged = log.fileText();
  int damaged = 0;
  for (auto at = logged.find("is damaged at line"); at != std::string::npos;
       at = logged.find("is damaged at line", at + 1)) {
    ++damaged;
  }
  EXPECT_EQ(damaged, 3);

  test::writeFileBytes(journal.path(), "garbage\n" + text);
  EXPECT_TRUE(journal.pending().empty());
  EXPECT_TRUE(fs::exists(elsewhere / "secret"));
}

TEST_F(UnsentEditsTest, AnItemNeverDeletesAPendingCopy) {
  const UnsentEdit edit = changedCopy("doc.txt");
  journal.note(edit);
  for (const bool download : {true, false}) {
    SCOPED_TRACE(download ? "download over it" : "release");
    auto item = makeMail<MailFile>((account / "file").string(), "doc.txt");
    item->unsentEditsJournal = journal.path();
    if (download) {
      EXPECT_FALSE(item->openLocal(true));
    }
    item = {};
    EXPECT_EQ(test::readFileBytes(edit.path), "changed");
  }
  journal.forget(edit.path);
  auto item = makeMail<MailFile>((account / "file").string(), "doc.txt");
  item->unsentEditsJournal = journal.path();
  item = {};
  EXPECT_FALSE(fs::exists(edit.path));
}

}  // namespace
}  // namespace qb
