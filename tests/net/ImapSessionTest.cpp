// The IMAP session against the test run's Dovecot: logins over both TLS forms, the folder, append,
// listing, download, removal.
#include <gtest/gtest.h>

#include <string>

#include "net/Errors.h"
#include "net/ImapConnection.h"
#include "net/NetTestSupport.h"
#include "support/MailServer.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

ImapSettings settingsFor(const MailServer& server, const MailUser& user, ImapTls tls) {
  ImapSettings settings;
  settings.server = server.host();
  settings.port =
      static_cast<std::uint16_t>(tls == ImapTls::Implicit ? server.imapsPort() : server.imapPort());
  settings.tls = tls;
  settings.login = user.address;
  settings.password = user.password;
  return settings;
}

// The CR LF form of a hand-made stored-file mail.
std::string storedMail(const std::string& name, const std::string& content) {
  std::string mail;
  for (const char c : test::handMadeStoredFile(name, content, "Mon, 01 Jan 2001 00:00:00 +0000")) {
    if (c == '\n') mail += '\r';
    mail += c;
  }
  return mail;
}

std::optional<std::string> appendText(ImapConnection& session, const std::string& mail) {
  std::optional<std::string> id;
  EXPECT_TRUE(session.append(
      mail.size(),
      [&](MailSink& sink) {
        sink.write(mail);
        return true;
      },
      id));
  return id;
}

std::string fetchText(ImapConnection& session, const std::string& id, bool* found = nullptr) {
  std::string body;
  const bool got = session.fetchMessage(id, [&](std::string_view piece) {
    body += piece;
    return true;
  });
  if (found != nullptr) *found = got;
  return body;
}

class ImapSession : public testing::TestWithParam<ImapTls> {};

TEST_P(ImapSession, CreatesTheFolderAppendsListsFetchesAndRemoves) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-session");
  ImapSettings settings = settingsFor(server, user, GetParam());
  settings.folder = "Files/日本";
  ImapConnection session(settings, nullptr, nullptr);
  EXPECT_TRUE(session.list().empty());
  EXPECT_TRUE(session.sslUp());
  // Dovecot's maildir separator is "."; the name goes in modified UTF-7.
  EXPECT_EQ(session.mailboxName(), "\"Files.&ZeVnLA-\"");

  const std::string first = storedMail("a.txt", "first file\n");
  const std::string second = storedMail("b.bin", std::string(100000, 'x'));
  const std::optional<std::string> firstId = appendText(session, first);
  ASSERT_TRUE(firstId);
  std::optional<std::string> secondId;
  ASSERT_TRUE(session.appendSpooled(
      [&](MailSink& sink) {
        sink.write(second.substr(0, 5000));
        sink.write(second.substr(5000));
        return true;
      },
      secondId));
  ASSERT_TRUE(secondId);
  EXPECT_EQ(*firstId, ImapConnection::makeId(session.uidValidity(), 1));
  // Nothing went to INBOX, the POP3 mailbox.
  EXPECT_EQ(server.messageCount(user), 0u);

  // A second session sees what the first stored.
  ImapConnection other(settings, nullptr, nullptr);
  const auto entries = other.list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, *firstId);
  EXPECT_EQ(entries[0].size, first.size());
  EXPECT_TRUE(entries[0].headers.isStoredFile);
  EXPECT_EQ(entries[0].headers.filename, "a.txt");
  EXPECT_EQ(entries[1].headers.filename, "b.bin");
  EXPECT_EQ(fetchText(other, *secondId), second);

  other.remove({*firstId});
  EXPECT_EQ(other.list().size(), 1u);
  bool found = true;
  EXPECT_EQ(fetchText(session, *firstId, &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(fetchText(session, *secondId), second);
  other.logout();
  session.logout();
}

INSTANTIATE_TEST_SUITE_P(Tls, ImapSession, testing::Values(ImapTls::StartTls, ImapTls::Implicit),
                         [](const auto& c) {
                           return std::string(c.param == ImapTls::StartTls ? "StartTls"
                                                                           : "Implicit");
                         });

TEST(ImapSessionInbox, AMailAppendedToInboxIsThePop3MailboxsAsSent) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-inbox");
  ImapSettings settings = settingsFor(server, user, ImapTls::Implicit);
  settings.folder = "INBOX";
  ImapConnection session(settings, nullptr, nullptr);
  const std::string mail = storedMail("shared.txt", "both sides\n");
  ASSERT_TRUE(appendText(session, mail));
  const std::vector<std::string> messages = server.messages(user);
  ASSERT_EQ(messages.size(), 1u);
  std::string lf = mail;
  for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
    lf.erase(at, 1);
  }
  EXPECT_EQ(messages[0], lf);
}

TEST(ImapSessionRefusals, WrongPasswordAndWrongHostCertificate) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-refused");
  ImapSettings settings = settingsFor(server, user, ImapTls::StartTls);
  settings.password += "x";
  ImapConnection wrongPassword(settings, nullptr, nullptr);
  EXPECT_EQ(test::thrownError([&] { wrongPassword.ensureLoggedIn(); }), "LoginError");

  settings = settingsFor(server, user, ImapTls::Implicit);
  settings.server = server.wrongHostAddress();
  settings.port = static_cast<std::uint16_t>(server.imapsWrongHostPort());
  ImapConnection wrongHost(settings, nullptr, nullptr);
  EXPECT_EQ(test::thrownError([&] { wrongHost.ensureLoggedIn(); }), "SSLError");
}

}  // namespace
}  // namespace qb
