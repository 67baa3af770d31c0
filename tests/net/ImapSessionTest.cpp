// The IMAP session against the test run's Dovecot: logins over both TLS forms, the folder, append,
// listing, download, removal.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "net/Errors.h"
#include "net/ImapConnection.h"
#include "net/NetTestSupport.h"
#include "support/ImapAppend.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

// Drives ImapConnection against a live server and checks the results through a second session or
// through the mailbox the server itself reports. Each test creates its own user, builds settings
// for it here and opens sessions on them; the mails come from storedMail, go in through appendText
// or appendSpooled and are read back with list and fetchText. Where two sessions share one folder,
// one changes it and the other must notice. The TLS form also picks the port, so the two settings
// cannot disagree.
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
  // A CR goes in before each LF, so "a\nb" becomes "a\r\nb". Sizes and bodies are later compared
  // with this CR LF form.
  std::string mail;
  for (const char c : test::handMadeStoredFile(name, content, "Mon, 01 Jan 2001 00:00:00 +0000")) {
    if (c == '\n') mail += '\r';
    mail += c;
  }
  return mail;
}

using test::appendText;

std::string fetchText(ImapConnection& session, const std::string& id, bool* found = nullptr) {
  // The callback may run several times for one mail, so the pieces are joined in the order they
  // arrive. An id that is gone leaves body empty; found tells that apart from an empty mail.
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
  // list is the first call on the session, so it also has to connect, log in and provide the
  // folder. The TLS state and the mailbox name are read only after it.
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
        // The two pieces come to 5000 + (size - 5002) = size - 2 bytes. The fetches below still
        // expect the whole of second, so the append has to supply the closing CR LF.
        sink.write(second.substr(0, 5000));
        sink.write(second.substr(5000, second.size() - 5002));
        return true;
      },
      secondId));
  ASSERT_TRUE(secondId);
  // The folder is new, so its first mail gets UID 1.
  EXPECT_EQ(*firstId, ImapConnection::makeId(session.uidValidity(), 1));
  // Nothing went to INBOX, the POP3 mailbox.
  EXPECT_EQ(server.messageCount(user), 0u);

  // A second session sees what the first stored.
  ImapConnection other(settings, nullptr, nullptr);
  const auto entries = other.list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, *firstId);
  // The listed size counts the CR LF form that was sent.
  EXPECT_EQ(entries[0].size, first.size());
  EXPECT_TRUE(entries[0].headers.isStoredFile);
  EXPECT_EQ(entries[0].headers.filename, "a.txt");
  EXPECT_EQ(entries[1].headers.filename, "b.bin");
  EXPECT_EQ(fetchText(other, *secondId), second);

  other.remove({*firstId});
  EXPECT_EQ(other.list().size(), 1u);
  // Starts as true so that the check below proves fetchText set it to false.
  bool found = true;
  // This session was open before the other one removed the mail. It must report the mail as
  // missing and still be able to load the second one.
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
  // Only the CR is erased, so at then points to the LF and the search goes on from there. The
  // server's copy has LF line ends, which is what the comparison needs.
  for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
    lf.erase(at, 1);
  }
  EXPECT_EQ(messages[0], lf);
}

TEST(ImapSessionCache, AReListingAsksOnlyForWhatChangedAndAgreesWithAFullOne) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-cache");
  test::ScratchDir dir;
  ImapSettings settings = settingsFor(server, user, ImapTls::Implicit);
  settings.cacheFile = (dir.path() / "cache.imap").string();
  std::vector<std::string> ids;
  {
    // The block closes this session before another one starts from the same cache file.
    ImapConnection first(settings, nullptr, nullptr);
    for (const char* name : {"a", "b", "c"})
      ids.push_back(*appendText(first, storedMail(name, name)));
    EXPECT_EQ(first.list().size(), 3u);
    EXPECT_STREQ(first.lastListingKind(), "full");
    first.logout();
  }
  // Gives one text such as "id=a;id=b;", so a single comparison covers ids, file names and order.
  auto names = [](const std::vector<ImapConnection::Entry>& entries) {
    std::string text;
    for (const auto& entry : entries) text += entry.id + '=' + entry.headers.filename + ';';
    return text;
  };
  ImapSettings uncached = settings;
  // Without a cache file this session's listings are independent of the cache under test and serve
  // as the reference.
  uncached.cacheFile.clear();
  ImapConnection other(uncached, nullptr, nullptr);
  {
    ImapConnection again(settings, nullptr, nullptr);
    EXPECT_EQ(names(again.list()), names(other.list()));
    EXPECT_STREQ(again.lastListingKind(), "qresync");
  }
  // Another client removes one and stores one.
  other.remove({ids[1]});
  appendText(other, storedMail("d", "d"));
  ImapConnection later(settings, nullptr, nullptr);
  // Kept in a variable because it is compared with the cached listing and then searched for the
  // two changes.
  const std::string expected = names(other.list());
  EXPECT_EQ(names(later.list()), expected);
  EXPECT_STREQ(later.lastListingKind(), "qresync");
  // The "=" and ";" around the letter make it match a whole file name, not a letter inside an id.
  EXPECT_EQ(expected.find("=b;"), std::string::npos);
  EXPECT_NE(expected.find("=d;"), std::string::npos);
  // The same session again: what changed since its own listing.
  appendText(other, storedMail("e", "e"));
  EXPECT_EQ(names(later.list()), names(other.list()));
  // A new session starting from the cache file reports "qresync"; a session that lists again
  // reports "condstore".
  EXPECT_STREQ(later.lastListingKind(), "condstore");
}

TEST(ImapSessionIdle, AnotherClientsAppendAndRemovalEndTheWait) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-idle");
  const ImapSettings settings = settingsFor(server, user, ImapTls::Implicit);
  ImapConnection watcher(settings, nullptr, nullptr);
  ImapConnection other(settings, nullptr, nullptr);
  EXPECT_TRUE(watcher.list().empty());
  std::optional<std::string> id;
  // The append must come first: it sets the id that the second round removes.
  for (const bool append : {true, false}) {
    // The wait runs on its own thread, and this thread leaves watcher alone until the future is
    // ready, so the session is never used by both at once.
    auto woken =
        std::async(std::launch::async, [&] { return watcher.idle(std::chrono::seconds(30)); });
    // The change may come before or during the IDLE: both end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (append) {
      id = appendText(other, storedMail("new.txt", "x"));
    } else {
      other.remove({*id});
    }
    // 40 seconds is longer than the 30 of the idle call. A missed change therefore shows up as a
    // false result below, not as a future that is not ready.
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(40)), std::future_status::ready);
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(watcher.list().size(), append ? 1u : 0u);
  }
  // Without a change the wait ends by itself, and the session goes on.
  EXPECT_FALSE(watcher.idle(std::chrono::milliseconds(200)));
  EXPECT_TRUE(watcher.list().empty());
}

TEST(ImapSessionRefusals, WrongPasswordAndWrongHostCertificate) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap-refused");
  ImapSettings settings = settingsFor(server, user, ImapTls::StartTls);
  settings.password += "x";
  ImapConnection wrongPassword(settings, nullptr, nullptr);
  // The constructor stands outside thrownError, so the login and its error must come from
  // ensureLoggedIn.
  EXPECT_EQ(test::thrownError([&] { wrongPassword.ensureLoggedIn(); }), "LoginError");

  // Building the settings anew also restores the right password, so the certificate is the only
  // thing left to refuse.
  settings = settingsFor(server, user, ImapTls::Implicit);
  settings.server = server.wrongHostAddress();
  settings.port = static_cast<std::uint16_t>(server.imapsWrongHostPort());
  ImapConnection wrongHost(settings, nullptr, nullptr);
  EXPECT_EQ(test::thrownError([&] { wrongHost.ensureLoggedIn(); }), "SSLError");
}

}  // namespace
}  // namespace qb
