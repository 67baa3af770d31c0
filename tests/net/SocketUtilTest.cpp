/*
 * Exercises the socket layer under the mail protocols: cutting the byte stream into lines, time
 * limits, connecting, and sending commands without leaking or splitting them. A TestConnection
 * talks over loopback to a FakeServer that plays a script. The server is created first because its
 * port is needed to connect; the client closes before finish() where the script holds the line,
 * and finish() then tells whether the script ran as written. Tests that wait for a time limit
 * shorten the process-wide tick from timing(), under a TimingGuard declared before the change.
 */
#include <gtest/gtest.h>

#include <thread>

#include "net/Errors.h"
#include "net/NetTestSupport.h"
#include "net/SocketUtil.h"
#include "support/CapturingLog.h"
#include "support/FakeServer.h"

namespace qb {
namespace {

using test::FakeServer;
using test::TestConnection;

struct LinePiece {
  std::string text;
  // True when the piece ends with its line feed, false when it was cut at the size limit and more
  // of the line follows.
  bool whole;
};

struct ReadLineCase {
  const char* name;
  std::vector<std::string> sent;  // server steps
  std::vector<LinePiece> expected;
};

void PrintTo(const ReadLineCase& c, std::ostream* out) { *out << c.name; }

class ReadLine : public testing::TestWithParam<ReadLineCase> {};

// After the expected pieces one more read has to time out, which proves that no bytes were left
// over or handed out twice.
TEST_P(ReadLine, HandsOutWholeLinesOrFragmentsOfTheCallersSize) {
  const ReadLineCase& c = GetParam();
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(20);
  std::vector<std::string> script = c.sent;
  // Keeps the connection open after the last bytes. If the server closed instead, the final read
  // would end in ConnectionClosed and not in the expected SocketTimeout.
  script.push_back("HOLD");
  FakeServer server(script);
  // A short budget: a needless second receive would end in SocketTimeout.
  TestConnection connection(10);
  connection.connectHost("127.0.0.1", server.port());
  for (const LinePiece& piece : c.expected) {
    // Set to false for every piece, so that a whole line has to raise it itself and cannot inherit
    // the value of the piece before.
    bool whole = false;
    EXPECT_EQ(connection.line(&whole), piece.text);
    EXPECT_EQ(whole, piece.whole);
  }
  EXPECT_THROW(connection.line(), SocketTimeout);
  connection.close();
  EXPECT_EQ(server.finish(), "");
}

// 5000 bytes with the line end, handed out as 4095 and then 905.
const std::string longLine = std::string(4998, 'a') + "\r\n";
// 4093 + 2 = 4095 bytes, the longest line that still comes in one piece.
const std::string exactLine = std::string(4093, 'b') + "\r\n";
// 4096 bytes: the first piece takes the 4094 letters and the CR, which leaves a lone line feed as
// the second piece, and that one counts as whole.
const std::string oneOver = std::string(4094, 'c') + "\r\n";

// A line ends at its line feed, with or without a CR before it. Two lines in one segment need the
// second kept for the next call, and the last row checks that the rest of a long line stops before
// the short one behind it.
const ReadLineCase readLineCases[] = {
    {"TwoLinesInOneSegment", {"S> +OK a\r\n+OK b\r\n"}, {{"+OK a\r\n", true}, {"+OK b\r\n", true}}},
    {"LineSplitOverSegments", {"S> +OK hel", "S> lo\r\n"}, {{"+OK hello\r\n", true}}},
    {"BareLineFeed", {"S> +OK\n"}, {{"+OK\n", true}}},
    {"LineOf5000Bytes",
     {"S> " + longLine},
     {{longLine.substr(0, 4095), false}, {longLine.substr(4095), true}}},
    {"LineThatJustFits", {"S> " + exactLine}, {{exactLine, true}}},
    {"LineOneByteOver", {"S> " + oneOver}, {{oneOver.substr(0, 4095), false}, {"\n", true}}},
    {"LongLineThenShort",
     {"S> " + longLine + "+OK\r\n"},
     {{longLine.substr(0, 4095), false}, {longLine.substr(4095), true}, {"+OK\r\n", true}}},
};

INSTANTIATE_TEST_SUITE_P(Net, ReadLine, testing::ValuesIn(readLineCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ReadLine, ManyLinesThroughTheWholeBuffer) {
  // More than the 64 KiB buffer holds, so the unread bytes move to its front.
  std::string text;
  // Each line has 47 to 50 bytes, depending on the digits of `i`; the 3000 together make 148890,
  // more than two fills of a 65536-byte buffer.
  for (int i = 0; i < 3000; ++i) text += "+OK " + std::to_string(i) + std::string(40, 'x') + "\r\n";
  FakeServer server({"S> " + text, "HOLD"});
  TestConnection connection;
  connection.connectHost("127.0.0.1", server.port());
  for (int i = 0; i < 3000; ++i) {
    // ASSERT and not EXPECT: once one line is off, the following ones would fail as well and bury
    // the first error.
    ASSERT_EQ(connection.line(), "+OK " + std::to_string(i) + std::string(40, 'x') + "\r\n");
  }
  connection.close();
  EXPECT_EQ(server.finish(), "");
}

TEST(SocketUtil, PeerThatClosesEndsTheConnection) {
  FakeServer server({"S: +OK", "CLOSE"});
  TestConnection connection;
  connection.connectHost("localhost", server.port());
  // Logged in first, so that the false from isLoggedIn() below is an effect of the close and not
  // the starting state.
  ASSERT_TRUE(connection.ensureLoggedIn());
  EXPECT_EQ(connection.line(), "+OK\r\n");
  EXPECT_THROW(connection.line(), ConnectionClosed);
  EXPECT_FALSE(connection.isOpen());
  EXPECT_FALSE(connection.isLoggedIn());
  EXPECT_EQ(server.finish(), "");
}

TEST(SocketUtil, SilentServerRunsOutTheBudget) {
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(10);
  FakeServer server({"HOLD"});
  TestConnection connection(5);
  connection.connectHost("127.0.0.1", server.port());
  char buffer[16];
  try {
    connection.receive(buffer, sizeof buffer);
    // Reached only if receive() returns normally. The try block stands in for EXPECT_THROW because
    // the exception's text is checked too.
    ADD_FAILURE() << "no timeout";
  } catch (const SocketTimeout& timeout) {
    // The user learns which server kept silent.
    EXPECT_NE(std::string(timeout.what()).find("127.0.0.1:" + std::to_string(server.port())),
              std::string::npos)
        << timeout.what();
  }
  connection.close();
  EXPECT_EQ(server.finish(), "");
}

TEST(SocketUtil, QuitFlagEndsAWaitWithTimeToQuit) {
  test::TimingGuard guard;
  timing().tick = std::chrono::milliseconds(100);
  std::atomic<bool> quit{false};
  FakeServer server({"HOLD"});
  // A budget far beyond the test's time-out: only the flag can end the wait.
  TestConnection connection(100000, &quit);
  connection.connectHost("127.0.0.1", server.port());
  // Sets the flag after 50 ms, half a tick, so that receive() is normally already waiting when it
  // changes.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    quit = true;
  });
  char buffer[16];
  EXPECT_THROW(connection.receive(buffer, sizeof buffer), TimeToQuit);
  // Destroying a thread that can still be joined ends the program, and the thread writes to
  // `quit`, a local of this test.
  stopper.join();
  connection.close();
  EXPECT_EQ(server.finish(), "");
}

struct AddressCase {
  const char* host;
  // A literal address is logged as it is, a name with the address it resolved to. The trailing
  // blank in the "localhost" row is part of the text, so two blanks stand before "on port".
  const char* addressText;
};

void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.host; }

class ConnectHost : public testing::TestWithParam<AddressCase> {};

TEST_P(ConnectHost, NamesTheAddressItConnectsTo) {
  test::CapturingLog log;
  FakeServer server({"S: +OK"});
  TestConnection connection;
  connection.connectHost(GetParam().host, server.port());
  EXPECT_EQ(connection.line(), "+OK\r\n");
  connection.close();
  EXPECT_NE(log.fileText().find(std::string("Connecting to ") + GetParam().addressText +
                                " on port " + std::to_string(server.port())),
            std::string::npos)
      << log.fileText();
  EXPECT_EQ(server.finish(), "");
}

INSTANTIATE_TEST_SUITE_P(Net, ConnectHost,
                         testing::Values(AddressCase{"127.0.0.1", "127.0.0.1"},
                                         AddressCase{"localhost", "localhost ( 127.0.0.1 ) "}));

TEST(SocketUtil, RefusedConnectionAndUnknownHost) {
  TestConnection connection(5);
  const int port = test::closedLoopbackPort();
  try {
    connection.connectHost("127.0.0.1", port);
    // FAIL leaves the test at once, so the host name check below is skipped if this connect
    // succeeds.
    FAIL() << "connected to a closed port";
  } catch (const RealConnectError& error) {
    EXPECT_EQ(error.message, "127.0.0.1:" + std::to_string(port) + ": Connection refused");
  }
  // A label longer than 63 bytes cannot be asked for, so no resolver waits.
  const std::string badHost = std::string(70, 'x') + ".invalid";
  EXPECT_THROW(connection.connectHost(badHost, 25), NameResolveError);
}

// The connection was never opened. A zero length has to return 0 before the socket is used, or the
// missing socket would turn it into an error.
TEST(SocketUtil, NothingToSendTouchesNoSocket) {
  TestConnection connection;
  EXPECT_EQ(connection.sendRaw("x", 0), 0);
  EXPECT_EQ(connection.sendData("x", 0), 0);
}

TEST(SocketUtil, SecretsNeverReachTheTrace) {
  test::CapturingLog log;
  FakeServer server({"C: USER bob", "C: PASS s3cret!", "C: czNjcmV0IQ==", "S: +OK"});
  TestConnection connection;
  connection.connectHost("127.0.0.1", server.port());
  connection.sendCommand("USER", "bob");
  // The third argument is what the log shows in place of the secret, while the server still
  // receives the real text.
  connection.sendSecretCommand("PASS", "s3cret!", "{password}");
  connection.sendCredentialLine("czNjcmV0IQ==");
  // Reading the answer makes sure that the server has taken all three lines before the log is
  // examined.
  EXPECT_EQ(connection.line(), "+OK\r\n");
  EXPECT_EQ(server.finish(), "");
  const std::string text = log.fileText();
  EXPECT_NE(text.find("Command : USER bob\n"), std::string::npos);
  EXPECT_NE(text.find("Command : PASS {password}\n"), std::string::npos);
  // Searches for the start of the secret, so that a shortened copy in the log is found as well.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("czNjcmV0"), std::string::npos);
}

TEST(SocketUtil, UnsafeCommandLinesAreRefusedNotSent) {
  FakeServer server({"HOLD"});
  TestConnection connection;
  connection.connectHost("127.0.0.1", server.port());
  // Cut to 1023 bytes it would be another command.
  EXPECT_THROW(connection.sendCommand("USER", std::string(1100, 'u').c_str()), SocketError);
  // A line break in a setting would smuggle in a command of its own.
  EXPECT_THROW(connection.sendCommand("MAIL", "FROM:<a@b>\r\nRCPT TO:<x@y>"), SocketError);
  // A bare line feed is enough for a refusal; it need not be a full CR LF.
  EXPECT_THROW(connection.sendSecretCommand("PASS", "pw\nDELE 1", "{password}"), SocketError);
  connection.close();
  EXPECT_EQ(server.finish(), "");
  // Shows that the refused lines were not sent even in part: the check comes before the first byte
  // goes out.
  EXPECT_TRUE(server.received().empty());
}

TEST(SocketUtil, LocalHostName) { EXPECT_FALSE(SocketUtil::lookUpHostName().empty()); }

}  // namespace
}  // namespace qb
