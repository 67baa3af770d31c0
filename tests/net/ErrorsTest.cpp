#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "core/Language.h"
#include "net/Errors.h"

namespace qb {
namespace {

struct MessageCase {
  const char* name;
  std::function<ErrorException()> make;
  const char* english;
  const char* japanese;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class ErrorMessages : public testing::TestWithParam<MessageCase> {
 protected:
  void TearDown() override { uiEnglish = true; }
};

TEST_P(ErrorMessages, AreComposedInTheLanguageOfTheMoment) {
  const MessageCase& c = GetParam();
  uiEnglish = true;
  EXPECT_EQ(c.make().message, c.english);
  uiEnglish = false;
  EXPECT_EQ(c.make().message, c.japanese);
}

// Only the message is compared; slicing to the base keeps it.
const MessageCase messageCases[] = {
    {"Undefined", [] { return ErrorException(); }, "Undefined Error", "Undefined Error"},
    {"Timeout", [] { return SocketTimeout(); }, "Socket operation time out",
     "ソケット操作がタイムアウトしました"},
    {"ProtocolWithLine", [] { return ProtocolError("-ERR no\r\n"); },
     "Protocol Error : -ERR no\r\n", "プロトコルエラー : -ERR no\r\n"},
    {"ProtocolEmptyLine", [] { return ProtocolError(""); }, "Protocol Error", "プロトコルエラー"},
    {"InvalidWithout", [] { return InvalidFormat(); }, "Invalid Format", "不正な応答形式"},
    {"InvalidEmpty", [] { return InvalidFormat(""); }, "Invalid Format", "不正な応答形式"},
    {"InvalidWith", [] { return InvalidFormat("250"); }, "Invalid Format : 250",
     "不正な応答形式 : 250"},
    {"System", [] { return SystemError(); }, "System Error", "システムエラー"},
    {"SocketWithout", [] { return SocketError(); }, "Socket Error", "ソケットエラー"},
    {"SocketWith", [] { return SocketError("select() error"); }, "Socket Error : select() error",
     "ソケットエラー : select() error"},
    {"SslWith", [] { return SSLError("bad"); }, "SSL Error : bad", "SSL エラー : bad"},
    {"SslWithout", [] { return SSLError(); }, "SSL Error", "SSL エラー"},
    {"Resolve", [] { return NameResolveError("mail.example"); },
     "Cannot resolve hostname mail.example", "mail.example のホスト名が解決できません"},
    {"Connect", [] { return RealConnectError("10.0.0.1"); }, "Failed to connect to 10.0.0.1",
     "10.0.0.1 に接続できません"},
    {"Closed", [] { return ConnectionClosed(); }, "Connection is closed by server",
     "接続がサーバーから切断されました"},
};

INSTANTIATE_TEST_SUITE_P(Net, ErrorMessages, testing::ValuesIn(messageCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Errors, LoginErrorKeepsTheServersLineBehindItsPrefix) {
  const ProtocolError cause("-ERR [AUTH] Authentication failed.\r\n");
  const LoginError error(cause);
  EXPECT_EQ(error.message, "Log in Error : -ERR [AUTH] Authentication failed.\r\n");
  EXPECT_EQ(error.response, cause.response);
  EXPECT_STREQ(error.what(), error.message.c_str());
}

TEST(Errors, LongHostNamesAreCutTo4095Bytes) {
  const std::string host(5000, 'h');
  EXPECT_EQ(NameResolveError(host).message.size(), 4095u);
  EXPECT_EQ(RealConnectError(host).message.size(), 4095u);
}

TEST(Errors, FamilyAndTheUnrelatedQuitSignal) {
  static_assert(std::is_base_of_v<SocketError, SSLError>);
  static_assert(std::is_base_of_v<ProtocolError, LoginError>);
  static_assert(std::is_base_of_v<ConnectError, NameResolveError>);
  static_assert(std::is_base_of_v<ConnectError, RealConnectError>);
  static_assert(std::is_base_of_v<std::exception, ErrorException>);
  static_assert(!std::is_base_of_v<ErrorException, TimeToQuit>);
  static_assert(!std::is_polymorphic_v<TimeToQuit>);

  // A job's handler for the family lets TimeToQuit through.
  auto job = [] {
    try {
      throw TimeToQuit();
    } catch (const ErrorException&) {
      return false;
    }
  };
  EXPECT_THROW(job(), TimeToQuit);

  try {
    throw SSLError("x");
  } catch (const ErrorException& error) {
    EXPECT_STREQ(error.className(), "SSLError");
  }
}

}  // namespace
}  // namespace qb
