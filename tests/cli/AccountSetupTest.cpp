// folder new with provider presets and its login test, folder sign-in, and the
// tokens kept out of every output, against the real servers and the test
// run's OAuth provider.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/FolderCliRun.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

// Runs quillbox-cli against the harness's mail servers and OAuth provider, making a folder
// document from a provider preset and then using it. Each test lists the arguments of folder new,
// appends the settings from harnessServers() or harnessImap() so that they take the place of the
// preset's own, and passes all of it to run(). What ended up in the document is read back with
// folder show and lineOf(). SetUp() has to set server_ first, since run() and both helpers
// dereference it. The document lives in dir_, apart from the TMPDIR that run() gives the command.
class AccountSetup : public testing::Test {
 protected:
  void SetUp() override {
    // The macro brings found into scope. Its address is kept in server_ after SetUp() returns, so
    // found has to name an object that outlives this function.
    QB_REQUIRE_MAIL_SERVER(found);
    server_ = &found;
    user_ = found.createUser("setup");
  }
  void TearDown() override {
    // GoogleTest calls TearDown() even when SetUp() skipped or failed, and server_ is then still
    // null.
    if (server_ != nullptr) server_->emptyMailbox(user_);
  }
  test::CliResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Both values replace what a caller put in env under these names. SSL_CERT_FILE lets the
    // command's TLS accept the certificates of the harness, which are signed by its own CA.
    env["TMPDIR"] = temporary_.path().string();
    env["SSL_CERT_FILE"] = server_->caFile().string();
    // The tests compare message text, so the language is fixed, and ahead of the command's own
    // arguments.
    args.insert(args.begin(), {"--lang", "en"});
    return test::runCli(args, env);
  }
  // A preset's servers replaced by the harness's: POP3 and SMTP over TLS
  // from the first byte, as every preset below has them.
  std::vector<std::string> harnessServers() const {
    return {"POP3Server=127.0.0.1",      "POP3Port=" + std::to_string(server_->pop3sPort()),
            "SMTPServer=127.0.0.1",      "SMTPPort=" + std::to_string(server_->smtpsPort()),
            "UserName=" + user_.address, "MailAddress=" + user_.address};
  }
  // The same for a preset that reads its folder over IMAP (TLS from the
  // first byte): the harness user's INBOX, so that it is emptied after.
  std::vector<std::string> harnessImap() const {
    return {"IMAPServer=127.0.0.1", "IMAPPort=" + std::to_string(server_->imapsPort()),
            "IMAPFolder=INBOX", "UserName=" + user_.address, "MailAddress=" + user_.address};
  }
  // Returns the whole "key=value" line. The newline put in front lets a key on the first line
  // match like the others, and it ties the match to the start of a line: "Tls" is not found inside
  // "Pop3Tls=implicit". On a last line without a newline the inner find() gives npos; the length
  // is then still huge and substr() cuts it at the end of the text.
  static std::string lineOf(const std::string& out, const std::string& key) {
    const std::string text = "\n" + out;
    const size_t at = text.find("\n" + key + "=");
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }

  const MailServer* server_ = nullptr;
  MailUser user_;
  test::ScratchDir temporary_;
  test::ScratchDir dir_;
  // Built from dir_, so it has to stay declared below it: members are initialized in the order of
  // their declaration.
  std::string doc_ = (dir_ / "doc.qb").string();
};

TEST_F(AccountSetup, APasswordPresetLogsInBeforeTheDocumentIsWrittenAndSaysWhatIsNext) {
  std::vector<std::string> args = {"folder",   "new",      doc_,
                                   "--preset", "fastmail", "Password=" + user_.password};
  const auto servers = harnessServers();
  args.insert(args.end(), servers.begin(), servers.end());
  const auto made = run(args);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.err.find("Fastmail: mails up to 50 MB"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("app password"), std::string::npos) << made.err;
  EXPECT_NE(made.out.find("Next: quillbox-cli --folder " + doc_ + " file list"), std::string::npos)
      << made.out;
  const auto shown = run({"folder", "show", doc_});
  // harnessServers() passes no TLS setting, so these values are what folder new wrote by itself.
  EXPECT_EQ(lineOf(shown.out, "SmtpTls"), "SmtpTls=implicit");
  EXPECT_EQ(lineOf(shown.out, "Pop3Tls"), "Pop3Tls=implicit");
  EXPECT_EQ(run({"--folder", doc_, "file", "list"}).exitCode, 0);

  // A login that fails leaves no document behind.
  const std::string other = (dir_ / "other.qb").string();
  // Positions 2 and 5 are the document's path and the Password= setting. The server settings were
  // appended behind them, so inserting an argument further up would shift both.
  args[2] = other;
  args[5] = "Password=wrong";
  const auto refused = run(args);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("The login failed, so the document was not written"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(AccountSetup, ATokenPresetSignsInLogsInAndKeepsItsTokensOutOfEveryOutput) {
  std::vector<std::string> args = {"folder",
                                   "new",
                                   doc_,
                                   "--preset",
                                   "gmail",
                                   "OAuthClientId=ok:" + user_.address,
                                   "OAuthDeviceUrl=" + server_->oauthDeviceUrl(),
                                   "OAuthTokenUrl=" + server_->oauthTokenUrl()};
  const auto servers = harnessImap();
  args.insert(args.end(), servers.begin(), servers.end());
  const auto made = run(args);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("open https://127.0.0.1/activate and enter the code QBTE-"),
            std::string::npos)
      << made.out;
  EXPECT_NE(made.err.find("IMAP"), std::string::npos) << made.err;
  // Gmail's POP3 is warned of only where a folder would be read over it.
  EXPECT_EQ(made.err.find("Gmail's POP3 lists each mail only until"), std::string::npos)
      << made.err;
  // No harness servers are given here, so the document names the preset's own. --no-login keeps
  // the test from contacting them, and the warning has to come without a login.
  const auto overPop3 =
      run({"folder", "new", (dir_ / "pop3.qb").string(), "--preset", "gmail", "--no-login",
           "MailboxProtocol=POP3", "UserName=" + user_.address, "MailAddress=" + user_.address});
  EXPECT_NE(overPop3.err.find("Gmail's POP3 lists each mail only until"), std::string::npos)
      << overPop3.err;
  const auto hidden = run({"folder", "show", doc_});
  // Without --reveal only the presence of the token is shown. The value itself is read next,
  // before the upload, to be compared with the one found afterwards.
  EXPECT_EQ(lineOf(hidden.out, "OAuthRefreshToken"), "OAuthRefreshToken=(set)");
  const std::string before =
      lineOf(run({"folder", "show", doc_, "--reveal"}).out, "OAuthRefreshToken");

  test::writeFileBytes(dir_ / "a.txt", "through the built-in sign-in\n");
  // The most detailed log is asked for on purpose: its text is among those searched for tokens
  // below.
  const auto uploaded = run({"-v", "--folder", doc_, "file", "upload", (dir_ / "a.txt").string()},
                            {{"QUILLBOX_LOG_LEVEL", "DEBUG2"}});
  ASSERT_EQ(uploaded.exitCode, 0) << uploaded.err;
  const auto listed = run({"--folder", doc_, "file", "list"});
  EXPECT_NE(listed.out.find("a.txt"), std::string::npos) << listed.out << listed.err;
  // The refresh at the first login brought a new refresh token: it is kept.
  const std::string after =
      lineOf(run({"folder", "show", doc_, "--reveal"}).out, "OAuthRefreshToken");
  EXPECT_NE(after, before);
  // A difference alone would also be seen if the line had vanished or lost its value. The name
  // with its equals sign is 18 characters, so the line must be longer than 38.
  EXPECT_GT(after.size(), std::string("OAuthRefreshToken=").size() + 20);

  // The upload's log at DEBUG2 on standard error traces the login.
  ASSERT_NE(uploaded.err.find("AUTHENTICATE XOAUTH2 {token}"), std::string::npos) << uploaded.err;
  const auto tokens = server_->tokensSeenByProvider();
  // With no tokens recorded the loop below would check nothing and pass.
  ASSERT_FALSE(tokens.empty());
  for (const std::string& token : tokens) {
    // The two outputs made with --reveal are left out, since they print the refresh token by
    // design.
    for (const std::string* text : {&made.out, &made.err, &hidden.out, &uploaded.out, &uploaded.err,
                                    &listed.out, &listed.err}) {
      EXPECT_EQ(text->find(token), std::string::npos) << token;
    }
  }
}

TEST_F(AccountSetup, SignInKeepsTheRefreshTokenInTheDocument) {
  std::vector<std::string> args = {"folder",
                                   "new",
                                   doc_,
                                   "--preset",
                                   "outlook",
                                   "--no-login",
                                   "OAuthClientId=pending:" + user_.address,
                                   "OAuthDeviceUrl=" + server_->oauthDeviceUrl(),
                                   "OAuthTokenUrl=" + server_->oauthTokenUrl()};
  const auto servers = harnessServers();
  args.insert(args.end(), servers.begin(), servers.end());
  ASSERT_EQ(run(args).exitCode, 0);
  EXPECT_EQ(lineOf(run({"folder", "show", doc_}).out, "OAuthRefreshToken"), "OAuthRefreshToken=");
  // Only the path is given: the client id and the provider's URLs come from the document that
  // folder new wrote above.
  const auto signedIn = run({"folder", "sign-in", doc_});
  ASSERT_EQ(signedIn.exitCode, 0) << signedIn.err;
  EXPECT_NE(signedIn.out.find("enter the code QBTE-"), std::string::npos) << signedIn.out;
  EXPECT_EQ(lineOf(run({"folder", "show", doc_}).out, "OAuthRefreshToken"),
            "OAuthRefreshToken=(set)");
}

TEST_F(AccountSetup, APresetWithoutPop3ReadsTheFolderOverImap) {
  std::vector<std::string> args = {"folder",   "new",    doc_,
                                   "--preset", "icloud", "Password=" + user_.password};
  const auto servers = harnessImap();
  args.insert(args.end(), servers.begin(), servers.end());
  const auto made = run(args);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.err.find("iCloud Mail has no POP3"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("IMAP login at 127.0.0.1:"), std::string::npos) << made.err;
  // harnessImap() names a server and a folder but no MailboxProtocol, so folder new chose IMAP
  // itself.
  EXPECT_EQ(lineOf(run({"folder", "show", doc_}).out, "MailboxProtocol"), "MailboxProtocol=IMAP");
  test::writeFileBytes(dir_ / "b.txt", "over IMAP\n");
  ASSERT_EQ(run({"--folder", doc_, "file", "upload", (dir_ / "b.txt").string()}).exitCode, 0);
  const auto listed = run({"--folder", doc_, "file", "list"});
  EXPECT_NE(listed.out.find("b.txt"), std::string::npos) << listed.out << listed.err;
}

}  // namespace
}  // namespace qb
