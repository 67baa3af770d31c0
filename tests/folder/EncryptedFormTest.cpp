#include <gtest/gtest.h>

#include <map>

#include "folder/EncryptedForm.h"
#include "folder/FolderDocument.h"
#include "folder/FolderTestSupport.h"
#include "folder/PasswordScrambler.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

using test::readFileBytes;
using test::ScriptedPrompt;
using test::writeFileBytes;

using EncryptedFormTest = test::DocumentFileTest;

TEST_F(EncryptedFormTest, TheReferenceFilesLoadWithTheirValues) {
  FolderDocument document = loaded(fixture("encrypted-folder-pass.qb"), "folder-pass");
  EXPECT_TRUE(document.encrypted);
  EXPECT_EQ(document.folderPassword, "folder-pass");
  EXPECT_EQ(document.store.size(), 31u);
  const std::map<std::string, std::string> expected = {{"POP3Server", "pop.example.jp"},
                                                       {"SMTPServer", "smtp.example.jp"},
                                                       {"UserName", "hanako"},
                                                       {"MailAddress", "hanako@example.jp"},
                                                       {"SMTPauth", "true"},
                                                       {"SendAsAttachment", "true"},
                                                       {"CompressFile", "true"},
                                                       {"LogLevel", "DEBUG"},
                                                       // "Yes" is not the encrypted form's "true".
                                                       {"POP3SSL", "false"}};
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(document.fieldValue(key), value) << key;
  }
  EXPECT_EQ(document.store.at("POP3SSL"), "Yes");
  EXPECT_FALSE(document.readBool("any", "POP3SSL", true));
  EXPECT_TRUE(document.readBool("any", "Missing", true));
  EXPECT_EQ(document.readInt(windowSection, "Width", 350), 500);
  EXPECT_EQ(document.readString(windowSection, "Language", ""), "EN");

  FolderDocument empty = loaded(fixture("encrypted-empty-password.qb"), "");
  EXPECT_EQ(empty.store, (FolderDocument::KeyStore{{"APOP", "false"}, {"Width", "350"}}));
  EXPECT_EQ(storePlaintext(empty.store).size(), 22u);
}

TEST_F(EncryptedFormTest, WritingReproducesTheReferenceFileByteForByte) {
  FolderDocument document;
  document.path = (dir_ / "out.qb").string();
  document.encrypted = true;
  document.store = {{"Width", "350"}, {"APOP", "false"}};
  ASSERT_TRUE(document.writeEncryptedFile());
  EXPECT_EQ(readFileBytes(document.path),
            readFileBytes(test::testDataPath("encrypted-empty-password.qb")));

  document.store.clear();
  ASSERT_TRUE(document.writeEncryptedFile());
  const std::string image = readFileBytes(document.path);
  ASSERT_EQ(image.size(), 29u);
  EXPECT_EQ(image.substr(0, 8), std::string("\xAE\xBA\x00\x01\x19\x00\x00\x00", 8));
  EXPECT_TRUE(loaded(document.path, "").store.empty());
}

TEST_F(EncryptedFormTest, StoreBlocksParseLineByLine) {
  const struct {
    const char* name;
    std::string block;
    FolderDocument::KeyStore expected;
  } cases[] = {
      {"two lines", std::string("A=1\0B=2\0\0", 9), {{"A", "1"}, {"B", "2"}}},
      {"stops at the empty line", std::string("A=1\0\0B=2\0\0", 10), {{"A", "1"}}},
      {"a later line wins", std::string("A=1\0A=2\0\0", 9), {{"A", "2"}}},
      {"a line without = is skipped", std::string("junk\0A=x=y\0\0", 12), {{"A", "x=y"}}},
      {"a line running past the end is dropped", std::string("A=1\0B=2", 7), {{"A", "1"}}},
      {"empty value", std::string("A=\0", 3), {{"A", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderDocument document;
    document.store = {{"Old", "gone?"}};
    document.parseStoreBlock(c.block.data(), c.block.size());
    FolderDocument::KeyStore expected = c.expected;
    expected["Old"] = "gone?";  // parsing adds to the store; load clears it first
    EXPECT_EQ(document.store, expected);
  }
}

TEST_F(EncryptedFormTest, AWrongPasswordOrADamagedBodyIsRefused) {
  const std::string path = fixture("encrypted-folder-pass.qb");
  const std::string original = readFileBytes(path);
  std::string damaged = original;
  damaged[40] ^= 0x01;
  writeFileBytes(dir_ / "damaged.qb", damaged);

  const struct {
    const char* name;
    std::string path;
    std::deque<std::optional<std::string>> passwords;
    std::deque<bool> retries;
    bool loads;
    size_t retryBoxes;
    const char* error;
  } cases[] = {
      {"wrong, then cancel", path, {std::string("typed-wrong")}, {false}, false, 1, "is incorrect"},
      {"wrong, retry, right",
       path,
       {std::string("typed-wrong"), std::string("folder-pass")},
       {true},
       true,
       1,
       ""},
      {"wrong, retry, cancelled input",
       path,
       {std::string("x"), std::nullopt},
       {true},
       false,
       1,
       "Password input cancelled"},
      {"input cancelled", path, {std::nullopt}, {}, false, 0, "Password input cancelled"},
      {"damaged body",
       (dir_ / "damaged.qb").string(),
       {std::string("folder-pass")},
       {false},
       false,
       1,
       "could be corrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFileBytes(c.path);
    ScriptedPrompt prompt(c.passwords, c.retries);
    FolderDocument document;
    document.path = c.path;
    EXPECT_EQ(document.load(&prompt), c.loads);
    EXPECT_EQ(prompt.retryMessages.size(), c.retryBoxes);
    EXPECT_NE(document.lastError().find(c.error), std::string::npos) << document.lastError();
    EXPECT_EQ(document.lastError().find("typed-wrong"), std::string::npos);
    EXPECT_EQ(readFileBytes(c.path), before);
  }
  EXPECT_EQ(readFileBytes(path), original);
}

TEST_F(EncryptedFormTest, ConversionsKeepEveryValue) {
  const std::string path = (dir_ / "doc.qb").string();
  FolderDocument document;
  document.path = path;
  for (const auto& [key, value] : std::map<std::string, std::string>{{"POP3Server", "pop.test"},
                                                                     {"Password", "pop-secret"},
                                                                     {"PassPhrase", "phrase"},
                                                                     {"MailAddress", "a@b.test"},
                                                                     {"APOP", "true"},
                                                                     {"SMTPPort", "465"},
                                                                     {"LogLevel", "DEBUG2"},
                                                                     {"FileName", "/tmp/x.log"},
                                                                     {"FileAppend", "true"}}) {
    ASSERT_TRUE(document.setFieldValue(key, value)) << key;
  }
  ASSERT_TRUE(document.save());
  for (const auto& [key, value] : std::map<std::string, std::string>{{"Width", "640"},
                                                                     {"Height", "480"},
                                                                     {"View", "LIST"},
                                                                     {"ShowLastUpdate", "true"},
                                                                     {"Language", "JA"}}) {
    ASSERT_TRUE(document.writeString(windowSection, key, value));
  }
  const auto plainFields = test::fieldsOf(document);

  document.folderPassword = "new folder pass";
  ASSERT_TRUE(document.convertToEncrypted()) << document.lastError();
  EXPECT_TRUE(document.encrypted);
  EXPECT_EQ(readFileBytes(path).substr(0, 4), std::string("\xAE\xBA\x00\x01", 4));
  FolderDocument encrypted = loaded(path, "new folder pass");
  EXPECT_EQ(test::fieldsOf(encrypted), plainFields);
  EXPECT_EQ(encrypted.store, document.store);
  EXPECT_EQ(encrypted.store.at("Language"), "JA");

  // A save in the encrypted form rewrites the whole encrypted file.
  encrypted.account.UserName = "changed";
  ASSERT_TRUE(encrypted.save());
  FolderDocument saved = loaded(path, "new folder pass");
  EXPECT_EQ(saved.account.UserName, "changed");

  ASSERT_TRUE(saved.convertToPlain()) << saved.lastError();
  EXPECT_FALSE(saved.encrypted);
  FolderDocument plain;
  plain.path = path;
  ASSERT_TRUE(plain.load(nullptr));
  EXPECT_FALSE(plain.encrypted);
  auto expected = plainFields;
  expected["UserName"] = "changed";
  EXPECT_EQ(test::fieldsOf(plain), expected);
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"Width", "640"}, {"Height", "480"}, {"View", "LIST"}, {"ShowLastUpdate", "true"}}) {
    EXPECT_EQ(plain.storedValue(windowSection, key), value) << key;
  }
  EXPECT_EQ(plain.storedValue(windowSection, "Language"), std::nullopt);
}

TEST_F(EncryptedFormTest, ASecondLoadReplacesTheStore) {
  FolderDocument document = loaded(fixture("encrypted-empty-password.qb"), "");
  document.store["OnlyInMemory"] = "x";
  ScriptedPrompt prompt({std::string("")});
  ASSERT_TRUE(document.load(&prompt));
  EXPECT_EQ(document.store.count("OnlyInMemory"), 0u);
}

TEST_F(EncryptedFormTest, AFailedWriteLeavesTheFileAsItWas) {
  const std::string path = fixture("encrypted-folder-pass.qb");
  const std::string before = readFileBytes(path);
  const auto namesBefore = test::directoryNames(dir_.path());
  FolderDocument document = loaded(path, "folder-pass");
  document.account.UserName = "changed";
  {
    test::FileSizeLimit limit(before.size() / 2);
    EXPECT_FALSE(document.save());
    EXPECT_FALSE(document.convertToPlain());
  }
  EXPECT_TRUE(document.encrypted);
  EXPECT_EQ(readFileBytes(path), before);
  EXPECT_EQ(test::directoryNames(dir_.path()), namesBefore);

  // Converting a plain file that cannot be rewritten leaves it plain.
  const auto plainPath = dir_ / "plain.qb";
  writeFileBytes(plainPath, readFileBytes(test::testDataPath("wine-written.qb")));
  FolderDocument plain;
  plain.path = plainPath.string();
  ASSERT_TRUE(plain.load(nullptr));
  {
    test::FileSizeLimit limit(16);
    EXPECT_FALSE(plain.convertToEncrypted());
  }
  EXPECT_FALSE(plain.encrypted);
  EXPECT_TRUE(plain.store.empty());
  EXPECT_EQ(readFileBytes(plainPath), readFileBytes(test::testDataPath("wine-written.qb")));
}

TEST_F(EncryptedFormTest, NoPasswordReachesTheLog) {
  test::CapturingLog log(LogLevel::Debug2);
  FolderDocument document;
  document.path = (dir_ / "doc.qb").string();
  document.account.Password = "pop-secret";
  document.account.SmtpPassword = "smtp-secret";
  document.account.PassPhrase = "phrase-secret";
  ASSERT_TRUE(document.save());
  document.folderPassword = "folder-secret";
  ASSERT_TRUE(document.convertToEncrypted());
  loaded(document.path, "folder-secret");
  ScriptedPrompt wrong({std::string("wrong-secret")});
  FolderDocument refused;
  refused.path = document.path;
  EXPECT_FALSE(refused.load(&wrong));
  ASSERT_TRUE(document.convertToPlain());

  const std::string text = log.fileText();
  EXPECT_NE(text.find("Write QB file : Key UserName"), std::string::npos);
  EXPECT_NE(text.find("Load config : Key UserName"), std::string::npos);
  for (const std::string secret :
       {"pop-secret", "smtp-secret", "phrase-secret", "folder-secret", "wrong-secret"}) {
    std::string scrambled;
    ASSERT_TRUE(scramblePassword(secret, scrambled));
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(scrambled), std::string::npos) << secret;
  }
  for (const std::string& status : log.statusTexts()) {
    EXPECT_EQ(status.find("secret"), std::string::npos) << status;
  }
}

}  // namespace
}  // namespace qb
