// The FolderKey's copy in the configuration directory: owner-only, protected as the document,
// restored into a document that lost it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "folder/FolderDocument.h"
#include "folder/FolderKeyCopy.h"
#include "folder/FolderTestSupport.h"

namespace qb {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

using FolderKeyCopyTest = test::DocumentFileTest;

// The document file without its FolderKey line, as the Windows program's
// plain form leaves it.
void dropFolderKeyLine(const std::string& path) {
  std::string text = readFileBytes(path);
  const size_t line = text.find("\r\nFolderKey=");
  ASSERT_NE(line, std::string::npos);
  text.erase(line, text.find("\r\n", line + 2) - line);
  writeFileBytes(path, text);
}

FolderDocument accountDocument(const std::string& path) {
  FolderDocument document;
  document.path = path;
  document.account.POP3Server = "pop.example.test";
  document.account.UserName = "hanako";
  return document;
}

TEST_F(FolderKeyCopyTest, APlainDocumentThatLostItsKeyGetsItBack) {
  const std::string path = (dir_ / "plain.qb").string();
  FolderDocument document = accountDocument(path);
  ASSERT_TRUE(document.save()) << document.lastError();
  const std::string key = document.account.FolderKey;
  const std::string copy = folderKeyCopyPath(document);
  ASSERT_FALSE(copy.empty());
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(std::filesystem::path(copy).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(readFileBytes(copy).find(key), std::string::npos);  // scrambled, as in the document

  dropFolderKeyLine(path);
  EXPECT_EQ(loaded(path).account.FolderKey, key);
  // Saving a document without a key makes none while its file exists.
  std::filesystem::remove(copy);
  FolderDocument keyless = loaded(path);
  EXPECT_EQ(keyless.account.FolderKey, "");
  ASSERT_TRUE(keyless.save());
  EXPECT_EQ(loaded(path).account.FolderKey, "");
}

TEST_F(FolderKeyCopyTest, AnEncryptedDocumentsCopyOpensOnlyUnderItsPassword) {
  const std::string path = (dir_ / "sealed.qb").string();
  FolderDocument document = accountDocument(path);
  ASSERT_TRUE(document.save());
  document.folderPassword = "folder-pass";
  ASSERT_TRUE(document.convertToEncrypted()) << document.lastError();
  const std::string key = document.account.FolderKey;
  const std::string copy = readFileBytes(folderKeyCopyPath(document));
  EXPECT_EQ(copy.substr(0, 4), std::string("\xAE\xBA\x00\x01", 4));
  EXPECT_EQ(copy.find("FolderKey"), std::string::npos);

  // The Windows program's plain form of it: no key, and the copy does not
  // open without the password.
  FolderDocument plain = accountDocument((dir_ / "plain.qb").string());
  plain.account.FolderKey.clear();
  writeFileBytes(plain.path, "[Account]\r\nPOP3Server=pop.example.test\r\nUserName=hanako\r\n");
  EXPECT_EQ(loaded(plain.path).account.FolderKey, "");
  // Under the same folder password it does.
  FolderDocument keyless = loaded(path, "folder-pass");
  keyless.account.FolderKey.clear();
  EXPECT_EQ(folderKeyFromCopy(keyless), key);
}

}  // namespace
}  // namespace qb
