#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "folder/FolderDocument.h"
#include "folder/FolderTestSupport.h"
#include "folder/UnsentEdits.h"
#include "folder/WorkingDirectories.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

TEST(WorkingDirectories, AddressesBecomeOneSafeDirectoryName) {
  const struct {
    std::string address;
    std::string name;
  } cases[] = {
      {"taro@example.jp", "taro@example.jp"},
      {".", "_"},
      {"..", "__"},
      {"...", "___"},
      {"../../etc", ".._.._etc"},
      {"/", "_"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\..\\b", "a_.._b"},
      {std::string("a\0b", 3), "a_b"},
      {"line\r\nbreak\t\x7F", "line__break__"},
      {".hidden@x", ".hidden@x"},
      {"\xE5\xA4\xAA\xE9\x83\x8E@example.jp", "\xE5\xA4\xAA\xE9\x83\x8E@example.jp"},
      {std::string(300, 'a'), std::string(255, 'a')},
      // Cut before a character that would not fit whole.
      {std::string(254, 'a') + "\xE5\xA4\xAA", std::string(254, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(addressDirectoryName(c.address), c.name);
  }
}

class WorkingDirectoriesTest : public ::testing::Test {
 protected:
  fs::path base() const { return temporary_.path() / ("Quillbox-" + std::to_string(geteuid())); }
  void prepare(FolderDocument& document) { document.prepareWorkingDirectories(); }

  test::PrivateTemporaryDirectory temporary_;
};

TEST_F(WorkingDirectoriesTest, DirectoriesAreCreatedPrivateAndInsideTheBase) {
  for (const char* address : {"", "taro@example.jp", "..", "../../escape", "/"}) {
    SCOPED_TRACE(address);
    FolderDocument document;
    document.account.MailAddress = address;
    prepare(document);
    const fs::path files = fs::canonical(document.account.fileDirectory);
    const fs::path mails = fs::canonical(document.account.mailDirectory);
    EXPECT_EQ(files.filename(), "file");
    EXPECT_EQ(mails.filename(), "mail");
    EXPECT_EQ(files.parent_path(), mails.parent_path());
    const fs::path account = files.parent_path();
    EXPECT_EQ(*address == '\0' ? account : account.parent_path(), fs::canonical(base()));
    EXPECT_TRUE(fs::is_directory(files));
    EXPECT_TRUE(fs::is_directory(mails));
  }
  struct stat info {};
  ASSERT_EQ(stat(base().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Nothing was made outside the base.
  EXPECT_EQ(test::directoryNames(temporary_.path()),
            std::vector<std::string>{base().filename().string()});
}

TEST_F(WorkingDirectoriesTest, AnOpenBaseIsClosedToOthers) {
  fs::create_directory(base());
  fs::permissions(base(), fs::perms(0777));
  FolderDocument document;
  prepare(document);
  struct stat info {};
  ASSERT_EQ(stat(base().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WorkingDirectoriesTest, ABaseThatIsALinkIsRefused) {
  test::ScratchDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), base());
  FolderDocument document;
  EXPECT_THROW(prepare(document), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(document.account.fileDirectory, "");
}

TEST_F(WorkingDirectoriesTest, ABaseOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can make a directory that belongs to another user";
  }
  fs::create_directory(base());
  ASSERT_EQ(chown(base().c_str(), 65534, 65534), 0);
  FolderDocument document;
  EXPECT_THROW(prepare(document), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(base()));
}

TEST_F(WorkingDirectoriesTest, ADirectoryBelowTheBaseThatIsNotPrivateIsRefused) {
  enum class Fault { Link, OpenToOthers, OtherOwner };
  const struct {
    const char* below;  // below the base
    Fault fault;
  } cases[] = {
      {"a@b.test", Fault::Link},
      {"a@b.test/file", Fault::Link},
      {"a@b.test/mail", Fault::Link},
      {"a@b.test", Fault::OpenToOthers},
      {"a@b.test/file", Fault::OpenToOthers},
      {"a@b.test/mail", Fault::OpenToOthers},
      {"a@b.test/file", Fault::OtherOwner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.below) + " " + std::to_string(static_cast<int>(c.fault)));
    if (c.fault == Fault::OtherOwner && geteuid() != 0) {
      continue;  // only root can make a directory that belongs to another user
    }
    fs::remove_all(base());
    fs::create_directory(base());
    const fs::path planted = base() / c.below;
    if (planted.parent_path() != base()) {
      fs::create_directory(planted.parent_path());
    }
    test::ScratchDir elsewhere;
    if (c.fault == Fault::Link) {
      fs::create_directory_symlink(elsewhere.path(), planted);
    } else {
      fs::create_directory(planted);
      if (c.fault == Fault::OpenToOthers) {
        fs::permissions(planted, fs::perms(0777));
      } else {
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      }
    }
    FolderDocument document;
    document.account.MailAddress = "a@b.test";
    try {
      prepare(document);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(planted.string() + " is not used"),
                std::string::npos)
          << error.what();
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(document.account.fileDirectory, "");
  }
}

TEST_F(WorkingDirectoriesTest, TreesLeftByEndedProcessesGoUnlessTheyHoldUnsentChanges) {
  const fs::path account = base() / "taro@example.jp";
  fs::create_directories(account);
  ::chmod(base().c_str(), 0700);
  // Trees of processes that were killed (free lock files a minute old), one
  // holding a copy whose changes are journaled, and one still in use.
  const auto tree = [&](const std::string& name) {
    const fs::path path = account / name;
    fs::create_directories(path / "file");
    test::writeFileBytes(path / ".lock", "");
    fs::last_write_time(path / ".lock", fs::file_time_type::clock::now() - std::chrono::hours(1));
    test::writeFileBytes(path / "file" / "doc.txt", "stored");
    return path;
  };
  const fs::path dead = tree("private-dead");
  const fs::path changed = tree("private-changed");
  const fs::path live = tree("private-live");
  UnsentEdit edit;
  edit.path = (changed / "file" / "doc.txt").string();
  edit.name = "doc.txt";
  regularFileTime(edit.path, edit.storedTime);
  edit.storedTime.tv_sec -= 10;
  UnsentEdits(UnsentEdits::pathFor(account.string())).note(edit);
  const int held = ::open((live / ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  FolderDocument document;
  document.account.MailAddress = "taro@example.jp";
  prepare(document);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(changed / "file" / "doc.txt"));
  EXPECT_TRUE(fs::exists(live / "file" / "doc.txt"));
  ::close(held);
}

TEST_F(WorkingDirectoriesTest, AFailureRaisesTheUsersText) {
  // A file where the address directory belongs: it cannot be created.
  fs::create_directory(base());
  test::writeFileBytes(base() / "a@b.test", "");
  FolderDocument document;
  document.account.MailAddress = "a@b.test";
  try {
    prepare(document);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to create temporary directory");
  }
  setenv("TMPDIR", (temporary_.path() / "missing").c_str(), 1);
  EXPECT_THROW(prepare(document), std::runtime_error);
}

}  // namespace
}  // namespace qb
