// Several stored files with one name, as quillbox-cli meets them on the real servers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"
#include "support/MailServer.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::handMadeStoredFile;
using test::readFileBytes;

// The UIDLs of `file list --tsv` by name, in listing order.
std::map<std::string, std::vector<std::string>> uidlsByName(const std::string& listing) {
  std::map<std::string, std::vector<std::string>> uidls;
  for (const auto& row : tsvRows(listing)) {
    if (row.size() >= 6) {
      uidls[row[0]].push_back(row[5]);
    }
  }
  return uidls;
}

class StoredNames : public FileCommandsTest {
 protected:
  // Puts the mail into the mailbox and lists, so that the server numbers the
  // mails in the order they were put there.
  void store(const std::string& mail, std::size_t count) {
    server_->injectRawMail(user_, mail);
    ASSERT_TRUE(server_->waitForMessageCount(user_, count));
    ASSERT_EQ(file({"list", "--tsv"}).exitCode, 0);
  }
};

// A replace that stopped between the new mail and the old one's deletion,
// and an old copy that came back later: the name stands for the newest
// upload, wherever the server lists it, and --uidl removes exactly one.
TEST_F(StoredNames, AllAreListedTheNewestIsTakenAndOneGoesByItsUidl) {
  makeDocument({});
  store(handMadeStoredFile("a.txt", "middle", "Wed, 01 Jan 2020 10:00:00 +0000"), 1);
  store(handMadeStoredFile("a.txt", "newest", "Mon, 01 Jan 2024 10:00:00 +0000"), 2);
  store(handMadeStoredFile("A.TXT", "oldest", "Mon, 01 Jan 2001 10:00:00 +0000"), 3);

  auto result = file({"list", "--tsv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto uidls = uidlsByName(result.out);
  ASSERT_EQ(uidls["a.txt"].size(), 2u) << result.out;
  ASSERT_EQ(uidls["A.TXT"].size(), 1u) << result.out;
  const std::string middle = uidls["a.txt"][0];
  const std::string newest = uidls["a.txt"][1];
  const std::string oldest = uidls["A.TXT"][0];

  result = file({"download", "a.txt", "-o", (out_ / "got").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "got"), "newest");

  result = file({"delete", "--uidl", middle});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = file({"list", "--tsv"});
  uidls = uidlsByName(result.out);
  EXPECT_EQ(uidls["a.txt"], std::vector<std::string>{newest}) << result.out;
  EXPECT_EQ(uidls["A.TXT"], std::vector<std::string>{oldest}) << result.out;

  // Neither names nor a UIDL, both, and a UIDL that is not stored.
  EXPECT_EQ(file({"delete"}).exitCode, 2);
  EXPECT_EQ(file({"delete", "a.txt", "--uidl", newest}).exitCode, 2);
  result = file({"delete", "--uidl", middle});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "quillbox-cli: no stored file with the UIDL " + middle + "\n");
  EXPECT_EQ(server_->messageCount(user_), 2u);
}

}  // namespace
}  // namespace qb
