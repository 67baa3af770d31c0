// Code page 932 in the folder document and its secrets, against files the Windows services wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "folder/Crypt.h"
#include "folder/DocumentText.h"
#include "folder/EncryptedForm.h"
#include "folder/FolderDocument.h"
#include "folder/FolderTestSupport.h"
#include "folder/PasswordScrambler.h"
#include "mail/CodePage.h"

namespace qb {
namespace {

using test::readFileBytes;
using test::ScriptedPrompt;
using test::writeFileBytes;

// "label key=hex key=value ..." lines of a fixture, by label and key.
std::string fixtureField(const std::string& file, const std::string& label,
                         const std::string& key) {
  std::ifstream in(test::testDataPath(file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first != label) {
      continue;
    }
    for (std::string field; fields >> field;) {
      if (field.rfind(key + "=", 0) == 0) {
        return field.substr(key.size() + 1);
      }
    }
  }
  ADD_FAILURE() << label << " " << key << " not in " << file;
  return {};
}

// The UserName line exactly as WritePrivateProfileStringA wrote it.
const std::string windowsUserNameLine = "UserName=\x93\x63\x92\x86\x89\xd4\x8e\x71\r\n";

using WindowsCodePageTest = test::DocumentFileTest;

TEST_F(WindowsCodePageTest, AWindowsDocumentReadsAndKeepsItsBytes) {
  const std::string path = fixture("cp932-values.qb");
  FolderDocument document = loaded(path);
  EXPECT_EQ(document.account.UserName, "田中花子");
  EXPECT_EQ(document.readString(logSection, "FileName", ""), "C:\\ログ\\quillbox.log");

  // Saved unchanged, the Windows value keeps its bytes...
  ASSERT_TRUE(document.save()) << document.lastError();
  EXPECT_NE(readFileBytes(path).find("\r\n" + windowsUserNameLine), std::string::npos);
  // ...and a value typed here is written as the Windows program writes it.
  document.account.UserName = "山田太郎";
  ASSERT_TRUE(document.save()) << document.lastError();
  EXPECT_NE(readFileBytes(path).find("\r\nUserName=" + *utf8ToShiftJis("山田太郎") + "\r\n"),
            std::string::npos);
  document.account.UserName = "田中花子";
  ASSERT_TRUE(document.save()) << document.lastError();
  EXPECT_NE(readFileBytes(path).find("\r\n" + windowsUserNameLine), std::string::npos);
  EXPECT_EQ(loaded(path).account.UserName, "田中花子");
}

// What each text is stored as, and that every one reads back.
TEST_F(WindowsCodePageTest, TextsCodePage932CannotHoldStayUtf8) {
  struct Case {
    const char* text;
    std::string stored;
  };
  const Case cases[] = {
      {"hanako", "hanako"},
      {"田中花子", "\x93\x63\x92\x86\x89\xd4\x8e\x71"},
      {"ｶﾀｶﾅ", "\xb6\xc0\xb6\xc5"},
      {"café", "café"},  // no é in code page 932
      {"😀", "😀"},
      // Its code page 932 bytes C3 BD would read back as UTF-8 "ý".
      {"ﾃｽ", "ﾃｽ"},
  };
  const std::string path = (dir_ / "new.qb").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(documentBytes(c.text), c.stored);
    EXPECT_EQ(textFromDocument(c.stored), c.text);
    FolderDocument document;
    document.path = path;
    document.account.UserName = c.text;
    document.account.SmtpUserName = c.text;
    ASSERT_TRUE(document.save());
    EXPECT_NE(readFileBytes(path).find("\r\nUserName=" + c.stored + "\r\n"), std::string::npos);
    const FolderDocument back = loaded(path);
    EXPECT_EQ(back.account.UserName, c.text);
  }
  // A document an earlier build wrote in UTF-8 stays so when saved unchanged.
  writeFileBytes(path, "[Account]\r\nUserName=田中\r\n");
  FolderDocument utf8 = loaded(path);
  EXPECT_EQ(utf8.account.UserName, "田中");
  ASSERT_TRUE(utf8.save());
  EXPECT_NE(readFileBytes(path).find("\r\nUserName=田中\r\n"), std::string::npos);
}

// The keystream of an encrypted document: its body XOR its plaintext.
std::string keystreamOf(const std::string& image, const std::string& plaintext) {
  std::string keystream = image.substr(28);
  EXPECT_EQ(keystream.size(), plaintext.size());
  for (size_t i = 0; i < keystream.size() && i < plaintext.size(); ++i) {
    keystream[i] = static_cast<char>(keystream[i] ^ plaintext[i]);
  }
  return keystream;
}

TEST_F(WindowsCodePageTest, TheWindowsEncryptedDocumentOpensAndIsWrittenUnderItsKey) {
  const std::string path = fixture("encrypted-cp932-password.qb");
  FolderDocument document = loaded(path, "フォルダ鍵");
  EXPECT_TRUE(document.encrypted);
  EXPECT_EQ(document.account.UserName, "田中花子");
  EXPECT_EQ(document.account.POP3Port, 995);

  // The same values written here under the same password. The Windows file
  // holds PassPhrase before POP3Port (not in byte order), so the files differ
  // in those bytes; the keystream (the key) and the UserName bytes do not.
  FolderDocument mine;
  mine.path = (dir_ / "mine.qb").string();
  mine.encrypted = true;
  mine.folderPassword = "フォルダ鍵";
  for (const auto& [key, value] : {std::pair<const char*, const char*>{"APOP", "true"},
                                   {"EncryptFile", "true"},
                                   {"MailAddress", "hanako@example.jp"},
                                   {"PassPhrase", ""},
                                   {"POP3Port", "995"},
                                   {"POP3Server", "pop.example.jp"},
                                   {"UserName", "田中花子"}}) {
    ASSERT_TRUE(mine.writeString(accountSection, key, std::string(value)));
  }
  ASSERT_TRUE(mine.writeEncryptedFile());
  static const char windowsStore[] =
      "APOP=true\0EncryptFile=true\0MailAddress=hanako@example.jp\0PassPhrase=\0POP3Port=995\0"
      "POP3Server=pop.example.jp\0UserName=\x93\x63\x92\x86\x89\xd4\x8e\x71\0";
  const std::string windowsPlaintext(windowsStore, sizeof windowsStore);
  const std::string myPlaintext = storePlaintext(mine.store);
  EXPECT_EQ(myPlaintext.substr(myPlaintext.find("UserName=")),
            windowsPlaintext.substr(windowsPlaintext.find("UserName=")));
  EXPECT_EQ(keystreamOf(readFileBytes(mine.path), myPlaintext),
            keystreamOf(readFileBytes(path), windowsPlaintext));
}

TEST_F(WindowsCodePageTest, ADocumentEncryptedUnderUtf8BytesStillOpens) {
  // What an earlier build wrote: the key hashed from the password's UTF-8.
  const std::string password = "フォルダ鍵";
  const std::string plaintext = std::string("UserName=hanako\0\0", 17);
  Crypt crypt(password);
  crypt.startDigest();
  std::vector<unsigned char> body;
  ASSERT_EQ(crypt.encrypt(plaintext.data(), static_cast<int>(plaintext.size()), true, body), 17);
  unsigned char digest[20];
  ASSERT_EQ(crypt.digest(digest, sizeof digest), 20);
  std::string image("\xAE\xBA\x00\x01", 4);
  image += static_cast<char>(24 + body.size());
  image += std::string(3, '\0');
  image.append(reinterpret_cast<const char*>(digest), 20);
  image.append(body.begin(), body.end());
  const std::string path = (dir_ / "old.qb").string();
  writeFileBytes(path, image);

  FolderDocument document = loaded(path, password);
  EXPECT_EQ(document.account.UserName, "hanako");
  // Written again, it is under the Windows program's key.
  ASSERT_TRUE(document.writeEncryptedFile());
  Crypt windows(secretBytes(password));
  windows.startDigest();
  const std::string written = readFileBytes(path);
  std::vector<unsigned char> clear;
  ASSERT_EQ(
      windows.decrypt(written.data() + 28, static_cast<int>(written.size() - 28), true, clear), 17);
  EXPECT_EQ(std::string(clear.begin(), clear.end()), plaintext);
}

// Scrambled passwords made by the Windows provider (under the built-in word
// "tenpoint") over the code page 932 bytes of Japanese passwords.
TEST_F(WindowsCodePageTest, ScrambledJapanesePasswordsMatchTheWindowsProvider) {
  if (scramblePassPhrase != "tenpoint") {
    GTEST_SKIP() << "built with another scramble pass phrase";
  }
  const std::string himitsu = fixtureField("scrambled-cp932.txt", "himitsu", "scrambled");
  const std::string password123 = fixtureField("scrambled-cp932.txt", "password123", "scrambled");
  const std::string path = (dir_ / "scrambled.qb").string();
  writeFileBytes(path, "[Account]\r\nPassword=" + password123 + "\r\nPassPhrase=" + himitsu +
                           "\r\nSmtpPassword=" + himitsu + "\r\n");
  FolderDocument document = loaded(path);
  EXPECT_EQ(document.account.Password, "パスワード123");
  EXPECT_EQ(document.account.PassPhrase, "秘密");

  FolderDocument fresh;
  fresh.path = (dir_ / "fresh.qb").string();
  fresh.account.Password = "パスワード123";
  fresh.account.PassPhrase = "秘密";
  ASSERT_TRUE(fresh.save());
  const std::string written = readFileBytes(fresh.path);
  EXPECT_NE(written.find("\r\nPassword=" + password123 + "\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\r\nPassPhrase=" + himitsu + "\r\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace qb
