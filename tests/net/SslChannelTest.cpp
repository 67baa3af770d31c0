/*
 * Checks TLS on top of a TestConnection: the handshake, the verification of the server's
 * certificate, and the reading and sending of data through the channel. A test first connects,
 * then calls establishSsl() with the host name the certificate must match, and afterwards uses the
 * same line and send calls as on a plain connection. A failed handshake throws SSLError and closes
 * the connection, whereas a call without a connection just returns false.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/SslChannel.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"

namespace qb {
namespace {

using test::FakeServer;
using test::TestConnection;

class SslChannelTest : public testing::Test {
 protected:
  // Makes OpenSSL trust the fake server's CA for the length of each test, so that a refusal comes
  // from the fault the test sets up.
  test::EnvironmentGuard trust_{"SSL_CERT_FILE", FakeServer::caFile()};
};

struct VersionCase {
  const char* name;
  // The highest TLS version the server offers; 0 sets no limit of its own.
  int maxVersion;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

// Takes WithParamInterface and not TestWithParam, because the fixture already derives from
// testing::Test and a second copy of that base would be ambiguous.
class SslVersions : public SslChannelTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(SslVersions, LinesTravelBothWaysThroughTheChannel) {
  std::string many;
  // Each line has 1003 to 1005 bytes, about 200 KB in all, which is far more than fits into one
  // TLS record.
  for (int i = 0; i < 200; ++i) many += std::to_string(i) + std::string(1000, 'p') + "\r\n";
  FakeServer server({"TLS", "S: +OK ready", "C: CAPA", "S> " + many, "C: QUIT", "S: +OK bye"},
                    {.maxTlsVersion = GetParam().maxVersion});
  TestConnection connection;
  connection.connectHost("localhost", server.port());
  ASSERT_TRUE(connection.establishSsl("localhost"));
  EXPECT_TRUE(connection.establishSsl("localhost"));  // up already: no second handshake
  EXPECT_EQ(connection.line(), "+OK ready\r\n");
  connection.sendCommand("CAPA");
  // Lines of about 1 KiB read with a small buffer: the plaintext area fills
  // up behind them and must never overflow.
  for (int i = 0; i < 200; ++i) {
    // 512 bytes cannot hold a line, so the first call returns a fragment and the second, with room
    // for 1024, the remaining half with its line end.
    std::string line = connection.line(nullptr, 512);
    line += connection.line(nullptr, 1024);
    ASSERT_EQ(line, std::to_string(i) + std::string(1000, 'p') + "\r\n");
  }
  connection.sendCommand("QUIT");
  EXPECT_EQ(connection.line(), "+OK bye\r\n");
  EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Net, SslVersions,
                         testing::Values(VersionCase{"Default", 0},
                                         VersionCase{"Tls12", TLS1_2_VERSION}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct RefusalCase {
  const char* name;
  FakeServer::Identity identity;
  // Used both to connect and as the name to verify, so the certificate is judged by the host the
  // user asked for.
  const char* target;
  const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SslRefusals : public SslChannelTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SslRefusals, EndTheConnectionWithTheReason) {
  const RefusalCase& c = GetParam();
  FakeServer server({"TLS", "S: +OK ready", "C* "}, {.identity = c.identity});
  TestConnection connection;
  connection.connectHost(c.target, server.port());
  try {
    connection.establishSsl(c.target);
    FAIL() << "the handshake succeeded";
  } catch (const SSLError& error) {
    EXPECT_NE(error.message.find(c.reason), std::string::npos) << error.message;
    // The library that failed is the one in use here.
    EXPECT_NE(error.message.find("SSL (OpenSSL)"), std::string::npos) << error.message;
  }
  EXPECT_FALSE(connection.isOpen());
  // After a failed handshake a password must not go out over the bare socket. The send throws, and
  // the empty received() below confirms that nothing reached the server.
  EXPECT_THROW(connection.sendCommand("PASS", "secret"), ConnectionClosed);
  // The script stops at its TLS step, so here a complaint from finish() is the expected result.
  EXPECT_NE(server.finish(), "");
  EXPECT_TRUE(server.received().empty());
}

// The same certificate fails for a name and for an address with different reasons, because OpenSSL
// checks the two separately.
INSTANTIATE_TEST_SUITE_P(
    Net, SslRefusals,
    testing::Values(RefusalCase{"OtherHostName", FakeServer::Identity::OtherHost, "localhost",
                                "hostname mismatch"},
                    RefusalCase{"OtherAddress", FakeServer::Identity::OtherHost, "127.0.0.1",
                                "IP address mismatch"},
                    RefusalCase{"UnknownCa", FakeServer::Identity::Untrusted, "localhost",
                                "self-signed"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SslChannelTest, NotTlsAtAllIsRefused) {
  // HOLD keeps the connection open, so the error has to come from the bytes that are not TLS and
  // not from a closed socket.
  FakeServer server({"S: +OK this is no TLS server", "HOLD"});
  TestConnection connection;
  connection.connectHost("localhost", server.port());
  EXPECT_THROW(connection.establishSsl("localhost"), SSLError);
  EXPECT_FALSE(connection.isOpen());
  EXPECT_EQ(server.finish(), "");
}

TEST_F(SslChannelTest, PlainBytesBeforeTheHandshakeAreDiscarded) {
  // Both lines go out in one step, so the second can already be in the client's buffer when the
  // handshake starts. If it were kept, the read after the handshake would return it as though it
  // had come through TLS.
  FakeServer server({"S> 220 go ahead\r\n250 injected before TLS\r\n", "TLS", "S: 250 secure"});
  TestConnection connection;
  connection.connectHost("localhost", server.port());
  EXPECT_EQ(connection.line(), "220 go ahead\r\n");
  ASSERT_TRUE(connection.establishSsl("localhost"));
  EXPECT_EQ(connection.line(), "250 secure\r\n");
  EXPECT_EQ(server.finish(), "");
}

TEST_F(SslChannelTest, PlaintextGoesOutInRecordsOfAtMostTheMaximumSize) {
  const struct {
    int count;
    size_t records;
  } cases[] = {{1, 1}, {16384, 1}, {16385, 2}, {50000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Up to TLS 1.2 a record's outer type tells data from handshake messages; TLS 1.3 hides that
    // type.
    FakeServer server({"TLS", "R: " + std::to_string(c.count), "S: +OK"},
                      {.maxTlsVersion = TLS1_2_VERSION});
    TestConnection connection;
    connection.connectHost("localhost", server.port());
    ASSERT_TRUE(connection.establishSsl("localhost"));
    const std::string data(static_cast<size_t>(c.count), 'd');
    EXPECT_EQ(connection.sendData(data.data(), c.count), c.count);
    // The server answers after it has read the full count, so the records are complete when they
    // are counted.
    EXPECT_EQ(connection.line(), "+OK\r\n");
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(server.clientRecordSizes().size(), c.records);
    EXPECT_EQ(server.received(), std::vector<std::string>{data});
  }
}

TEST_F(SslChannelTest, ServerThatClosesTheChannel) {
  FakeServer server({"TLS", "S: +OK", "CLOSE"});
  TestConnection connection;
  connection.connectHost("localhost", server.port());
  ASSERT_TRUE(connection.establishSsl("localhost"));
  EXPECT_EQ(connection.line(), "+OK\r\n");
  // A channel closed by the server is reported as on a plain connection, with ConnectionClosed and
  // not SSLError.
  EXPECT_THROW(connection.line(), ConnectionClosed);
  EXPECT_FALSE(connection.isOpen());
  EXPECT_EQ(server.finish(), "");
}

TEST_F(SslChannelTest, NoConnectionNoChannel) {
  test::CapturingLog log;
  TestConnection connection;
  EXPECT_FALSE(connection.establishSsl("localhost"));
  EXPECT_NE(log.fileText().find("Need to connect to target host before establishing SSL"),
            std::string::npos);
}

}  // namespace
}  // namespace qb
