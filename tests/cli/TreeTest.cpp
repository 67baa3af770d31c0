// Directory trees on the real servers: upload -r, download -r/--all, sync, check, hostile paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::writeFileBytes;

// Sends directory trees to the mail server with upload and sync, brings them back with download,
// and checks names, bytes, times and the execute bit. treeOf reduces a directory to a map keyed by
// relative path, so two trees can be compared entry by entry, while setTime pins file times where
// a test depends on them. The steps within a test share one mailbox and build on what earlier
// steps stored, so their order matters. The last test puts mails with chosen names into the
// mailbox itself and looks at where the download lands.
struct LocalFile {
  std::string bytes;
  time_t modified = 0;
  bool executable = false;
};

// Every regular file below root by its relative path.
std::map<std::string, LocalFile> treeOf(const fs::path& root) {
  std::map<std::string, LocalFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories get no entry of their own, so an empty directory missing from one side goes
    // unnoticed by a comparison.
    if (!entry.is_regular_file()) {
      continue;
    }
    // Zeroed first: if stat fails, the test is marked as failed but the entry is still recorded,
    // with time 0.
    struct stat info {};
    EXPECT_EQ(::stat(entry.path().c_str(), &info), 0);
    // The time is kept in whole seconds, and only the owner's execute bit counts.
    files[entry.path().lexically_relative(root).generic_string()] = {
        readFileBytes(entry.path()), info.st_mtim.tv_sec, (info.st_mode & S_IXUSR) != 0};
  }
  return files;
}

// Sets access and modification time alike, with no fraction of a second. A failed assertion
// returns from this helper only; the calling test runs on.
void setTime(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Counts newlines, so a last line without one is left out: "a\nb" gives 1.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class TreeTest : public FileCommandsTest {};

TEST_F(TreeTest, ATreeGoesUpAndComesBackWholeAndSyncDoesOnlyWhatChanged) {
  makeDocument({});
  const fs::path tree = dir_ / "tree";
  // 20 directories of 10 files: blanks, Japanese, an empty, a large and an
  // executable file among them, each with a time of its own.
  time_t when = 1600000000;
  // The test for 5 comes first, so 0 and 15 get the Japanese name although 3 divides them too.
  // That makes 4 Japanese directories, 5 with blanks (3, 6, 9, 12, 18) and 11 of the form dN/sub.
  // The paths spelled out further down rely on this split.
  for (int d = 0; d < 20; ++d) {
    const std::string directory = d % 5 == 0   ? "写真 " + std::to_string(d)
                                  : d % 3 == 0 ? "dir with blanks " + std::to_string(d)
                                               : "d" + std::to_string(d) + "/sub";
    for (int f = 0; f < 10; ++f) {
      const std::string name = f == 3 ? "日本語の名前 " + std::to_string(f) + ".txt"
                                      : "file " + std::to_string(f) + ".txt";
      const fs::path path = tree / directory / name;
      fs::create_directories(path.parent_path());
      // Sizes differ from file to file: d=2, f=1 gives 100 + 20 + 1 = 121 bytes. Only d=1, f=0 is
      // empty.
      writeFileBytes(
          path, d == 1 && f == 0 ? std::string() : test::randomBytes(100 + d * 10 + f, d * 10 + f));
      // Must follow the write, which would otherwise leave the current time. The first file gets
      // 1600003601, the 200th 1600720200.
      setTime(path, when += 3601);
    }
  }
  // Replaces a file the loop made, so the count stays at 200. Writing resets its time, hence the
  // new setTime below.
  writeFileBytes(tree / "d2/sub/file 1.txt", test::randomBytes(20 * 1024 * 1024, 7));
  setTime(tree / "d2/sub/file 1.txt", when += 60);
  fs::permissions(tree / "d4/sub/file 2.txt", fs::perms::owner_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  const auto before = treeOf(tree);
  ASSERT_EQ(before.size(), 200u);

  // With the slash at the end the names are stored without "tree/" in front, which is why the keys
  // of both maps can match.
  const auto up = file({"upload", "-r", tree.string() + "/"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  const fs::path back = out_ / "back";
  const auto down = file({"download", "--all", "-o", back.string()});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  const auto after = treeOf(back);
  // Equal sizes, plus finding each name of before in after, prove that no file was lost and none
  // was added.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, local] : before) {
    const auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name;
    // Not EXPECT_EQ, which would print the contents on a failure, up to 20 MiB of them.
    EXPECT_TRUE(found->second.bytes == local.bytes) << name;
    EXPECT_EQ(found->second.modified, local.modified) << name;
    EXPECT_EQ(found->second.executable, local.executable) << name;
  }

  // A second sync has nothing to do, and says so.
  const auto dry = file({"sync", "--dry-run", tree.string()});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(dry.out, "nothing to do\n");
  EXPECT_EQ(file({"check", tree.string()}).exitCode, 0);

  // One changed, one added, one removed: three steps, and no differences after.
  writeFileBytes(tree / "d7/sub/file 5.txt", "changed");
  // This file was number 76 of the loop and is stored with the time 1600273676; the new time
  // 1600720320 is later, so the local side counts as the newer one.
  setTime(tree / "d7/sub/file 5.txt", when += 60);
  writeFileBytes(tree / "写真 10/new file.txt", "new");
  fs::remove(tree / "dir with blanks 3/file 9.txt");
  const auto differences = file({"check", tree.string()});
  EXPECT_EQ(differences.exitCode, 9);
  EXPECT_EQ(lineCount(differences.out), 3u) << differences.out;
  const auto sync = file({"sync", "--delete", tree.string()});
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  std::vector<std::string> steps;
  // getline fills the string that emplace_back has just added. The call that hits the end leaves
  // one empty string behind, so three lines give four elements, and pop_back is valid even for
  // empty output.
  for (std::istringstream lines(sync.out); std::getline(lines, steps.emplace_back());) {
  }
  steps.pop_back();
  // The order in which sync reports its steps is not part of the test.
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps,
            (std::vector<std::string>{"delete dir with blanks 3/file 9.txt",
                                      "replace d7/sub/file 5.txt", "upload 写真 10/new file.txt"}));
  const auto check = file({"check", tree.string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(TreeTest, PrefixesAndAStoredFileChangedElsewhere) {
  makeDocument({});
  const fs::path photos = dir_ / "photos";
  // The comma expression creates the directories before the file is opened, then yields the path.
  // It also creates photos itself, which the next line needs.
  writeFileBytes((fs::create_directories(photos / "2024"), photos / "2024/a.jpg"), "a");
  writeFileBytes(photos / "b.jpg", "b");
  writeFileBytes(dir_ / "other.txt", "o");
  // "photos" is stored as photos/..., next to a file given by itself.
  ASSERT_EQ(file({"upload", "-r", photos.string(), (dir_ / "other.txt").string()}).exitCode, 0);
  const auto listing = file({"list", "--tsv"});
  std::vector<std::string> names;
  for (const auto& row : tsvRows(listing.out)) {
    names.push_back(row.at(0));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "photos/2024/a.jpg", "photos/b.jpg"}));

  // -r PREFIX keeps the prefix, PREFIX/ leaves it out.
  ASSERT_EQ(file({"download", "-r", "photos/2024", "-o", (out_ / "kept").string()}).exitCode, 0);
  EXPECT_EQ(readFileBytes(out_ / "kept/photos/2024/a.jpg"), "a");
  // The prefix matches regardless of case.
  ASSERT_EQ(file({"download", "-r", "PHOTOS/", "-o", (out_ / "inside").string()}).exitCode, 0);
  EXPECT_EQ(readFileBytes(out_ / "inside/2024/a.jpg"), "a");
  EXPECT_EQ(readFileBytes(out_ / "inside/b.jpg"), "b");
  // A prefix matches whole path components only: "photo" is no directory above photos/b.jpg, so
  // nothing is found and the exit code is 3.
  EXPECT_EQ(file({"download", "-r", "photo", "-o", out_.path().string()}).exitCode, 3);

  // A stored file newer than the local one is someone else's change.
  setTime(photos / "b.jpg", 1500000000);
  writeFileBytes(photos / "2024/a.jpg", "a2");
  // Set after the write, or a.jpg would look newer than its stored copy and be an ordinary change.
  setTime(photos / "2024/a.jpg", 1500000000);
  const auto refused = file({"sync", photos.string(), "photos"});
  EXPECT_EQ(refused.exitCode, 8) << refused.err;
  EXPECT_NE(refused.err.find("photos/b.jpg"), std::string::npos) << refused.err;
  // The same call with --force goes through, and the check by checksum then finds no difference,
  // so the stored a.jpg holds "a2".
  const auto forced = file({"sync", "--force", photos.string(), "photos"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(file({"check", "--checksum", photos.string(), "photos"}).exitCode, 0);
}

// A stored name is a path only inside the target: every escape form lands
// inside it or is refused, and a link found there is never followed.
TEST_F(TreeTest, HostileStoredNamesStayInsideTheTarget) {
  makeDocument({});
  struct Case {
    std::string headerName;  // as the X-QB-Filename field holds it
    std::string inside;      // where it lands below the target
  };
  // A ".." component is not resolved but becomes "__", so "a/../../x3" keeps its depth as
  // "a/__/__/x3". A leading slash is dropped, a NUL turns into "_", and backslashes stay as
  // ordinary characters of a name.
  const std::vector<Case> cases = {
      {"../x1", "__/x1"},
      {"/x2", "x2"},
      {"a/../../x3", "a/__/__/x3"},
      {"=?UTF-8?B?bi8ALzQ=?=", "n/_/4"},  // "n/<NUL>/4"
      {"b/\\/x5", "b/\\/x5"},
      {"..\\..\\x6", "..\\..\\x6"},
      {"link/x7", ""},  // refused: a link in the target
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    server_->injectRawMail(user_, test::handMadeStoredFile(c.headerName, "hostile",
                                                           "Mon, 01 Jan 2024 10:00:00 +0000"));
    ASSERT_TRUE(server_->waitForMessageCount(user_, ++count));
  }
  const fs::path target = out_ / "target";
  const fs::path outside = out_ / "outside";
  fs::create_directories(target);
  fs::create_directories(outside);
  // The link has to exist before the download: writing link/x7 through it would create outside/x7.
  fs::create_directory_symlink(outside, target / "link");
  const auto down = file({"download", "--all", "-o", target.string()});
  // One refused file makes the whole run fail, yet the others are still written, as the loop below
  // checks.
  EXPECT_NE(down.exitCode, 0);
  EXPECT_NE(down.err.find("x7"), std::string::npos) << down.err;
  for (const Case& c : cases) {
    if (!c.inside.empty()) {
      EXPECT_EQ(readFileBytes(target / c.inside), "hostile") << c.headerName;
    }
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A name that climbed one level out of target would show up here, as "../x1" would in the form
  // of out_/x1.
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(out_.path())) {
    top.push_back(entry.path().filename().string());
  }
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"outside", "target"}));
}

}  // namespace
}  // namespace qb
