// Code page 932 in the folder document and its secrets, against files the Windows services wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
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

// The value of `key` in the document file at `path`, as its bytes stand.
std::string storedValue(const std::string& path, const std::string& key) {
  const std::string file = readFileBytes(path);
  const size_t at = file.find("\r\n" + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) {
    return {};
  }
  const size_t begin = at + key.size() + 3;
  return file.substr(begin, file.find("\r\n", begin) - begin);
}

// The text the Windows program reads from stored bytes: code page 932, every
// byte, none that forms no character.
std::optional<std::string> windowsReading(const std::string& bytes) {
  CodePageConverter converter("UTF-8", "CP932");
  std::string text;
  if (converter.convert(bytes, text) != CodePageConverter::Result::Converted) {
    return std::nullopt;
  }
  return text;
}

struct ValueCase {
  const char* text;
  bool windowsHolds;  // code page 932 holds it
};

// Each value in the form both programs read: written here, the Windows
// program reads the same characters and hashes the same key bytes; written by
// the Windows program (code page 932, whatever UTF-8 the bytes also form),
// it reads here as its characters.
const ValueCase valueCases[] = {
    {"ﾃｽ", true}, {"ﾏｻﾐｷ", true},    {"田中花子", true},
    {"é", false}, {"한국어", false}, {"hanako", true},
};

TEST_F(WindowsCodePageTest, ValuesMeanTheSameBytesInBothPrograms) {
  const std::string path = (dir_ / "values.qb").string();
  for (const ValueCase& c : valueCases) {
    SCOPED_TRACE(c.text);
    FolderDocument document;
    document.path = path;
    document.account.UserName = c.text;
    document.account.PassPhrase = c.text;
    ASSERT_TRUE(document.save());
    const std::string userName = storedValue(path, "UserName");
    std::string passPhraseBytes;
    ASSERT_TRUE(descramblePassword(storedValue(path, "PassPhrase"), passPhraseBytes));
    if (c.windowsHolds) {
      // The Windows program reads the characters, and hashes the key bytes
      // this program hashes.
      EXPECT_EQ(windowsReading(userName), c.text);
      EXPECT_EQ(windowsReading(passPhraseBytes), c.text);
      EXPECT_EQ(passPhraseBytes, secretBytes(c.text));
    }
    const FolderDocument back = loaded(path);
    EXPECT_EQ(back.account.UserName, c.text);
    EXPECT_EQ(back.account.PassPhrase, c.text);

    if (!c.windowsHolds) {
      continue;
    }
    // The same values as WritePrivateProfileStringA writes them.
    const std::string cp932 = *utf8ToShiftJis(c.text);
    std::string scrambled;
    ASSERT_TRUE(scramblePassword(cp932, scrambled));
    writeFileBytes(path, "[Account]\r\nPOP3Server=pop.example.jp\r\nUserName=" + cp932 +
                             "\r\nPassPhrase=" + scrambled + "\r\n");
    const FolderDocument windows = loaded(path);
    EXPECT_EQ(windows.account.UserName, c.text);
    EXPECT_EQ(windows.account.PassPhrase, c.text);
  }
}

// What each text is stored as, and that every one reads back.
TEST_F(WindowsCodePageTest, TextsCodePage932CannotHoldStayUtf8) {
  struct Case {
    const char* text;
    std::string stored;
  };
  const std::string mark = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"hanako", "hanako"},
      {"田中花子", "\x93\x63\x92\x86\x89\xd4\x8e\x71"},
      {"ｶﾀｶﾅ", "\xb6\xc0\xb6\xc5"},
      // Its code page 932 bytes C3 BD are also UTF-8 for "ý": the Windows
      // form still, which is what the Windows program reads.
      {"ﾃｽ", "\xc3\xbd"},
      // No é in code page 932; its UTF-8 bytes would read as "cafﾃｩ" there,
      // so the mark says UTF-8.
      {"café", mark + "café"},
      {"한국어", "한국어"},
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
  // A document an earlier build wrote in UTF-8 (it has a FolderKey, which
  // the Windows program never writes) reads so, and stays so when saved
  // unchanged.
  std::string key;
  ASSERT_TRUE(scramblePassword(FolderDocument::newFolderKey(), key));
  writeFileBytes(path,
                 "[Account]\r\nUserName=田中\r\nSmtpUserName=café\r\nFolderKey=" + key + "\r\n");
  FolderDocument utf8 = loaded(path);
  EXPECT_EQ(utf8.account.UserName, "田中");
  EXPECT_EQ(utf8.account.SmtpUserName, "café");
  ASSERT_TRUE(utf8.save());
  EXPECT_NE(readFileBytes(path).find("\r\nUserName=田中\r\n"), std::string::npos);
  // Without the key, or beside a value only code page 932 reads, the same
  // bytes are the Windows program's.
  writeFileBytes(path, "[Account]\r\nSmtpUserName=café\r\n");
  EXPECT_EQ(loaded(path).account.SmtpUserName, "cafﾃｩ");
  writeFileBytes(path, "[Account]\r\nUserName=" + *utf8ToShiftJis("田中花子") +
                           "\r\nSmtpUserName=café\r\nFolderKey=" + key + "\r\n");
  EXPECT_EQ(loaded(path).account.SmtpUserName, "cafﾃｩ");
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
