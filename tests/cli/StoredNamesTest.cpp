// Several stored files with one name, as quillbox-cli meets them on the real servers.
#include <gtest/gtest.h>

#include <filesystem>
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
  // `file` on another document.
  test::CliResult fileIn(const std::string& document, std::vector<std::string> args) {
    args.insert(args.begin(), {"--lang", "en", "--folder", document, "file"});
    return test::runCli(args, {{"TMPDIR", temporary_.path().string()}});
  }
  test::CliResult folder(std::vector<std::string> args) {
    args.insert(args.begin(), {"--lang", "en", "folder"});
    return test::runCli(args, {{"TMPDIR", temporary_.path().string()}});
  }
  // name -> origins of `file list --tsv`, in listing order.
  std::map<std::string, std::vector<std::string>> origins(const std::string& document) {
    const auto result = fileIn(document, {"list", "--tsv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& row : tsvRows(result.out)) {
      found[row.at(0)].push_back(row.size() > 7 ? row[7] : "");
    }
    return found;
  }
  // A stored file as a stranger's own copy of the program sends it: signed
  // with the key of his folder, from his address, through Postfix.
  void strangerSends(const std::string& name, const std::string& content) {
    const std::string stranger = (dir_ / "stranger.qb").string();
    if (!std::filesystem::exists(stranger)) {
      ASSERT_EQ(folder({"set", stranger, "MailAddress=mallory@example.test", "UserName=mallory",
                        "POP3Server=elsewhere.test"})
                    .exitCode,
                0);
    }
    test::ScratchDir theirs;
    test::writeFileBytes(theirs / name, content);
    const auto mail =
        test::runCli({"--folder", stranger, "mail", "compose", (theirs / name).string()},
                     {{"TMPDIR", temporary_.path().string()}});
    ASSERT_EQ(mail.exitCode, 0) << mail.err;
    const std::size_t before = server_->messageCount(user_);
    server_->sendRawMail(user_, mail.out, "mallory@example.test");
    ASSERT_TRUE(server_->waitForMessageCount(user_, before + 1));
  }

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
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "quillbox-cli: no stored file with the UIDL " + middle + "\n");
  EXPECT_EQ(server_->messageCount(user_), 2u);
}

// A stranger's file is foreign; the name stays the user's: an upload goes
// beside it, download, replace and rename act on the user's own file, and
// the stranger's is never deleted as the superseded version. Files without a
// tag are "not signed" until RequireSigned is on.
TEST_F(StoredNames, AStrangersFileIsForeignAndTheNameStaysTheUsers) {
  makeDocument({});
  strangerSends("keep.txt", "theirs");
  auto result = file({"upload", source("keep.txt", "mine")});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(origins(doc_)["keep.txt"], (std::vector<std::string>{"foreign", "own"}));
  const std::string strangers = uidlsByName(file({"list", "--tsv"}).out)["keep.txt"][0];

  result = file({"download", "keep.txt", "-o", (out_ / "got").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "got"), "mine");

  result = file({"upload", source("keep.txt", "mine, second"), "--overwrite"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = file({"rename", "keep.txt", "kept.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto uidls = uidlsByName(file({"list", "--tsv"}).out);
  EXPECT_EQ(uidls["keep.txt"], std::vector<std::string>{strangers});
  EXPECT_EQ(origins(doc_)["kept.txt"], std::vector<std::string>{"own"});
  result = file({"download", "kept.txt", "-o", (out_ / "kept").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "kept"), "mine, second");

  // Only the stranger's carries the name now: it is not renamed (it would
  // carry the folder's tag), and its download says whose it may be.
  result = file({"rename", "keep.txt", "mine.txt"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("not this folder's own file"), std::string::npos) << result.err;
  result = file({"download", "keep.txt", "-o", (out_ / "theirs").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "theirs"), "theirs");
  EXPECT_NE(result.err.find("warning: keep.txt is not this folder's own file"), std::string::npos);
  EXPECT_EQ(server_->messageCount(user_), 2u);

  server_->injectRawMail(user_,
                         handMadeStoredFile("plain.txt", "old", "Mon, 01 Jan 2001 10:00:00 +0000"));
  ASSERT_TRUE(server_->waitForMessageCount(user_, 3));
  EXPECT_EQ(origins(doc_)["plain.txt"], std::vector<std::string>{"unsigned"});
  ASSERT_EQ(folder({"set", doc_, "RequireSigned=true"}).exitCode, 0);
  EXPECT_EQ(origins(doc_)["plain.txt"], std::vector<std::string>{"foreign"});
}

// A mail with every signed field and the tag of the user's own file but
// other bytes lists as the user's, and its download fails: nothing written.
TEST_F(StoredNames, ACopiedTagWithOtherContentFailsItsDownload) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("f.txt", "genuine content")}).exitCode, 0);
  const auto messages = server_->messages(user_);
  ASSERT_EQ(messages.size(), 1u);
  std::string forged = messages[0];
  const std::string genuine = "Z2VudWluZSBjb250ZW50";  // base64 of the 15 bytes
  const size_t body = forged.find(genuine);
  ASSERT_NE(body, std::string::npos) << forged;
  forged.replace(body, genuine.size(), "Zm9yZ2VkIGNvbnRlbnQh");  // "forged content!"
  ASSERT_EQ(file({"delete", "f.txt"}).exitCode, 0);
  server_->sendRawMail(user_, forged, "mallory@example.test");
  ASSERT_TRUE(server_->waitForMessageCount(user_, 1));
  EXPECT_EQ(origins(doc_)["f.txt"], std::vector<std::string>{"own"});

  const auto result = file({"download", "f.txt", "-o", (out_ / "got").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("not the ones its signature names"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(out_ / "got"));
}

// A second machine's document has a key of its own: the first one's files
// are foreign there until it gets the same key from `folder show --reveal`.
TEST_F(StoredNames, TheFolderKeyTravelsWithShowRevealAndSet) {
  makeDocument({});
  ASSERT_EQ(file({"upload", source("a.txt", "alpha")}).exitCode, 0);
  const std::string second = (dir_ / "second.qb").string();
  ASSERT_EQ(folder({"set", second, "POP3Server=" + server_->host(),
                    "POP3Port=" + std::to_string(server_->pop3Port()), "UserName=" + user_.address,
                    "Password=" + user_.password, "MailAddress=" + user_.address})
                .exitCode,
            0);
  EXPECT_EQ(origins(second)["a.txt"], std::vector<std::string>{"foreign"});

  auto shown = folder({"show", doc_});
  EXPECT_NE(shown.out.find("\nFolderKey=(set)\n"), std::string::npos) << shown.out;
  shown = folder({"show", "--reveal", doc_});
  const size_t at = shown.out.find("\nFolderKey=");
  ASSERT_NE(at, std::string::npos) << shown.out;
  const std::string key = shown.out.substr(at + 11, shown.out.find('\n', at + 1) - at - 11);
  EXPECT_EQ(key.size(), 64u) << key;
  EXPECT_EQ(folder({"set", second, "FolderKey=not-a-key"}).exitCode, 2);
  ASSERT_EQ(folder({"set", second, "FolderKey=" + key}).exitCode, 0);
  EXPECT_EQ(origins(second)["a.txt"], std::vector<std::string>{"own"});
  const auto result = fileIn(second, {"download", "a.txt", "-o", (out_ / "a").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "a"), "alpha");
}

}  // namespace
}  // namespace qb
