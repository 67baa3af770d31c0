// The default document under $XDG_CONFIG_HOME/quillbox: made by folder new without a path, used
// without --folder.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"

namespace qb {
namespace {

// Checks that quillbox-cli finds its document from the environment alone. The mailbox and the
// scratch directories come from FileCommandsTest, but makeDocument() and file() are not used,
// because they name a document of their own. Each test passes HOME and XDG_CONFIG_HOME inside its
// scratch directory, so the default document starts out missing; it is then created, used without
// --folder, and refused a second creation.
class DefaultDocumentTest : public FileCommandsTest {};

TEST_F(DefaultDocumentTest, FileCommandsUseIt) {
  const std::filesystem::path config = dir_ / "config";
  const std::map<std::string, std::string> env = {{"TMPDIR", temporary_.path().string()},
                                                  {"XDG_CONFIG_HOME", config.string()},
                                                  {"HOME", dir_.path().string()}};
  // Nothing to use yet: the message names where the default would be.
  auto result = test::runCli({"--lang", "en", "file", "list"}, env);
  // The same code as for wrong usage: with no --folder and no default there is no document to work
  // on.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(config.string() + "/quillbox/default.qb"), std::string::npos)
      << result.err;

  // The path is given to folder new here, and the test makes the directory itself. The next test
  // leaves both to the command.
  std::filesystem::create_directories(config / "quillbox");
  const std::vector<std::string> create = {
      "folder",
      "new",
      (config / "quillbox/default.qb").string(),
      "--no-login",
      "POP3Server=" + server_->host(),
      "POP3Port=" + std::to_string(server_->pop3Port()),
      "SMTPServer=" + server_->host(),
      "SMTPPort=" + std::to_string(server_->smtpNoStartTlsPort()),
      "UserName=" + user_.address,
      "Password=" + user_.password,
      "MailAddress=" + user_.address};
  result = test::runCli(create, env);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  struct stat info {};
  ASSERT_EQ(::stat((config / "quillbox/default.qb").c_str(), &info), 0);
  // st_mode also holds the file type, and the mask leaves the permission bits. 0600 is reading and
  // writing for the owner alone, as the document holds a password.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  test::writeFileBytes(dir_ / "a.txt", "a");
  EXPECT_EQ(test::runCli({"file", "upload", (dir_ / "a.txt").string()}, env).exitCode, 0);
  result = test::runCli({"file", "list", "--tsv"}, env);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // at() throws when the listing is empty, so the test fails instead of reading past the end.
  EXPECT_EQ(tsvRows(result.out).at(0).at(0), "a.txt");
  EXPECT_EQ(test::runCli(create, env).exitCode, 8);  // it is there already
}

// Without a path folder new writes the default document, making its
// directories owner-only; the next command needs no --folder, and a second
// run leaves the first document as it was. Without XDG_CONFIG_HOME it goes
// below ~/.config.
TEST_F(DefaultDocumentTest, FolderNewWithoutAPathWritesItOwnerOnlyAndNeverOverIt) {
  const std::filesystem::path home = dir_ / "home";
  const std::filesystem::path config = dir_ / "config";
  std::filesystem::create_directories(home);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::filesystem::path made;
  } cases[] = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", config.string()}, {"HOME", home.string()}},
       config / "quillbox/default.qb"},
      // An empty XDG_CONFIG_HOME counts as unset.
      {"HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", home.string()}},
       home / ".config/quillbox/default.qb"},
  };
  // The loop takes a non-const reference because TMPDIR is added to each case. Both cases share
  // one home, yet the first writes below config and the second below home/.config, so neither
  // meets the other's document.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.env["TMPDIR"] = temporary_.path().string();
    const std::vector<std::string> create = {"--lang",
                                             "en",
                                             "folder",
                                             "new",
                                             "--no-login",
                                             "POP3Server=" + server_->host(),
                                             "POP3Port=" + std::to_string(server_->pop3Port()),
                                             "SMTPServer=" + server_->host(),
                                             "UserName=" + user_.address,
                                             "Password=" + user_.password,
                                             "MailAddress=" + user_.address};
    auto result = test::runCli(create, c.env);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The suggested command carries no --folder, unlike the one printed for a document at a path
    // of its own.
    EXPECT_NE(result.out.find("Written " + c.made.string() + ". Next: quillbox-cli file list"),
              std::string::npos)
        << result.out;
    struct stat info {};
    ASSERT_EQ(::stat(c.made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(c.made.parent_path().c_str(), &info), 0);
    // The directory needs the owner's search bit for the file in it to be reached, hence 0700 and
    // not 0600.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Read by the next command without --folder.
    result = test::runCli({"folder", "show"}, c.env);
    EXPECT_NE(result.out.find("UserName=" + user_.address), std::string::npos) << result.err;

    const std::string before = test::readFileBytes(c.made);
    std::vector<std::string> again = create;
    // MailAddress= is the last argument, so back() replaces it. With the same settings a rewritten
    // document might equal the old one byte for byte; another address makes an overwrite show.
    again.back() = "MailAddress=other@example.test";
    result = test::runCli(again, c.env);
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_NE(result.err.find("exists already"), std::string::npos) << result.err;
    EXPECT_EQ(test::readFileBytes(c.made), before);
  }
}

}  // namespace
}  // namespace qb
