#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "cli/FolderCliRun.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::readFileBytes;
using test::runCli;
using test::writeFileBytes;

class FolderCommandsTest : public ::testing::Test {
 protected:
  test::CliResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      const char* language = "en") {
    env["TMPDIR"] = temporary_.path().string();
    args.insert(args.begin(), {"--lang", language, "folder"});
    return runCli(args, env);
  }
  std::string copyOf(const std::string& fixture) {
    const auto path = dir_ / fixture;
    std::filesystem::copy_file(test::testDataPath(fixture), path);
    return path.string();
  }
  // The line of `show` for one key, or "" when it has none.
  static std::string lineOf(const std::string& out, const std::string& key) {
    const std::string text = "\n" + out;
    const size_t at = text.find("\n" + key + "=");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }

  test::ScratchDir temporary_;
  test::ScratchDir dir_;
  std::string doc_ = (dir_ / "doc.qb").string();
};

TEST_F(FolderCommandsTest, ShowPrintsEveryFieldInOrder) {
  const auto result = run({"show", copyOf("wine-written.qb")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "POP3Server=pop.example.jp\nSMTPServer=smtp.example.jp\nPOP3Port=995\nSMTPPort=587\n"
            "UserName=taro\nPassword=\nMailAddress=taro@example.jp\nSmtpUserName=\n"
            "SmtpPassword=\nPassPhrase=\nAPOP=true\nPOPbeforeSMTP=false\nSMTPauth=false\n"
            "POP3SSL=true\nSMTPSSL=false\nSmtpUser=false\nSendAsAttachment=false\n"
            "CompressFile=false\nEncryptFile=false\nEncryptionMethod=RC4-56\n"
            "Fragmentation=false\nFragmentUnit=0\nAPOPFallback=false\nMaxDownloadMB=16384\n"
            "FolderKey=\nRequireSigned=false\nMailboxProtocol=POP3\nIMAPServer=\nIMAPPort=993\n"
            "IMAPTLS=TLS\nIMAPUserName=\nIMAPFolder=Quillbox\n"
            "Pop3Tls=\nSmtpTls=\nPop3AuthMechanism=\nSmtpAuthMechanism=\nIMAPAuthMechanism=\n"
            "TokenCommand=\n"
            "PasswordCommand=\nSmtpPasswordCommand=\nOAuthProvider=\nOAuthClientId=\n"
            "OAuthClientSecret=\nOAuthDeviceUrl=\nOAuthTokenUrl=\nOAuthScope=\nOAuthRefreshToken=\n"
            "LogLevel=NOTICE\nFile=false\nConsole=false\nFileAppend=false\nFileName=\n"
            "Width=640\nView=detail\nLanguage=ja\n");
}

TEST_F(FolderCommandsTest, SetEncryptShowDecryptRoundTrip) {
  auto result =
      run({"set", doc_, "POP3Server=pop.test", "password=pop-secret", "PassPhrase=phrase-secret",
           "apop=yes", "SMTPPort=587", "LogLevel=debug", "Width=800", "View=list", "Language=ja"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string plainImage = readFileBytes(doc_);
  EXPECT_EQ(plainImage.find("pop-secret"), std::string::npos);

  result = run({"show", doc_});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string shown = result.out;
  for (const char* line :
       {"POP3Server=pop.test", "Password=(set)", "SmtpPassword=", "PassPhrase=(set)", "APOP=true",
        "SMTPPort=587", "LogLevel=DEBUG", "Width=800", "View=list", "Language=ja"}) {
    const std::string text = line;
    EXPECT_EQ(lineOf(shown, text.substr(0, text.find('='))), text);
  }
  EXPECT_EQ(shown.find("secret"), std::string::npos);

  result = run({"encrypt", doc_}, {{"QUILLBOX_NEW_FOLDER_PASSWORD", "folder-secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(doc_).substr(0, 4), std::string("\xAE\xBA\x00\x01", 4));

  // The folder password from the environment or from a password file.
  writeFileBytes(dir_ / "pass.txt", "folder-secret\r\nsecond line\n");
  result = run({"show", doc_}, {{"QUILLBOX_FOLDER_PASSWORD", "folder-secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, shown);
  result = run({"show", doc_, "--reveal", "--password-file", (dir_ / "pass.txt").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(lineOf(result.out, "Password"), "Password=pop-secret");
  EXPECT_EQ(lineOf(result.out, "PassPhrase"), "PassPhrase=phrase-secret");

  // A set on the encrypted document keeps it encrypted.
  result = run({"set", doc_, "UserName=hanako", "ShowLastUpdate=YES"},
               {{"QUILLBOX_FOLDER_PASSWORD", "folder-secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(doc_).substr(0, 4), std::string("\xAE\xBA\x00\x01", 4));

  // Encrypting an encrypted document changes its folder password.
  result = run({"encrypt", doc_}, {{"QUILLBOX_FOLDER_PASSWORD", "folder-secret"},
                                   {"QUILLBOX_NEW_FOLDER_PASSWORD", "other-secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(run({"show", doc_}, {{"QUILLBOX_FOLDER_PASSWORD", "folder-secret"}}).exitCode, 1);

  result = run({"decrypt", doc_}, {{"QUILLBOX_FOLDER_PASSWORD", "other-secret"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = run({"show", doc_});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(lineOf(result.out, "UserName"), "UserName=hanako");
  EXPECT_EQ(lineOf(result.out, "ShowLastUpdate"), "ShowLastUpdate=true");
  EXPECT_EQ(lineOf(result.out, "Width"), "Width=800");
  EXPECT_EQ(lineOf(result.out, "Language"), "");  // not carried into the plain form
}

TEST_F(FolderCommandsTest, EncryptedReferenceFileShowsItsValues) {
  const auto result = run({"show", copyOf("encrypted-folder-pass.qb")},
                          {{"QUILLBOX_FOLDER_PASSWORD", "folder-pass"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(lineOf(result.out, "POP3SSL"), "POP3SSL=false");
  EXPECT_EQ(lineOf(result.out, "UserName"), "UserName=hanako");
  EXPECT_EQ(lineOf(result.out, "View"), "View=DETAIL");
}

TEST_F(FolderCommandsTest, FailuresReportOneLineAndChangeNothing) {
  const std::string encrypted = copyOf("encrypted-folder-pass.qb");
  const std::string plain = copyOf("wine-written.qb");
  std::filesystem::create_directory(dir_ / "folder.qb");
  writeFileBytes(dir_ / "empty.qb", "");
  writeFileBytes(dir_ / "broken.qb", std::string("\xAE\xBA\x00\x01\x30\x00\x00\x00", 8));
  const std::string missing = (dir_ / "missing.qb").string();
  const std::string nowhere = (dir_ / "no-dir" / "doc.qb").string();
  const std::map<std::string, std::string> wrong = {{"QUILLBOX_FOLDER_PASSWORD", "bad-secret"}};

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exitCode;
    const char* message;
    const char* language = "en";
  } cases[] = {
      {"missing file", {"show", missing}, {}, 3, "Cannot retrieve attributes of"},
      {"directory", {"show", (dir_ / "folder.qb").string()}, {}, 1, "is directory"},
      {"empty file",
       {"show", (dir_ / "empty.qb").string()},
       {},
       1,
       "Failed to create file mapping object"},
      {"magic with a wrong size",
       {"show", (dir_ / "broken.qb").string()},
       {},
       1,
       "File size mismatch (should be 52, actually 8)"},
      {"wrong folder password", {"show", encrypted}, wrong, 1, "is incorrect. (Or the file"},
      {"no folder password", {"show", encrypted}, {}, 1, "no folder password"},
      {"unreadable password file",
       {"show", encrypted, "--password-file", missing},
       {},
       7,
       "cannot read the password file"},
      {"decrypt with a wrong password", {"decrypt", encrypted}, wrong, 1, "is incorrect"},
      {"encrypt without a new password", {"encrypt", plain}, {}, 1, "no new folder password"},
      {"set into a missing directory",
       {"set", nowhere, "UserName=x"},
       {},
       1,
       "Failed to open qb file"},
      {"set with a bad port",
       {"set", plain, "POP3Port=70000"},
       {},
       2,
       "invalid value for POP3Port"},
      {"set with a bad view", {"set", plain, "View=tiles"}, {}, 2, "invalid value for View"},
      {"set with an unknown key", {"set", plain, "Colour=red"}, {}, 2, "unknown key: Colour"},
      {"set with no value form",
       {"set", plain, "bad-secret"},
       {},
       2,
       "argument 1 is not of the form Key=Value"},
      {"set a log file without a name", {"set", plain, "File=true"}, {}, 2, "needs a FileName"},
      {"set without a document", {"set", "UserName=x"}, {}, 2, "no folder document given"},
      {"unknown option", {"show", plain, "--colour"}, {}, 2, "unknown option: --colour"},
      {"too many arguments", {"show", plain, "extra"}, {}, 2, "too many arguments"},
      {"unknown command", {"list", plain}, {}, 2, "unknown command: list"},
      {"Japanese", {"show", missing}, {}, 3, "の属性を取得できません", "ja"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string encryptedBefore = readFileBytes(encrypted);
    const std::string plainBefore = readFileBytes(plain);
    const auto result = run(c.args, c.env, c.language);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
    if (c.exitCode == 1) {
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    EXPECT_EQ(readFileBytes(encrypted), encryptedBefore);
    EXPECT_EQ(readFileBytes(plain), plainBefore);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no-dir"));
}

TEST_F(FolderCommandsTest, TheLocaleChoosesTheLanguageUnlessLangIsGiven) {
  const std::string missing = (dir_ / "missing.qb").string();
  const char* const japanese = "の属性を取得できません";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    bool inJapanese;
  } cases[] = {
      {"LANG", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, {}, true},
      {"LC_MESSAGES", {{"LC_ALL", ""}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, {}, true},
      {"LC_ALL over LANG", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, {}, false},
      {"--lang en over the locale", {{"LC_ALL", "ja_JP.UTF-8"}}, {"--lang", "en"}, false},
      {"--lang ja over the locale", {{"LC_ALL", "C"}}, {"--lang", "ja"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    env["TMPDIR"] = temporary_.path().string();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"folder", "show", missing});
    const auto result = runCli(args, env);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err.find(japanese) != std::string::npos, c.inJapanese) << result.err;
    EXPECT_EQ(result.err.find("Cannot retrieve attributes") != std::string::npos, !c.inJapanese);
  }
}

TEST_F(FolderCommandsTest, PasswordsAreTypedOnTheTerminalWithoutEcho) {
  std::filesystem::copy_file(test::testDataPath("encrypted-folder-pass.qb"), dir_ / "enc.qb");
  const std::string encrypted = (dir_ / "enc.qb").string();
  const std::string plain = copyOf("wine-written.qb");
  const std::map<std::string, std::string> env = {{"TMPDIR", temporary_.path().string()}};
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> answers;
    int exitCode;
    size_t prompts;
    const char* shown;
  } cases[] = {
      {"a wrong password may be typed again",
       {"show", encrypted},
       {"typed-wrong", "folder-pass"},
       0,
       2,
       "UserName=hanako"},
      {"three wrong passwords fail",
       {"show", encrypted},
       {"typed-wrong", "typed-wrong", "typed-wrong", "folder-pass"},
       1,
       3,
       "is incorrect"},
      {"a new password is typed twice until both match",
       {"encrypt", plain},
       {"typed-new", "typed-other", "typed-new", "typed-new"},
       0,
       4,
       "2 passwords don't match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--lang", "en", "folder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = test::runCliOnTerminal(args, env, c.answers);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_EQ(result.prompts, c.prompts) << result.out;
    EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("typed-"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("folder-pass"), std::string::npos) << result.out;
  }
  const auto result = run({"show", plain}, {{"QUILLBOX_FOLDER_PASSWORD", "typed-new"}});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(FolderCommandsTest, NewAsksForTheAccountOnATerminalAndWritesAnOwnerOnlyDocument) {
  const std::map<std::string, std::string> env = {{"TMPDIR", temporary_.path().string()}};
  // POP3Port keeps its default (an empty answer); SMTPPort is given.
  const auto result = test::runCliOnTerminal(
      {"--lang", "en", "folder", "new", doc_, "SMTPPort=587", "--no-login"}, env,
      {"", "", "pop.test", "", "", "", "smtp.test", "", "", "", "taro", "typed-secret",
       "taro@example.test"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // The preset, the mailbox's protocol (POP3 kept), then the servers with
  // their TLS and logins, then the login.
  EXPECT_EQ(result.prompts, 13u) << result.out;
  EXPECT_NE(result.out.find("MailboxProtocol ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Pop3Tls (POP3's TLS"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("MailAddress (the account's own address"), std::string::npos);
  EXPECT_EQ(result.out.find("typed-secret"), std::string::npos) << result.out;
  EXPECT_EQ(std::filesystem::status(doc_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto shown = run({"show", doc_, "--reveal"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  for (const char* line :
       {"POP3Server=pop.test", "POP3Port=110", "SMTPServer=smtp.test", "SMTPPort=587",
        "UserName=taro", "Password=typed-secret", "MailAddress=taro@example.test"}) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\n" << shown.out;
  }
}

TEST_F(FolderCommandsTest, NewRefusesMissingRequiredKeysAndAnExistingDocument) {
  const std::vector<std::string> account = {"POP3Server=pop.test", "SMTPServer=smtp.test",
                                            "UserName=taro", "MailAddress=taro@example.test"};
  for (size_t left = 0; left < account.size(); ++left) {
    std::vector<std::string> args = {"new", doc_, "--no-login"};
    for (size_t i = 0; i < account.size(); ++i) {
      if (i != left) {
        args.push_back(account[i]);
      }
    }
    const auto result = run(args);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    const std::string key = account[left].substr(0, account[left].find('='));
    EXPECT_NE(result.err.find(key + " is required"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(doc_));
  }
  std::vector<std::string> args = {"new", doc_, "--no-login"};
  args.insert(args.end(), account.begin(), account.end());
  ASSERT_EQ(run(args).exitCode, 0);
  const std::string before = readFileBytes(doc_);
  args.push_back("UserName=hanako");
  const auto again = run(args);
  EXPECT_EQ(again.exitCode, 8);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(readFileBytes(doc_), before);
}

TEST_F(FolderCommandsTest, KeysListsEveryKeyShowPrintsWithFormAndDefault) {
  const auto result = run({"keys"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto shown = run({"show", copyOf("wine-written.qb")});
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string key = line.substr(0, line.find('='));
    EXPECT_NE(result.out.find(" " + key + " "), std::string::npos) << key;
  }
  EXPECT_TRUE(std::regex_search(result.out, std::regex("POP3Port +port +110 "))) << result.out;
  EXPECT_NE(result.out.find("110"), std::string::npos);
  EXPECT_NE(run({"keys"}, {}, "ja").out.find("ログを標準エラー出力に書き込む"), std::string::npos);
}

}  // namespace
}  // namespace qb
