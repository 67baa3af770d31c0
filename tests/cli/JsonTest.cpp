// --json output of quillbox-cli: one document that python3 parses and that fits its schema.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "support/ChildProcess.h"
#include "support/MailServer.h"

namespace qb {
namespace {

class JsonTest : public FileCommandsTest {
 protected:
  // The output parses with json.tool and fits the schema of `kind`.
  void expectDocument(const std::string& kind, const std::string& out) {
    const std::filesystem::path path = out_ / (kind + ".json");
    test::writeFileBytes(path, out);
    const auto parsed =
        test::runChild({"python3", "-m", "json.tool", path.string()}, test::ChildOptions{});
    EXPECT_EQ(parsed.status, 0) << kind << ": " << parsed.err << out;
    const auto fitting = test::runChild(
        {"python3", std::string(QB_SOURCE_DIR) + "/tests/cli/check_json.py", kind, path.string()},
        test::ChildOptions{});
    EXPECT_EQ(fitting.status, 0) << kind << ": " << fitting.err << out;
  }
};

TEST_F(JsonTest, EveryListIsOneDocumentThatFitsItsSchema) {
  makeDocument({"FragmentUnit=1", "Fragmentation=true"});
  // A name with quotes, a file in parts and a stranger's mail with bytes
  // that are no UTF-8 and a control character in its subject.
  ASSERT_EQ(file({"upload", source("a \"quoted\" name.txt", "a")}).exitCode, 0);
  ASSERT_EQ(file({"upload", source("big.bin", test::randomBytes(1500 * 1024, 3))}).exitCode, 0);
  server_->injectRawMail(user_,
                         "From: x@example.test\r\nSubject: caf\xe9\x01\r\n"
                         "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n");
  ASSERT_TRUE(server_->waitForMessageCount(user_, 4));

  const auto files = file({"list", "--json"});
  ASSERT_EQ(files.exitCode, 0) << files.err;
  expectDocument("files", files.out);
  EXPECT_NE(files.out.find(R"("name":"a \"quoted\" name.txt")"), std::string::npos) << files.out;
  EXPECT_NE(files.out.find("\"set\":{\"id\""), std::string::npos) << files.out;
  const auto mails = file({"mails", "--json"});
  ASSERT_EQ(mails.exitCode, 0) << mails.err;
  expectDocument("mails", mails.out);
  EXPECT_NE(mails.out.find("2024-01-01T10:00:00Z"), std::string::npos) << mails.out;
  EXPECT_NE(mails.out.find("\\u0001"), std::string::npos) << mails.out;
  const auto pending = file({"pending", "--json"});
  ASSERT_EQ(pending.exitCode, 0) << pending.err;
  expectDocument("pending", pending.out);
  const auto shown = test::runCli({"folder", "show", doc_, "--json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  expectDocument("folder", shown.out);
  EXPECT_EQ(shown.out.find(user_.password), std::string::npos);
}

}  // namespace
}  // namespace qb
