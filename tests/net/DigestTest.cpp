#include <gtest/gtest.h>

#include <string>

#include "mail/Converter.h"
#include "net/Digest.h"

namespace qb {
namespace {

using namespace std::string_literals;

struct Md5Case {
  std::string text;
  const char* digest;
};
// RFC 1321, appendix A.5.
const Md5Case rfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321SuiteInOneUpdateAndSplitAtEveryBoundary) {
  for (const auto& c : rfc1321) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digestHex(computeMd5(c.text)), c.digest);
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      Md5 md5;
      md5.update(c.text.substr(0, cut));
      md5.update(c.text.substr(cut));
      ASSERT_EQ(digestHex(md5.finish()), c.digest) << "cut " << cut;
    }
  }
}

struct HmacCase {
  std::string key;
  std::string text;
  const char* digest;
};
// RFC 2202, section 2 (the test cases of RFC 2104 and more).
const HmacCase rfc2202[] = {
    {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
    {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
     "\x17\x18\x19",
     std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
    {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {std::string(80, '\xaa'),
     "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
};

TEST(HmacMd5, Rfc2202Cases) {
  for (const auto& c : rfc2202) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digestHex(hmacMd5(c.text, c.key)), c.digest);
  }
}

struct ApopCase {
  const char* name;
  std::string timeStamp, password, user;
  std::string argument;
};
const ApopCase apopCases[] = {
    // RFC 1939, section 7.
    {"RFC 1939 example", "<1896.697170952@dbc.mtview.ca.us>", "tanstaaf", "mrose",
     "mrose c4c9334bac560ecc979e58001b3e22fb"},
    {"empty password: the digest of the time stamp alone", "<1896.697170952@dbc.mtview.ca.us>", "",
     "mrose", "mrose 6d7379174f7df9fb329480e5c47c1f1a"},
    {"user name with a blank is sent unchanged", "<1896.697170952@dbc.mtview.ca.us>", "tanstaaf",
     "m rose", "m rose c4c9334bac560ecc979e58001b3e22fb"},
};

TEST(Apop, ArgumentIsUserBlankAndLowerCaseHex) {
  for (const auto& c : apopCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apopDigest(c.timeStamp, c.password, c.user), c.argument);
  }
}

TEST(CramMd5, Rfc2195Example) {
  // The server's 334 line carries the challenge in base64; the digest is
  // taken over the decoded bytes.
  std::string challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  base64DecodeInPlace(challenge);
  ASSERT_EQ(challenge, "<1896.697170952@postoffice.reston.mci.net>");
  const std::string response = cramResponse(challenge, "tim", "tanstaaftanstaaf");
  EXPECT_EQ(response, "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(base64EncodeString(response), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(Plain, UserNulUserNulPassword) {
  const struct {
    std::string user, password, credentials, base64;
  } cases[] = {
      {"tim", "tanstaaf", "tim\0tim\0tanstaaf"s, "dGltAHRpbQB0YW5zdGFhZg=="},
      {"", "", "\0\0"s, "AAA="},
      {"u\xe3\x81\x82", "p w", "u\xe3\x81\x82\0u\xe3\x81\x82\0p w"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    const std::string credentials = plainCredentials(c.user, c.password);
    EXPECT_EQ(credentials, c.credentials);
    EXPECT_EQ(credentials.size(), 2 * c.user.size() + c.password.size() + 2);
    if (!c.base64.empty()) {
      EXPECT_EQ(base64EncodeString(credentials), c.base64);
    }
  }
}

}  // namespace
}  // namespace qb
