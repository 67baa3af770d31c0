// Proves the test mail servers are what the network tests take them for:
// logins, capabilities, certificates and delivery.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/SslChannel.h"
#include "support/MailServer.h"

namespace qb {
namespace {

using test::MailServer;
using test::MailUser;

// A blocking line client; every read and write gives up after ten seconds.
class LineClient {
 public:
  LineClient(const std::string& address, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) {
      throw std::runtime_error("socket failed");
    }
    const timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      close(fd_);
      throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
    }
  }
  ~LineClient() {
    ssl_.reset();
    close(fd_);
  }
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  // Switches to TLS, trusting what OpenSSL trusts by default (SSL_CERT_FILE)
  // and checking the certificate against expectedHost. Returns the
  // verification result; X509_V_OK means the channel is up.
  long startTls(const std::string& expectedHost) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_default_verify_paths(ctx_.get());
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(param, expectedHost.c_str()) != 1) {
      SSL_set1_host(ssl_.get(), expectedHost.c_str());
      setServerName(ssl_.get(), expectedHost);
    }
    SSL_set_fd(ssl_.get(), fd_);
    const int connected = SSL_connect(ssl_.get());
    const long verified = SSL_get_verify_result(ssl_.get());
    ERR_clear_error();
    if (connected != 1 && verified == X509_V_OK) {
      return X509_V_ERR_UNSPECIFIED;
    }
    return verified;
  }

  void sendLine(const std::string& line) {
    const std::string data = line + "\r\n";
    const long sent = ssl_ ? SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()))
                           : write(fd_, data.data(), data.size());
    if (sent != static_cast<long>(data.size())) {
      throw std::runtime_error("cannot send " + line);
    }
  }

  std::string readLine() {
    for (;;) {
      const auto end = buffered_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 2);
        return line;
      }
      char chunk[4096];
      const long n =
          ssl_ ? SSL_read(ssl_.get(), chunk, sizeof chunk) : read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        throw std::runtime_error("connection closed or timed out after: " + buffered_);
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string command(const std::string& line) {
    sendLine(line);
    return readLine();
  }

  // An SMTP reply: its lines up to the one with a blank after the code.
  std::vector<std::string> smtpReply() {
    std::vector<std::string> lines;
    do {
      lines.push_back(readLine());
    } while (lines.back().size() > 3 && lines.back()[3] == '-');
    return lines;
  }

  // A POP3 multi-line answer after its status line, up to the lone ".".
  std::vector<std::string> pop3Lines() {
    std::vector<std::string> lines;
    for (std::string line = readLine(); line != "."; line = readLine()) {
      lines.push_back(line);
    }
    return lines;
  }

 private:
  struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  int fd_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buffered_;
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct Pop3LoginCase {
  const char* name;
  bool tls;
  bool apop;
};

class MailServerPop3Login : public ::testing::TestWithParam<Pop3LoginCase> {};

TEST_P(MailServerPop3Login, FreshUserLogsInAndWrongPasswordIsRefused) {
  QB_REQUIRE_MAIL_SERVER(server);
  const Pop3LoginCase& c = GetParam();
  const MailUser user = server.createUser(c.name);
  for (const bool rightPassword : {true, false}) {
    const std::string password = rightPassword ? user.password : user.password + "x";
    LineClient client(server.host(), c.tls ? server.pop3sPort() : server.pop3Port());
    if (c.tls) {
      ASSERT_EQ(client.startTls(server.host()), X509_V_OK);
    }
    const std::string greeting = client.readLine();
    ASSERT_TRUE(startsWith(greeting, "+OK")) << greeting;
    std::string answer;
    if (c.apop) {
      const auto open = greeting.find('<');
      const auto close = greeting.find('>', open);
      ASSERT_NE(close, std::string::npos) << "no APOP time stamp in " << greeting;
      const std::string stamp = greeting.substr(open, close - open + 1);
      answer = client.command("APOP " + user.address + " " + md5Hex(stamp + password));
    } else {
      ASSERT_TRUE(startsWith(client.command("USER " + user.address), "+OK"));
      answer = client.command("PASS " + password);
    }
    EXPECT_TRUE(startsWith(answer, rightPassword ? "+OK" : "-ERR")) << answer;
    if (rightPassword) {
      EXPECT_EQ(client.command("STAT"), "+OK 0 0");
      ASSERT_TRUE(startsWith(client.command("CAPA"), "+OK"));
      const std::vector<std::string> capabilities = client.pop3Lines();
      EXPECT_TRUE(contains(capabilities, "TOP"));
      EXPECT_TRUE(contains(capabilities, "UIDL"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, MailServerPop3Login,
                         ::testing::Values(Pop3LoginCase{"userpass", false, false},
                                           Pop3LoginCase{"apop", false, true},
                                           Pop3LoginCase{"pop3s", true, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(MailServerSmtp, OffersStartTlsAndAuthAndTheSecondPortNoStartTls) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("smtp");
  {
    LineClient client(server.host(), server.smtpPort());
    ASSERT_TRUE(startsWith(client.readLine(), "220"));
    client.sendLine("EHLO client.example.test");
    std::vector<std::string> ehlo = client.smtpReply();
    EXPECT_TRUE(contains(ehlo, "STARTTLS"));
    ASSERT_TRUE(startsWith(client.command("STARTTLS"), "220"));
    ASSERT_EQ(client.startTls(server.host()), X509_V_OK);
    client.sendLine("EHLO client.example.test");
    ehlo = client.smtpReply();
    for (const char* mechanism : {"CRAM-MD5", "LOGIN", "PLAIN"}) {
      EXPECT_TRUE(contains(ehlo, mechanism)) << mechanism;
    }
    const std::string credentials = std::string(1, '\0') + user.address + '\0' + user.password;
    EXPECT_TRUE(startsWith(client.command("AUTH PLAIN " + base64(credentials)), "235"));
  }
  LineClient plain(server.host(), server.smtpNoStartTlsPort());
  ASSERT_TRUE(startsWith(plain.readLine(), "220"));
  plain.sendLine("EHLO client.example.test");
  const std::vector<std::string> ehlo = plain.smtpReply();
  EXPECT_FALSE(contains(ehlo, "STARTTLS"));
  EXPECT_TRUE(contains(ehlo, "AUTH"));
}

// An IMAP reply: the untagged lines, then the tagged status line (last).
std::vector<std::string> imapReply(LineClient& client, const std::string& tag) {
  std::vector<std::string> lines;
  do {
    lines.push_back(client.readLine());
  } while (!startsWith(lines.back(), tag + " "));
  return lines;
}

TEST(MailServerImap, StartTlsAndImapsLogInAndShareTheMaildirWithPop3) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("imap");
  for (const bool implicitTls : {false, true}) {
    LineClient client(server.host(), implicitTls ? server.imapsPort() : server.imapPort());
    if (implicitTls) {
      ASSERT_EQ(client.startTls(server.host()), X509_V_OK);
    }
    ASSERT_TRUE(startsWith(client.readLine(), "* OK"));
    if (!implicitTls) {
      client.sendLine("a CAPABILITY");
      EXPECT_TRUE(contains(imapReply(client, "a"), " STARTTLS"));
      client.sendLine("b STARTTLS");
      ASSERT_TRUE(startsWith(imapReply(client, "b").back(), "b OK"));
      ASSERT_EQ(client.startTls(server.host()), X509_V_OK);
    }
    client.sendLine("c LOGIN " + user.address + " " + user.password);
    ASSERT_TRUE(startsWith(imapReply(client, "c").back(), "c OK"));
    client.sendLine("d CAPABILITY");
    const std::vector<std::string> capabilities = imapReply(client, "d");
    for (const char* name :
         {" UIDPLUS", " CONDSTORE", " QRESYNC", " IDLE", " LITERAL+", " SPECIAL-USE", " MOVE"}) {
      EXPECT_TRUE(contains(capabilities, name)) << name;
    }
    client.sendLine("e LIST \"\" \"\"");
    EXPECT_TRUE(contains(imapReply(client, "e"), "* LIST (\\Noselect) \".\" \"\""));
    client.sendLine("f LOGOUT");
    imapReply(client, "f");
  }
  // A mail appended to INBOX is the POP3 mailbox's.
  LineClient imap(server.host(), server.imapsPort());
  ASSERT_EQ(imap.startTls(server.host()), X509_V_OK);
  imap.readLine();
  imap.sendLine("a LOGIN " + user.address + " " + user.password);
  ASSERT_TRUE(startsWith(imapReply(imap, "a").back(), "a OK"));
  imap.sendLine("b APPEND INBOX {19+}");
  imap.sendLine("Subject: appended\r\n");
  EXPECT_TRUE(contains(imapReply(imap, "b"), "[APPENDUID "));
  EXPECT_EQ(server.messageCount(user), 1u);
}

TEST(MailServerDelivery, SentAndInjectedMailsReachTheBoxAndEmptyingClearsIt) {
  QB_REQUIRE_MAIL_SERVER(server);
  const MailUser user = server.createUser("delivery");
  test::PlainMail mail;
  mail.subject = "日本語の件名";
  const std::string messageId = server.sendPlainMail(user, mail);
  ASSERT_TRUE(server.waitForMessageCount(user, 1));
  server.injectRawMail(user, "Subject: injected\nMessage-ID: <raw@example.test>\n\nbody\n");

  const std::vector<std::string> messages = server.messages(user);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("Message-ID: " + messageId), std::string::npos);
  EXPECT_NE(messages[0].find("Subject: =?ISO-2022-JP?B?"), std::string::npos);
  EXPECT_NE(messages[1].find("Subject: injected"), std::string::npos);

  LineClient client(server.host(), server.pop3Port());
  client.readLine();
  client.command("USER " + user.address);
  ASSERT_TRUE(startsWith(client.command("PASS " + user.password), "+OK"));
  EXPECT_TRUE(startsWith(client.command("STAT"), "+OK 2 "));
  ASSERT_TRUE(startsWith(client.command("TOP 2 0"), "+OK"));
  EXPECT_TRUE(contains(client.pop3Lines(), "Message-ID: <raw@example.test>"));
  client.command("QUIT");

  server.emptyMailbox(user);
  EXPECT_EQ(server.messageCount(user), 0u);
}

TEST(MailServerCertificates, WrongHostCertificateFailsOnlyTheHostNameCheck) {
  QB_REQUIRE_MAIL_SERVER(server);
  {
    LineClient client(server.wrongHostAddress(), server.pop3sWrongHostPort());
    EXPECT_EQ(client.startTls("localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
  }
  LineClient client(server.wrongHostAddress(), server.pop3sWrongHostPort());
  ASSERT_EQ(client.startTls(server.wrongHostName()), X509_V_OK);
  EXPECT_TRUE(startsWith(client.readLine(), "+OK"));
  LineClient imaps(server.wrongHostAddress(), server.imapsWrongHostPort());
  EXPECT_EQ(imaps.startTls("localhost"), X509_V_ERR_HOSTNAME_MISMATCH);
}

}  // namespace
}  // namespace qb
