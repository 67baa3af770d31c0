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

class DefaultDocumentTest : public FileCommandsTest {};

TEST_F(DefaultDocumentTest, FileCommandsUseIt) {
  const std::filesystem::path config = dir_ / "config";
  const std::map<std::string, std::string> env = {{"TMPDIR", temporary_.path().string()},
                                                  {"XDG_CONFIG_HOME", config.string()},
                                                  {"HOME", dir_.path().string()}};
  // Nothing to use yet: the message names where the default would be.
  auto result = test::runCli({"--lang", "en", "file", "list"}, env);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find(config.string() + "/quillbox/default.qb"), std::string::npos)
      << result.err;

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
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  test::writeFileBytes(dir_ / "a.txt", "a");
  EXPECT_EQ(test::runCli({"file", "upload", (dir_ / "a.txt").string()}, env).exitCode, 0);
  result = test::runCli({"file", "list", "--tsv"}, env);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(tsvRows(result.out).at(0).at(0), "a.txt");
  EXPECT_EQ(test::runCli(create, env).exitCode, 8);  // it is there already
}

}  // namespace
}  // namespace qb
