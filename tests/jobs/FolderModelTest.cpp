// The folder model: each step tells its listener, and unknown items change nothing.
#include <gtest/gtest.h>

#include <vector>

#include "JobTestSupport.h"
#include "jobs/FolderModel.h"

namespace qb {
namespace {

using Kind = FolderChange::Kind;

TEST(FolderModel, EveryStepTellsTheListenerAfterwards) {
  test::ScratchFolder folder;
  const std::string& directory = folder.document.account.fileDirectory;
  FolderModel model;
  std::vector<std::pair<Kind, const MailBase*>> heard;
  // The listener runs outside the lock: it may read the model.
  model.setListener([&](const FolderChange& change) {
    heard.emplace_back(change.kind, change.item);
    model.fileCount();
  });
  auto listed = makeMail<MailFile>(directory, "Report.txt");
  listed->uidl = "u1";
  auto mail = makeMail<Eml>(directory);
  mail->uidl = "m1";
  model.merge({listed}, {mail}, {});
  auto upload = makeMail<MailFile>(directory, "new.bin");
  model.addUploadRow(upload);
  EXPECT_EQ(model.findFileByName("REPORT.TXT").get(), listed.get());
  EXPECT_EQ(model.markOf(*upload), RowMark::InProgress);
  EXPECT_EQ(model.markInProgressIfIdle(*upload, nullptr), RowMarking::InProgress);
  EXPECT_EQ(model.markInProgressIfIdle(*listed, [] { return false; }), RowMarking::Declined);
  EXPECT_EQ(model.markInProgressIfIdle(*listed, nullptr), RowMarking::Marked);
  EXPECT_TRUE(model.settle(*listed));
  EXPECT_TRUE(model.relabel(*upload));
  EXPECT_TRUE(model.remove(*mail));
  EXPECT_TRUE(model.remove(*upload));

  auto stranger = makeMail<MailFile>(directory, "other.txt");
  EXPECT_EQ(model.markOf(*stranger), RowMark::NotShown);
  EXPECT_EQ(model.markInProgressIfIdle(*stranger, nullptr), RowMarking::NotShown);
  EXPECT_FALSE(model.settle(*stranger));
  EXPECT_FALSE(model.relabel(*stranger));
  EXPECT_FALSE(model.remove(*stranger));

  const std::vector<std::pair<Kind, const MailBase*>> expected = {
      {Kind::Listed, nullptr},          {Kind::FileAdded, upload.get()},
      {Kind::FileMarked, listed.get()}, {Kind::FileSettled, listed.get()},
      {Kind::Relabelled, upload.get()}, {Kind::MailRemoved, mail.get()},
      {Kind::FileRemoved, upload.get()}};
  EXPECT_EQ(heard, expected);
  ASSERT_EQ(model.fileRows().size(), 1u);
  EXPECT_FALSE(model.fileRows()[0].inProgress);
  EXPECT_TRUE(model.mailRows().empty());
}

}  // namespace
}  // namespace qb
