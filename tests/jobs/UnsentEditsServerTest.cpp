// Changed working copies survive a refresh and a failed re-upload, against
// the real Dovecot and Postfix.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServerFixture.h"
#include "core/Language.h"
#include "folder/UnsentEdits.h"
#include "jobs/MailboxJobs.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UnsentEditsEngine : public test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    uiEnglish = true;
    folder.document.account.unsentEditsFile = UnsentEdits::pathFor(folder.dir.path().string());
    // Long enough for a refresh to run while a change settles.
    timing().settleTime = 3s;
    startThreads(true);
    refresh();
  }

  // A stored file of that content whose copy has been downloaded (watched).
  MailRef<MailFile> downloaded(const std::string& name, const std::string& content) {
    auto uploaded = upload(name, content);
    EXPECT_TRUE(uploaded);
    refresh();
    auto item = owner->findFileByName(name);
    EXPECT_TRUE(item);
    if (!item) {
      return {};
    }
    std::vector<std::unique_ptr<ThreadJob>> jobs;
    jobs.push_back(flows->prepareDownload(*item, {}).job);
    queue(std::move(jobs));
    EXPECT_TRUE(owner->waitUntil([&] { return item->state() == MailState::Downloaded; }, 30s));
    return item;
  }

  // A save by the user's editor: new content, and a last-write time that
  // surely differs from the downloaded one.
  static void edit(const MailFile& item, const std::string& content) {
    test::writeFileBytes(item.fullPath(), content);
    fs::last_write_time(item.fullPath(), fs::last_write_time(item.fullPath()) + 2s);
  }

  std::vector<UnsentEdit> journal() const {
    return UnsentEdits(folder.document.account.unsentEditsFile).pending();
  }
};

TEST_F(UnsentEditsEngine, ARefreshWhileAChangeSettlesKeepsTheCopyAndTheChangeIsUploaded) {
  auto item = downloaded("doc.txt", "v0");
  ASSERT_TRUE(item);
  const std::size_t mark = endedJobs().size();
  edit(*item, "v1 saved");
  // The change is noted (and journaled) before the refresh replaces the rows.
  ASSERT_TRUE(owner->waitUntil([&] { return journal().size() == 1; }, 10s));
  refresh();
  EXPECT_TRUE(fs::exists(item->fullPath()));
  const auto outcome = waitForUploadEnd(mark);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->result, jobDone);
  waitUntilQuiet();
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, "v1 saved");
  EXPECT_TRUE(journal().empty());
}

TEST_F(UnsentEditsEngine, AFailedReuploadThenARefreshKeepsTheChangedCopy) {
  auto item = downloaded("doc.txt", "v0");
  ASSERT_TRUE(item);
  const std::string uidl = item->uidl;
  smtpProxy->arm("MAIL FROM", test::FaultProxy::Fault::Refuse,
                 "452 4.3.1 Insufficient system storage\r\n");
  const std::size_t mark = endedJobs().size();
  edit(*item, "v1 saved");
  const auto outcome = waitForUploadEnd(mark);
  ASSERT_TRUE(outcome);
  EXPECT_LT(outcome->result, 0);
  // The server's 452: no room.
  EXPECT_EQ(outcome->outcome.category, ErrorCategory::NoSpace);
  refresh();
  EXPECT_EQ(test::readFileBytes(item->fullPath()), "v1 saved");
  // The row is the same copy, still watched, and the journal offers it.
  EXPECT_EQ(owner->findFileByName("doc.txt").get(), item.get());
  EXPECT_EQ(item->state(), MailState::Downloaded);
  const auto unsent = journal();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(unsent[0].path, item->fullPath());
  EXPECT_EQ(unsent[0].uidl, uidl);
  // Nor does the end of the folder take it.
  threads.reset();
  flows.reset();
  owner.reset();
  item = {};
  EXPECT_EQ(test::readFileBytes(unsent[0].path), "v1 saved");
  const auto stored = storedFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content, "v0");
}

}  // namespace
}  // namespace qb
