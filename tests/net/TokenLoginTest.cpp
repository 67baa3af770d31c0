// Token logins (XOAUTH2, OAUTHBEARER), token and password commands, the OAuth
// device sign-in and the TLS modes, against the real Dovecot and Postfix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "folder/FolderDocument.h"
#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/Converter.h"
#include "mail/MailItem.h"
#include "net/AccountSecrets.h"
#include "net/CredentialCommand.h"
#include "net/Errors.h"
#include "net/HttpsClient.h"
#include "net/ImapMailbox.h"
#include "net/JsonFields.h"
#include "net/NetTestSupport.h"
#include "net/OAuthGrant.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"
#include "support/StoreSessions.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

// Gives each test a mail user of its own and a scratch directory. The helpers build account
// settings for that user, write small shell programs that act as token commands, and carry a file
// through its whole life over SMTP and POP3 or over IMAP.
class TokenLogins : public testing::Test {
 protected:
  void SetUp() override {
    // Brings in `found`, the server in use. If SetUp ends before the next line, `server_` stays
    // null, which is why TearDown tests it.
    QB_REQUIRE_MAIL_SERVER(found);
    server_ = &found;
    user_ = found.createUser("token");
    std::filesystem::create_directories(dir_ / "file");
    std::filesystem::create_directories(dir_ / "mail");
    // Access tokens are remembered for the whole process. One left from an earlier test could log
    // in without running the command that this test is about.
    forgetAccessTokens();
  }
  void TearDown() override {
    if (server_ != nullptr) server_->emptyMailbox(user_);
    // A test may have installed a keeper that refers to its own local variables, so it is removed
    // before a later login could call it.
    setRefreshTokenKeeper({});
  }

  // POP3 with STLS and SMTP over TLS from the first byte, both logging in
  // with `mechanism` and a token that `TokenCommand` prints.
  MailAccount account(const std::string& mechanism = "xoauth2") const {
    MailAccount account;
    account.POP3Server = "localhost";
    account.POP3Port = static_cast<uint16_t>(server_->pop3Port());
    account.Pop3Tls = "starttls";
    account.SMTPServer = "localhost";
    account.SMTPPort = static_cast<uint16_t>(server_->smtpsPort());
    account.SmtpTls = "implicit";
    account.UserName = user_.address;
    account.MailAddress = user_.address;
    // Wrong on purpose: if a token login fell back to the password, the server would refuse it and
    // the test would notice.
    account.Password = "not the password";
    account.Pop3AuthMechanism = mechanism;
    account.SmtpAuthMechanism = mechanism;
    account.fileDirectory = (dir_ / "file").string();
    account.mailDirectory = (dir_ / "mail").string();
    return account;
  }

  // The IMAP mailbox of the same user (its INBOX, so that the harness
  // counts what is stored), logging in with `mechanism`.
  MailAccount imapAccount(const std::string& mechanism = "xoauth2") const {
    // Builds on account(), so the POP3 and SMTP fields are filled in as well. Tests that go
    // through several protocols can therefore start from this one account.
    MailAccount settings = account(mechanism);
    settings.MailboxProtocol = MailProtocol::Imap;
    settings.IMAPServer = "localhost";
    settings.IMAPPort = static_cast<uint16_t>(server_->imapsPort());
    settings.IMAPTLS = ImapTls::Implicit;
    settings.IMAPFolder = "INBOX";
    settings.IMAPAuthMechanism = mechanism;
    return settings;
  }

  // A program printing `lines` one per run (the last one again and again).
  std::string tokenCommand(const std::vector<std::string>& lines, int exitStatus = 0,
                           const std::string& stderrLine = "") const {
    // Static, so that commands get different script and counter files. Two commands in one test
    // would otherwise share a run count, and the second would not start at its first line.
    static int count = 0;
    const std::filesystem::path script = dir_ / ("token-" + std::to_string(++count) + ".sh");
    const std::filesystem::path counter = dir_ / ("runs-" + std::to_string(count));
    // The script keeps its run number in the counter file, because each run is a new process. A
    // missing file counts as run 0; the number is raised before the `case` picks what to print.
    std::string text = "#!/bin/sh\nn=$(cat '" + counter.string() + "' 2>/dev/null || echo 0)\n" +
                       "echo $((n + 1)) > '" + counter.string() + "'\ncase $n in\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      // The last line gets the pattern `*`, so it serves its own run and all later ones. For
      // {"bad", "good"} run 0 prints "bad", run 1 and every further run "good"; a single line is
      // printed each time. The text stands in single quotes and so must not contain one.
      text += (i + 1 < lines.size() ? std::to_string(i) : std::string("*")) + ") echo '" +
              lines[i] + "';;\n";
    }
    text += "esac\n";
    if (!stderrLine.empty()) text += "echo '" + stderrLine + "' >&2\n";
    text += "exit " + std::to_string(exitStatus) + "\n";
    test::writeFileBytes(script, text);
    // The file is started directly as a program, so its owner needs the execute bit.
    chmod(script.c_str(), 0700);
    // The quotes keep a path with blanks in one word when the command line is split. The script
    // ignores the `--account` argument.
    return "'" + script.string() + "' --account " + user_.address;
  }

  // Writes into the directory that account() names as `fileDirectory`, so the sessions find the
  // file under the same path.
  MailRef<MailFile> localFile(const std::string& name, const std::string& bytes) const {
    test::writeFileBytes(dir_ / "file" / name, bytes);
    return makeMail<MailFile>((dir_ / "file").string(), name);
  }

  // Upload, list, download and delete: the whole life of a stored file.
  void roundTrip(const MailAccount& settings) const {
    auto file = localFile("token.txt", "stored with a token\n");
    {
      // The upload gets its own scope, so its sessions are gone before a second catalog lists the
      // mailbox. What is listed then comes from the server and not from the uploading objects.
      test::Pop3Catalog sessions(settings);
      ASSERT_NO_THROW(sessions.upload(*file));
      sessions.smtp.disconnect();
    }
    // SMTP's acceptance means that the mail is queued; delivery to the mailbox follows later.
    // Listing at once could find nothing.
    ASSERT_TRUE(server_->waitForMessageCount(user_, 1));
    test::Pop3Catalog store(settings);
    Pop3Connection& pop3 = store.pop3;
    uint64_t size = 0;
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    ASSERT_EQ(store.catalog.list(files, mails, size), 1);
    MailFile& listed = *files[0];
    ASSERT_TRUE(store.catalog.download(listed));
    EXPECT_EQ(test::readFileBytes(listed.fullPath()), "stored with a token\n");
    ASSERT_TRUE(store.remove(listed.uidl, size));
    // POP3 carries out deletions when the session ends with QUIT, so the mailbox can be counted
    // only after this.
    pop3.disconnect();
    EXPECT_EQ(server_->messageCount(user_), 0u);
  }

  // The same over IMAP: stored with APPEND, no SMTP.
  void imapRoundTrip(const MailAccount& settings) const {
    auto file = localFile("token.txt", "stored over IMAP with a token\n");
    // APPEND stores the mail before the server confirms it, so unlike the SMTP path no wait for
    // delivery is needed before listing.
    ImapMailbox imap(settings, SessionContext{});
    // The null pointer takes the place of the SMTP connection: the upload has to manage with IMAP
    // alone.
    FileCatalog catalog(imap, nullptr, settings);
    FileCatalog::PartsLeft left;
    ASSERT_NO_THROW(catalog.upload(*file, left));
    std::uint64_t size = 0;
    std::vector<MailRef<MailFile>> files;
    std::vector<MailRef<Eml>> mails;
    ASSERT_EQ(catalog.list(files, mails, size), 1);
    ASSERT_TRUE(catalog.download(*files[0]));
    EXPECT_EQ(test::readFileBytes(files[0]->fullPath()), "stored over IMAP with a token\n");
    catalog.remove({files[0]->uidl});
    imap.endSession();
    EXPECT_EQ(server_->messageCount(user_), 0u);
  }

  // A file carried with a fresh token of each mechanism, over IMAP or over
  // SMTP and POP3; the log holds neither a token nor its encoded form.
  // Returns the log's text.
  std::string carryWithBothMechanisms(bool overImap) {
    test::CapturingLog log(LogLevel::Debug2);
    std::vector<std::string> tokens;
    for (const char* mechanism : {"xoauth2", "oauthbearer"}) {
      SCOPED_TRACE(mechanism);
      MailAccount settings = overImap ? imapAccount(mechanism) : account(mechanism);
      // A new token for each mechanism, collected in `tokens` so that the log can be searched for
      // all of them once both transfers are done.
      tokens.push_back(server_->addToken(user_));
      settings.TokenCommand = tokenCommand({tokens.back()});
      if (overImap) {
        imapRoundTrip(settings);
      } else {
        roundTrip(settings);
      }
    }
    const std::string text = log.fileText();
    for (const std::string& token : tokens) {
      EXPECT_EQ(text.find(token), std::string::npos);
      // A SASL response travels in base64, where a search for the bare token would miss it, so an
      // encoded form is looked for too.
      EXPECT_EQ(text.find(base64EncodeString("auth=Bearer " + token)), std::string::npos);
    }
    return text;
  }

  const MailServer* server_ = nullptr;
  MailUser user_;
  test::ScratchDir dir_;
};

TEST_F(TokenLogins, BothMechanismsCarryAFileThroughSmtpsAndPop3Stls) {
  const std::string text = carryWithBothMechanisms(false);
  // The placeholder shows that the command did reach the log with the token replaced. Without this
  // check, a log that lacked the login altogether would pass the search for tokens.
  EXPECT_NE(text.find("Command : AUTH OAUTHBEARER {token}"), std::string::npos);
  EXPECT_NE(text.find("SSL"), std::string::npos);
}

TEST_F(TokenLogins, BothMechanismsCarryAFileThroughImap) {
  const std::string text = carryWithBothMechanisms(true);
  EXPECT_NE(text.find("AUTHENTICATE OAUTHBEARER {token}"), std::string::npos);
  EXPECT_NE(text.find("AUTHENTICATE XOAUTH2 {token}"), std::string::npos);
}

TEST_F(TokenLogins, ARefusedTokenIsAskedForOnceMore) {
  // The command's first token is refused; its second run brings a good one.
  MailAccount settings = imapAccount("oauthbearer");
  // Run 0 prints the bad token, run 1 the good one. The login can therefore succeed only if the
  // command is run again after the refusal.
  settings.TokenCommand = tokenCommand({"not-a-token", server_->addToken(user_)});
  Pop3Connection pop3(settings, nullptr, nullptr);
  EXPECT_TRUE(pop3.ensureLoggedIn());
  pop3.disconnect();
  // A new command, because the first one is past its bad token and would print the good one at
  // once, leaving the IMAP retry untested.
  settings.TokenCommand = tokenCommand({"not-a-token", server_->addToken(user_)});
  ImapConnection imap(imapSettingsOf(settings), nullptr, nullptr);
  EXPECT_TRUE(imap.ensureLoggedIn());
  imap.disconnect();
}

enum class Protocol { Smtp, Pop3, Imap };

struct RefusedCase {
  const char* name;
  Protocol protocol;
  const char* mechanism;
  const char* status;   // what the server's challenge says
  const char* refusal;  // the server's last word
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// TokenLogins is an ordinary fixture without a parameter; WithParamInterface adds GetParam() to
// it, so that TEST_P can use its helpers.
class RefusedTokens : public TokenLogins, public testing::WithParamInterface<RefusedCase> {};

// A refused token, asked for twice, ends in a message with the server's
// status and scope, and nothing is sent.
TEST_P(RefusedTokens, EndInTheServersStatusAndNothingIsSent) {
  const RefusedCase& c = GetParam();
  MailAccount settings = imapAccount(c.mechanism);
  // Expired at the provider: the command's second run brings no better one.
  settings.TokenCommand = tokenCommand({server_->addToken(user_, 0)});
  std::string message;
  if (c.protocol == Protocol::Imap) {
    ImapConnection imap(imapSettingsOf(settings), nullptr, nullptr);
    EXPECT_EQ(test::thrownError([&] { imap.ensureLoggedIn(); }, &message), "TokenRefused");
    EXPECT_FALSE(imap.isOpen());
  } else if (c.protocol == Protocol::Smtp) {
    // SMTP is tested with a real send and not just a login, so that the empty mailbox at the end
    // says something about the mail.
    auto file = localFile("refused.txt", "never sent");
    SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
    EXPECT_EQ(
        test::thrownError(
            [&] {
              smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
            },
            &message),
        "TokenRefused");
  } else {
    Pop3Connection pop3(settings, nullptr, nullptr);
    EXPECT_EQ(test::thrownError([&] { pop3.ensureLoggedIn(); }, &message), "TokenRefused");
  }
  EXPECT_NE(message.find("The token was refused"), std::string::npos) << message;
  EXPECT_NE(message.find(c.status), std::string::npos) << message;
  EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
  // Holds for all three protocols, but matters most for SMTP, the one branch that tried to send
  // something.
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

// The two mechanisms differ in what the challenge reports: the scope for xoauth2, the error name
// for oauthbearer. The IMAP refusal has blanks around NO, so that it is not found inside another
// word.
INSTANTIATE_TEST_SUITE_P(
    Net, RefusedTokens,
    testing::Values(
        RefusedCase{"SmtpXoauth2", Protocol::Smtp, "xoauth2", "scope mail", "535"},
        RefusedCase{"SmtpOauthbearer", Protocol::Smtp, "oauthbearer", "invalid_token", "535"},
        RefusedCase{"Pop3Xoauth2", Protocol::Pop3, "xoauth2", "scope mail", "-ERR"},
        RefusedCase{"Pop3Oauthbearer", Protocol::Pop3, "oauthbearer", "invalid_token", "-ERR"},
        RefusedCase{"ImapXoauth2", Protocol::Imap, "xoauth2", "scope mail", " NO "},
        RefusedCase{"ImapOauthbearer", Protocol::Imap, "oauthbearer", "invalid_token", " NO "}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(TokenLogins, AFailingTokenCommandNamesItselfItsStatusAndItsComplaint) {
  MailAccount settings = account();
  // The program starts and runs but ends with status 3 and a complaint on stderr. The status alone
  // has to make it a failure, before a connection is used for sending.
  settings.TokenCommand = tokenCommand({""}, 3, "keyring locked");
  auto file = localFile("never.txt", "never sent");
  SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
  std::string message;
  EXPECT_EQ(test::thrownError(
                [&] {
                  smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
                },
                &message),
            "Refusal");
  EXPECT_NE(message.find("TokenCommand"), std::string::npos) << message;
  // Part of the script's file name, so the message tells which program failed and not just which
  // setting.
  EXPECT_NE(message.find("token-"), std::string::npos) << message;
  EXPECT_NE(message.find("exit status 3"), std::string::npos) << message;
  EXPECT_NE(message.find("keyring locked"), std::string::npos) << message;
  EXPECT_EQ(server_->messageCount(user_), 0u);

  // Now the program does not exist, so there is no exit status to report and the message has to
  // differ. The same connection object is used again with the changed account.
  settings.TokenCommand = "/nonexistent/token-program";
  smtp.setAccount(settings);
  EXPECT_EQ(test::thrownError(
                [&] {
                  smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
                },
                &message),
            "Refusal");
  EXPECT_NE(message.find("could not be started"), std::string::npos) << message;
}

TEST_F(TokenLogins, APasswordCommandGivesTheOrdinaryPassword) {
  test::CapturingLog log(LogLevel::Debug2);
  MailAccount settings = account("");
  // Replaces the wrong password that account() sets, so the round trip works only if the command's
  // output is used.
  settings.PasswordCommand = tokenCommand({user_.password});
  // SMTP needs this switch here because no token mechanism is named that would ask for a login.
  settings.SMTPauth = true;
  roundTrip(settings);
  EXPECT_EQ(log.fileText().find(user_.password), std::string::npos);
}

TEST(CredentialCommands, SplitWordsLikeAShellWithoutExpanding) {
  std::vector<std::string> words;
  // Covers, in order: two blanks as one separator, single quotes, escaped quotes inside double
  // quotes, a variable that stays as written, and an escaped blank that joins "c d" into one word.
  ASSERT_TRUE(
      splitCommandLine(R"(secret-tool lookup  'service name' "a \"b\" $HOME" c\ d)", words));
  EXPECT_EQ(words, (std::vector<std::string>{"secret-tool", "lookup", "service name",
                                             "a \"b\" $HOME", "c d"}));
  // An unclosed quote is refused and not closed silently at the end of the text.
  EXPECT_FALSE(splitCommandLine("pass 'open", words));
}

TEST(JsonFields, KeepsTopLevelScalarsAndRefusesBrokenText) {
  const auto fields =
      readJsonFields(R"({"status":"401","n":5,"ok":true,"nested":{"a":[1,2]},"u":"\u00e9"})");
  // Fatal if it fails, since the next lines dereference the result.
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at("status"), "401");
  // Values come back as text whatever their JSON type, so the number 5 is the string "5" and true
  // is "true".
  EXPECT_EQ(fields->at("n"), "5");
  EXPECT_EQ(fields->at("ok"), "true");
  // The escape for U+00E9 becomes its UTF-8 form, the two bytes C3 A9.
  EXPECT_EQ(fields->at("u"), "\xc3\xa9");
  // A nested object is skipped without making the whole text invalid.
  EXPECT_EQ(fields->count("nested"), 0u);
  // Empty text, an unclosed object, a missing value, text behind the object, an array at the top
  // level, and an escape that JSON does not know.
  for (const char* broken : {"", "{", R"({"a":})", R"({"a":1} x)", R"(["a"])", R"({"a":"\q"})"}) {
    EXPECT_FALSE(readJsonFields(broken)) << broken;
  }
}

// The built-in sign-in against the harness's provider.
class DeviceSignIn : public TokenLogins {
 protected:
  MailAccount signedOut(const std::string& scenario) const {
    MailAccount settings = imapAccount("oauthbearer");
    // The client id carries the scenario and the user to the provider, for example "pending:"
    // followed by the address. That is how one provider can answer the tests in different ways.
    settings.OAuthClientId = scenario + ":" + user_.address;
    settings.OAuthDeviceUrl = server_->oauthDeviceUrl();
    settings.OAuthTokenUrl = server_->oauthTokenUrl();
    settings.OAuthScope = "mail";
    return settings;
  }
  // The order is fixed: polling needs the authorization that the first request returns. Nobody
  // types in the user code here, so the outcome depends on the scenario in the client id.
  OAuthTokens signIn(const MailAccount& settings) const {
    const OAuthClient client = oauthClientOf(settings);
    const DeviceAuthorization authorization = requestDeviceCode(client);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return tokens.
    EXPECT_FALSE(authorization.userCode.empty());
    EXPECT_EQ(authorization.verificationUri, "https://127.0.0.1/activate");
    return pollDeviceToken(client, authorization);
  }
};

TEST_F(DeviceSignIn, PollsUntilSignedInThenLogsInAndRenewsTheRefreshToken) {
  test::TimingGuard guard;
  // Shortens the pauses between polls, which the "pending" and "slow" scenarios would otherwise
  // stretch.
  timing().tick = std::chrono::milliseconds(20);
  test::CapturingLog log(LogLevel::Debug2);
  for (const char* scenario : {"ok", "pending", "slow"}) {
    SCOPED_TRACE(scenario);
    MailAccount settings = signedOut(scenario);
    const OAuthTokens tokens = signIn(settings);
    EXPECT_FALSE(tokens.refreshToken.empty());
    // Only the refresh token is put into the settings, so the first login has to fetch an access
    // token with it.
    settings.OAuthRefreshToken = tokens.refreshToken;
    std::string kept;
    // Stores the new token in `kept` for this round. It is installed before the round trip because
    // the refresh happens during the first login.
    setRefreshTokenKeeper([&](const MailAccount&, const std::string& token) { kept = token; });
    roundTrip(settings);
    // The first login refreshed: the provider's new refresh token is kept,
    // the old one is spent, and later logins of the process use the new one.
    EXPECT_FALSE(kept.empty());
    EXPECT_NE(kept, tokens.refreshToken);
    EXPECT_EQ(log.fileText().find(tokens.refreshToken), std::string::npos);
    EXPECT_EQ(log.fileText().find(kept), std::string::npos);
    // `settings` still holds the spent refresh token. This login and the IMAP one after it work
    // only because the process remembers what the first refresh brought.
    Pop3Connection again(settings, nullptr, nullptr);
    EXPECT_TRUE(again.ensureLoggedIn());
    again.disconnect();
    ImapConnection imap(imapSettingsOf(settings), nullptr, nullptr);
    EXPECT_TRUE(imap.ensureLoggedIn());
    imap.disconnect();
  }
}

TEST_F(DeviceSignIn, RefusedSignInsAndATokenRefusedAfterItsRefreshAreClearErrors) {
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(20);
  const std::pair<const char*, const char*> refusals[] = {
      {"denied", "access_denied"}, {"expired", "expired before it was used"}};
  for (const auto& [scenario, text] : refusals) {
    std::string message;
    // The provider's answer arrives while polling, so signIn() itself throws and no mail
    // connection is involved.
    EXPECT_EQ(test::thrownError([&] { signIn(signedOut(scenario)); }, &message), "Refusal");
    EXPECT_NE(message.find(text), std::string::npos) << message;
  }
  // Every access token of "revoked" is inactive at the introspection: the
  // login refreshes once and then gives up with the server's refusal.
  MailAccount settings = signedOut("revoked");
  // The sign-in succeeds in this scenario too; the trouble starts when the mail server checks the
  // access token.
  settings.OAuthRefreshToken = signIn(settings).refreshToken;
  auto file = localFile("never.txt", "never sent");
  SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
  std::string message;
  EXPECT_EQ(test::thrownError(
                [&] {
                  smtp.send(storedFileMail(*file, StoredFileSettings::fromAccount(smtp.account())));
                },
                &message),
            "TokenRefused");
  EXPECT_NE(message.find("The token was refused"), std::string::npos) << message;
  EXPECT_EQ(server_->messageCount(user_), 0u);

  // Here the provider refuses the refresh, so there is no access token to show the mail server.
  // That is why the error is Refusal and not TokenRefused as above.
  settings.OAuthRefreshToken = "spent-or-unknown";
  Pop3Connection pop3(settings, nullptr, nullptr);
  EXPECT_EQ(test::thrownError([&] { pop3.ensureLoggedIn(); }, &message), "Refusal");
  EXPECT_NE(message.find("refresh token was refused (invalid_grant)"), std::string::npos)
      << message;
}

// A TLS/plain mismatch is named with the key to change, on real servers that
// answer (or wait) as such servers do; a plain client waits for a greeting
// `greetingTicks` ticks before it probes for TLS (short ticks here; how long
// it takes at the real tick: bench/tls_mismatch_bench.sh).
TEST_F(TokenLogins, ATlsPlainMismatchIsNamedWithTheKey) {
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(100);
  MailAccount settings = imapAccount();
  // The token is a good one, so the TLS mode is the one thing wrong in each case.
  settings.TokenCommand = tokenCommand({server_->addToken(user_)});
  struct Case {
    const char* name;
    Protocol protocol;
    // The mode the client is set to, against a port that speaks the other one. A "starttls" client
    // begins in plain text and waits for a greeting, while a server with implicit TLS waits for
    // the handshake, so neither would speak first.
    const char* tls;
    int port;
    const char* expected;
  } cases[] = {
      {"plain client on SMTPS", Protocol::Smtp, "starttls", server_->smtpsPort(),
       "SmtpTls=implicit"},
      {"TLS client on SMTP", Protocol::Smtp, "implicit", server_->smtpPort(), "SmtpTls=starttls"},
      {"plain client on POP3S", Protocol::Pop3, "none", server_->pop3sPort(), "Pop3Tls=implicit"},
      {"TLS client on POP3", Protocol::Pop3, "implicit", server_->pop3Port(), "Pop3Tls=starttls"},
      {"plain client on IMAPS", Protocol::Imap, "STARTTLS", server_->imapsPort(), "IMAPTLS=TLS"},
      {"TLS client on IMAP", Protocol::Imap, "TLS", server_->imapPort(), "IMAPTLS=STARTTLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that one row's wrong mode and port do not carry over into the next.
    MailAccount variant = settings;
    std::string message;
    if (c.protocol == Protocol::Smtp) {
      variant.SmtpTls = c.tls;
      variant.SMTPPort = static_cast<uint16_t>(c.port);
      SmtpConnection smtp(variant, nullptr, nullptr, "quillbox-test");
      EXPECT_EQ(test::thrownError([&] { smtp.ensureLoggedIn(); }, &message), "Refusal");
    } else if (c.protocol == Protocol::Pop3) {
      variant.Pop3Tls = c.tls;
      variant.POP3Port = static_cast<uint16_t>(c.port);
      Pop3Connection pop3(variant, nullptr, nullptr);
      EXPECT_EQ(test::thrownError([&] { pop3.ensureLoggedIn(); }, &message), "Refusal");
    } else {
      FolderDocument document;
      document.account = variant;
      // Goes through the document's field parser because the account holds an ImapTls value and
      // not the setting's text. A row with an unknown word stops the test here.
      ASSERT_TRUE(document.setFieldValue("IMAPTLS", c.tls));
      document.account.IMAPPort = static_cast<uint16_t>(c.port);
      ImapConnection imap(imapSettingsOf(document.account), nullptr, nullptr);
      EXPECT_EQ(test::thrownError([&] { imap.ensureLoggedIn(); }, &message), "Refusal");
    }
    // The hint has to name both the key and the value that fits the server, for example
    // "SmtpTls=implicit" for a plain client on the SMTPS port.
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
  }
}

struct TlsRefusal {
  const char* name;
  // Picks the certificate the fake server shows, and with it the reason why the check should fail.
  test::FakeServer::Identity identity;
  std::vector<std::string> script;
  bool smtp;
  const char* reason = "";  // a text the error's message holds
};

void PrintTo(const TlsRefusal& c, std::ostream* out) { *out << c.name; }

class TlsRefusals : public testing::TestWithParam<TlsRefusal> {};

// SMTPS and STLS check the certificate as STARTTLS and POP3S do; a server
// that takes STLS out gets nothing.
TEST_P(TlsRefusals, EndTheSessionBeforeAnyCredential) {
  const TlsRefusal& c = GetParam();
  // The expired certificate is trusted as such: only its age can fail it.
  test::EnvironmentGuard ca("SSL_CERT_FILE", c.identity == test::FakeServer::Identity::Expired
                                                 ? test::FakeServer::expiredCaFile()
                                                 : test::FakeServer::caFile());
  test::FakeServer server(c.script, {c.identity, 0, 10000});
  MailAccount settings;
  settings.UserName = settings.MailAddress = "user@example.test";
  // A token command that works, so a session that got as far as logging in would have something to
  // send. The failure cannot come from a missing token.
  settings.TokenCommand = "/bin/echo never-sent-token";
  std::string message;
  if (c.smtp) {
    settings.SMTPServer = "localhost";
    settings.SMTPPort = static_cast<uint16_t>(server.port());
    settings.SmtpTls = "implicit";
    settings.SmtpAuthMechanism = "xoauth2";
    SmtpConnection smtp(settings, nullptr, nullptr, "quillbox-test");
    EXPECT_EQ(test::thrownError([&] { smtp.ensureLoggedIn(); }, &message), "SSLError") << message;
  } else {
    settings.POP3Server = "localhost";
    settings.POP3Port = static_cast<uint16_t>(server.port());
    settings.Pop3Tls = "starttls";
    settings.Pop3AuthMechanism = "xoauth2";
    Pop3Connection pop3(settings, nullptr, nullptr);
    EXPECT_EQ(test::thrownError([&] { pop3.ensureLoggedIn(); }, &message), "SSLError") << message;
  }
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  // Called before the received lines are read. Its result is not compared, since a client that
  // breaks off during the handshake need not leave the script complete.
  server.finish();
  for (const std::string& line : server.received()) {
    // Both SMTP and POP3 start a token login with an AUTH command, so one search covers both
    // branches.
    EXPECT_EQ(line.find("AUTH"), std::string::npos) << line;
  }
}

// In the last row the certificate is in order, but the server rejects STLS. The client must end
// with SSLError there and not carry on in plain text.
INSTANTIATE_TEST_SUITE_P(
    Net, TlsRefusals,
    testing::Values(
        TlsRefusal{"SmtpsOtherHost", test::FakeServer::Identity::OtherHost, {"TLS"}, true},
        TlsRefusal{"SmtpsSelfSigned", test::FakeServer::Identity::Untrusted, {"TLS"}, true},
        TlsRefusal{"SmtpsExpired", test::FakeServer::Identity::Expired, {"TLS"}, true, "expired"},
        TlsRefusal{"StlsOtherHost",
                   test::FakeServer::Identity::OtherHost,
                   {"S: +OK ready", "C: STLS", "S: +OK go", "TLS"},
                   false},
        TlsRefusal{"StlsExpired",
                   test::FakeServer::Identity::Expired,
                   {"S: +OK ready", "C: STLS", "S: +OK go", "TLS"},
                   false,
                   "expired"},
        TlsRefusal{"StlsStripped",
                   test::FakeServer::Identity::Localhost,
                   {"S: +OK ready", "C: STLS", "S: -ERR no such command", "HOLD"},
                   false}),
    [](const auto& c) { return std::string(c.param.name); });

// What the harness's Dovecot does not show: a server without the mechanism
// (refused before anything is sent, never the password instead) and one
// without SASL-IR (the response after the server's "+", the error challenge
// answered, the token asked for once more).
TEST(ImapTokenLogin, AMechanismTheServerLacksIsRefusedAndOneWithoutSaslIrGetsItsContinuation) {
  ImapSettings settings;
  settings.server = "localhost";
  // Without TLS the script sees the login lines as they are sent, and no certificate is involved.
  settings.tls = ImapTls::None;
  settings.login = "bob";
  settings.password = "tanstaaf";
  settings.authMechanism = "xoauth2";
  int asked = 0;
  // Counts its calls and returns "token-1", then "token-2". `afterRefusal` must be false on the
  // first call and true on the second, which is how the source of the token learns that the last
  // one did not work.
  settings.token = [&](bool afterRefusal, const std::atomic<bool>*) {
    EXPECT_EQ(afterRefusal, asked > 0);
    return "token-" + std::to_string(++asked);
  };
  {
    // The server offers the PLAIN password login and another token mechanism, but not the one that
    // is set. Neither may be used in its place, although a password is available.
    test::FakeServer server(
        {"S: * OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=OAUTHBEARER] ready", "HOLD"});
    settings.port = static_cast<std::uint16_t>(server.port());
    ImapConnection session(settings, nullptr, nullptr);
    std::string message;
    EXPECT_EQ(test::thrownError([&] { session.ensureLoggedIn(); }, &message), "Refusal");
    EXPECT_NE(message.find("does not offer XOAUTH2 (it offers: OAUTHBEARER PLAIN)"),
              std::string::npos)
        << message;
    // The offer is checked before a token is requested, so the callback has not run and the count
    // is still 0 for the second half.
    EXPECT_EQ(asked, 0);
    server.finish();
    EXPECT_TRUE(server.received().empty());
  }
  // Builds the response lines that the script expects, for the same mechanism and user as in the
  // settings.
  const SaslTokenLogin login(SaslTokenLogin::Mechanism::XOAuth2, "bob", "localhost", 0);
  const std::string challenge = base64EncodeString(R"({"status":"401","scope":"mail"})");
  // `$` stands for the command's tag. Without SASL-IR the client sends the bare command, waits for
  // "+" and then sends the response. After the error challenge it must send an empty line, for the
  // server gives its tagged NO only then. The whole exchange is repeated with the second token.
  test::FakeServer server(
      {"S: * OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready", "C: $ AUTHENTICATE XOAUTH2", "S: + ",
       "C: " + login.initialResponse("token-1"), "S: + " + challenge,
       "C: ", "S: $ NO [AUTHENTICATIONFAILED] no", "C: $ AUTHENTICATE XOAUTH2", "S: + ",
       "C: " + login.initialResponse("token-2"), "S: $ OK [CAPABILITY IMAP4rev1 IDLE] welcome",
       "C: $ LOGOUT", "S: * BYE", "S: $ OK bye"});
  // The same settings with a new port, so the callback and its count carry on from the first half.
  settings.port = static_cast<std::uint16_t>(server.port());
  ImapConnection session(settings, nullptr, nullptr);
  EXPECT_TRUE(session.ensureLoggedIn());
  // IDLE appears in the tagged OK but not in the greeting, so the capabilities must have been
  // replaced at login.
  EXPECT_TRUE(session.hasCapability("IDLE"));
  EXPECT_TRUE(session.logout());
  EXPECT_EQ(server.finish(), "");
  // One request for each attempt: none while connecting and none after the successful login.
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace qb
