// quillbox-cli mount: cp, cat, ls, mv, rm and rsync on a real mount store the files byte for byte.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <map>
#include <set>

#include "mount/MountFixture.h"

namespace qb {
namespace {

TEST_F(MountTest, ShellToolsStoreReadRenameAndRemoveFilesByteForByte) {
  const std::map<std::string, std::string> sources = {
      {"empty", ""},
      {"one", "1"},
      {"middle.txt", test::randomBytes(200 * 1024 + 7, 1)},
      {"big.bin", test::randomBytes(50 * 1024 * 1024, 2)},
  };
  std::filesystem::create_directories(dir_ / "in");
  std::filesystem::create_directories(dir_ / "tree");
  for (const auto& [name, bytes] : sources) {
    test::writeFileBytes(dir_ / "in" / name, bytes);
  }
  for (const char* name : {"r1", "r2", "r3"}) {
    test::writeFileBytes(dir_ / "tree" / name, test::randomBytes(3000, name[1]));
  }
  ASSERT_EQ(sh("touch -d '2020-02-03 04:05:06' in/middle.txt").status, 0);
  ASSERT_NO_FATAL_FAILURE(mount());

  auto run = sh("cp in/* \"$MNT\"/ && cp -p in/middle.txt \"$MNT\"/kept.txt");
  ASSERT_EQ(run.status, 0) << run.err;
  // Sizes and the kept time come from the mount at once, before any upload ended.
  for (const auto& [name, bytes] : sources) {
    EXPECT_EQ(std::filesystem::file_size(mountPoint_ / name), bytes.size()) << name;
  }
  run = sh("cat \"$MNT\"/middle.txt");
  EXPECT_TRUE(run.out == sources.at("middle.txt"));
  run = sh("mv \"$MNT\"/one \"$MNT\"/renamed && rm \"$MNT\"/empty && rsync -a tree/ \"$MNT\"/");
  ASSERT_EQ(run.status, 0) << run.err;
  // Errors reach the tools as errno.
  run = sh("cat \"$MNT\"/missing");
  EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
  run = sh("mkdir \"$MNT\"/sub");
  EXPECT_NE(run.err.find("not supported"), std::string::npos) << run.err;
  run = sh("ls -l \"$MNT\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("kept.txt"), std::string::npos) << run.out;

  // The end stores what is still on its way.
  EXPECT_EQ(endMount(), 0) << mountLog_;
  EXPECT_FALSE(mountedAt(mountPoint_));
  EXPECT_EQ(storedNames(), (std::set<std::string>{"big.bin", "kept.txt", "middle.txt", "r1", "r2",
                                                  "r3", "renamed"}));

  // A fresh mount reads everything back from the server.
  ASSERT_NO_FATAL_FAILURE(mount());
  run =
      sh("mkdir back && rsync -a \"$MNT\"/ back/ && cp \"$MNT\"/big.bin big.out && ls -l \"$MNT\"");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(test::readFileBytes(dir_ / "big.out") == sources.at("big.bin"));
  EXPECT_TRUE(test::readFileBytes(dir_ / "back" / "renamed") == "1");
  EXPECT_TRUE(test::readFileBytes(dir_ / "back" / "kept.txt") == sources.at("middle.txt"));
  for (const char* name : {"r1", "r2", "r3"}) {
    EXPECT_EQ(test::readFileBytes(dir_ / "back" / name), test::readFileBytes(dir_ / "tree" / name));
  }
  struct stat kept {};
  struct stat source {};
  ASSERT_EQ(::stat((mountPoint_ / "kept.txt").c_str(), &kept), 0);
  ASSERT_EQ(::stat((dir_ / "in" / "middle.txt").c_str(), &source), 0);
  EXPECT_EQ(kept.st_mtim.tv_sec, source.st_mtim.tv_sec);

  // fusermount3 -u ends it as cleanly as a signal.
  run = sh("fusermount3 -u \"$MNT\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(mountEnded(), 0) << mountLog_;
}

// The stored file's fact by that name, as getfattr reads it.
std::string factOf(const std::filesystem::path& path, const char* name) {
  char value[256];
  const ssize_t got = ::getxattr(path.c_str(), name, value, sizeof value);
  return got < 0 ? std::string("errno ") + std::to_string(errno) : std::string(value, got);
}

TEST_F(MountTest, AReadOnlyMountReadsShowsTheStoredFactsAndRefusesChanges) {
  ASSERT_EQ(file({"upload", source("a.txt", "stored")}).exitCode, 0);
  const std::string uidl = tsvRows(file({"list", "--tsv"}).out).at(0).at(5);
  ASSERT_NO_FATAL_FAILURE(mount({"--read-only"}));
  // ls -l of the fresh mount: the directory has no facts, which is no error.
  const auto listed = sh("ls -l \"$MNT\"");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(sh("cat \"$MNT\"/a.txt").out, "stored");
  for (const char* change : {"echo x > \"$MNT\"/a.txt", "echo x > \"$MNT\"/b.txt",
                             "rm \"$MNT\"/a.txt", "mv \"$MNT\"/a.txt \"$MNT\"/c.txt"}) {
    const auto run = sh(change);
    EXPECT_NE(run.status, 0) << change;
    EXPECT_NE(run.err.find("Read-only file system"), std::string::npos) << change << run.err;
  }
  const auto file = mountPoint_ / "a.txt";
  EXPECT_EQ(factOf(file, "user.quillbox.state"), "stored");
  EXPECT_EQ(factOf(file, "user.quillbox.origin"), "own");
  EXPECT_EQ(factOf(file, "user.quillbox.encrypted"), "no");
  EXPECT_EQ(factOf(file, "user.quillbox.uidl"), uidl);
  EXPECT_EQ(factOf(file, "user.quillbox.parts"), "1");
  EXPECT_EQ(factOf(file, "user.quillbox.none"), "errno " + std::to_string(ENODATA));
  struct statvfs space {};
  ASSERT_EQ(::statvfs(mountPoint_.c_str(), &space), 0);
  EXPECT_GT(space.f_blocks - space.f_bfree, 0u);  // the mailbox's total, as used
  EXPECT_EQ(endMount(), 0) << mountLog_;
  EXPECT_EQ(storedNames(), (std::set<std::string>{"a.txt"}));
}

}  // namespace
}  // namespace qb
