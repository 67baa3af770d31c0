// The versions of a stored name: the older own ones marked, the newest one
// remembered across listings and processes, and what a replace supersedes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Logger.h"
#include "jobs/ListingMerge.h"
#include "jobs/StoredVersions.h"
#include "mail/MailDate.h"
#include "support/CapturingLog.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

MailRef<MailFile> version(const std::string& name, int minute, const std::string& uidl,
                          FileOrigin origin = FileOrigin::Own) {
  auto file = makeMail<MailFile>("/nonexistent", name);
  file->deleteLocalOnRelease = false;
  file->uidl = uidl;
  file->messageId = "<" + uidl + "@example.test>";
  file->origin = origin;
  file->date = parseMailDate("Fri, 18 Dec 2026 10:" + std::string(minute < 10 ? "0" : "") +
                             std::to_string(minute) + ":00 +0000");
  return file;
}

TEST(StoredVersions, OlderOwnVersionsAreMarkedAndTheNewestIsRemembered) {
  test::ScratchDir dir;
  const std::string path = (dir / "cache.versions").string();
  test::CapturingLog log;
  {
    NewestVersions versions;
    versions.use(path);
    // Two own versions of one name (a replace cut before its deletion): the
    // older is stale; a stranger's file of the name plays no part.
    std::vector<MailRef<MailFile>> listed = {version("a.txt", 1, "u1"), version("A.TXT", 5, "u5"),
                                             version("a.txt", 9, "x", FileOrigin::Foreign)};
    versions.mark(listed);
    EXPECT_TRUE(listed[0]->olderVersion);
    EXPECT_FALSE(listed[1]->olderVersion);
    EXPECT_FALSE(listed[2]->olderVersion);
    EXPECT_TRUE(takesNameFrom(*listed[1], *listed[0]));
    EXPECT_FALSE(takesNameFrom(*listed[0], *listed[1]));
  }
  // Another process, after the newest was deleted: a replay of the old mail
  // is marked and said, a newer upload is not.
  NewestVersions versions;
  versions.use(path);
  std::vector<MailRef<MailFile>> replayed = {version("a.txt", 1, "u1"), version("b.txt", 2, "b")};
  versions.mark(replayed);
  EXPECT_TRUE(replayed[0]->olderVersion);
  EXPECT_FALSE(replayed[1]->olderVersion);
  EXPECT_NE(log.fileText().find("a.txt: only an older version is stored"), std::string::npos)
      << log.fileText();
  std::vector<MailRef<MailFile>> newer = {version("a.txt", 7, "u7")};
  versions.mark(newer);
  EXPECT_FALSE(newer[0]->olderVersion);
  // A file that is not this user's private one is not believed.
  test::writeFileBytes(dir / "open.versions", NewestVersions::serialize({{"c.txt", "2099"}}));
  NewestVersions other;
  other.use((dir / "open.versions").string());
  std::vector<MailRef<MailFile>> listed = {version("c.txt", 1, "c")};
  other.mark(listed);
  EXPECT_FALSE(listed[0]->olderVersion);
}

TEST(StoredVersions, AReplaceSupersedesEveryOlderOwnVersionAndKeepsANewerOne) {
  auto oldest = version("a.txt", 1, "u1");
  auto item = version("a.txt", 5, "u5");
  auto newer = version("a.txt", 8, "u8");
  auto busy = version("a.txt", 2, "u2");
  auto foreign = version("a.txt", 3, "x", FileOrigin::Foreign);
  auto other = version("b.txt", 1, "b");
  const std::vector<FileRow> rows = {{oldest, false}, {item, true},     {newer, false},
                                     {busy, true},    {foreign, false}, {other, false}};
  int kept = 0;
  EXPECT_EQ(supersededVersions(*item, "a.txt", rows, false, kept),
            (std::vector<std::string>{"u5", "u1"}));
  EXPECT_EQ(kept, 1);
  // The user's overwrite: every own version that is idle.
  EXPECT_EQ(supersededVersions(*item, "a.txt", rows, true, kept),
            (std::vector<std::string>{"u5", "u1", "u8"}));
  EXPECT_EQ(kept, 0);
  // A foreign file is never what a replace supersedes.
  EXPECT_TRUE(supersededVersions(*foreign, "a.txt", rows, true, kept).empty());
}

}  // namespace
}  // namespace qb
