#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "folder/FolderDocument.h"
#include "folder/FolderTestSupport.h"
#include "folder/PasswordScrambler.h"
#include "folder/ProfileFile.h"
#include "support/CapturingLog.h"

namespace qb {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

class FolderDocumentTest : public ::testing::Test {
 protected:
  FolderDocument loaded(const std::string& image) {
    writeFileBytes(file_, image);
    FolderDocument document;
    document.path = file_.string();
    EXPECT_TRUE(document.load(nullptr)) << document.lastError();
    return document;
  }

  test::PrivateTemporaryDirectory temporary_;
  test::ScratchDir dir_;
  std::filesystem::path file_ = dir_ / "doc.qb";
};

TEST_F(FolderDocumentTest, TheWindowsWrittenFileLoadsWithItsValues) {
  FolderDocument document = loaded(readFileBytes(test::testDataPath("wine-written.qb")));
  const std::map<std::string, std::string> expected = {{"POP3Server", "pop.example.jp"},
                                                       {"SMTPServer", "smtp.example.jp"},
                                                       {"POP3Port", "995"},
                                                       {"SMTPPort", "587"},
                                                       {"UserName", "taro"},
                                                       {"MailAddress", "taro@example.jp"},
                                                       {"APOP", "true"},
                                                       {"POP3SSL", "true"},
                                                       {"SMTPauth", "false"},
                                                       {"Password", ""},
                                                       {"LogLevel", "NOTICE"},
                                                       {"File", "false"},
                                                       {"FileName", ""}};
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(document.fieldValue(key), value) << key;
  }
  EXPECT_FALSE(document.encrypted);
  EXPECT_EQ(document.readInt(windowSection, "Width", 350), 640);
  EXPECT_EQ(document.readInt(windowSection, "Height", 250), 250);
  EXPECT_EQ(document.readString(windowSection, "View", "ICON"), "detail");
  EXPECT_EQ(document.readString(windowSection, "language", ""), "ja");
  EXPECT_EQ(document.readString(windowSection, "View", "", 4), "det");
  EXPECT_EQ(
      document.account.fileDirectory,
      (temporary_.path() / ("Quillbox-" + std::to_string(geteuid())) / "taro@example.jp" / "file")
          .string());
}

TEST_F(FolderDocumentTest, LoadRulesAndDefaults) {
  const std::string longValue(2000, 'x');
  const struct {
    const char* name;
    std::string image;
    const char* key;
    std::string value;
  } cases[] = {
      {"not the magic number: read as plain", "garbage\0\x01", "POP3Port", "110"},
      {"port 0", "[Account]\nPOP3Port=0\n", "POP3Port", "110"},
      {"port 65536", "[Account]\nPOP3Port=65536\n", "POP3Port", "110"},
      {"negative port", "[Account]\nSMTPPort=-25\n", "SMTPPort", "25"},
      {"missing port", "[Account]\nPOP3Port=995\n", "SMTPPort", "25"},
      {"leading digits", "[Account]\nPOP3Port=995abc\n", "POP3Port", "995"},
      {"no digits", "[Account]\nFragmentUnit=abc\n", "FragmentUnit", "0"},
      {"empty number", "[Account]\nSMTPPort=\n", "SMTPPort", "25"},
      {"Yes", "[Account]\nAPOP=Yes\n", "APOP", "true"},
      {"nO", "[Account]\nAPOP=nO\n", "APOP", "false"},
      {"other boolean text", "[Account]\nAPOP=1\n", "APOP", "false"},
      {"level in lower case", "[Log]\nLogLevel=debug\n", "LogLevel", "DEBUG"},
      {"unknown level", "[Log]\nLogLevel=verbose\n", "LogLevel", "INFO"},
      {"missing level", "[Log]\n", "LogLevel", "INFO"},
      {"File false hides FileName", "[Log]\nFile=false\nFileName=/x.log\nFileAppend=true\n",
       "FileName", ""},
      {"File false hides FileAppend", "[Log]\nFile=false\nFileAppend=true\n", "FileAppend",
       "false"},
      {"File true", "[Log]\nFile=true\nFileName=/x.log\n", "FileName", "/x.log"},
      {"long values are cut", "[Account]\nUserName=" + longValue + "\n", "UserName",
       longValue.substr(0, 1023)},
      {"undecodable password loads", "[Account]\nPassword=@@@@\n", "Password", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loaded(c.image).fieldValue(c.key), c.value);
  }
}

FolderDocument everyFieldSet() {
  FolderDocument document;
  const std::map<std::string, std::string> values = {{"POP3Server", "pop.test"},
                                                     {"SMTPServer", "smtp.test"},
                                                     {"POP3Port", "995"},
                                                     {"SMTPPort", "587"},
                                                     {"UserName", "hanako"},
                                                     {"Password", "p\xE3\x81\x82ss w=rd"},
                                                     {"MailAddress", "hanako@example.test"},
                                                     {"SmtpUserName", "smtp-user"},
                                                     {"SmtpPassword", "s3cret!"},
                                                     {"PassPhrase", "file phrase"},
                                                     {"FragmentUnit", "4294967295"},
                                                     {"LogLevel", "WARNING"},
                                                     {"Console", "true"},
                                                     {"FileAppend", "true"},
                                                     {"FileName", "/var/log/qb.log"},
                                                     {"MailboxProtocol", "imap"},
                                                     {"IMAPServer", "imap.example.test"},
                                                     {"IMAPPort", "143"},
                                                     {"IMAPTLS", "starttls"},
                                                     {"IMAPUserName", "hanako@example.test"},
                                                     {"IMAPFolder", "Files/\xE6\x97\xA5"}};
  for (const auto& [key, value] : values) {
    EXPECT_TRUE(document.setFieldValue(key, value)) << key;
  }
  for (const char* flag : {"APOP", "POPbeforeSMTP", "SMTPauth", "POP3SSL", "SMTPSSL", "SmtpUser",
                           "SendAsAttachment", "CompressFile", "EncryptFile", "Fragmentation"}) {
    EXPECT_TRUE(document.setFieldValue(flag, "true"));
  }
  return document;
}

TEST_F(FolderDocumentTest, SavedDocumentLoadsAgainUnchanged) {
  FolderDocument document = everyFieldSet();
  document.path = file_.string();
  ASSERT_TRUE(document.save()) << document.lastError();

  const std::string image = readFileBytes(file_);
  EXPECT_LT(image.find("[Log]"), image.find("[Account]"));
  for (const char* secret : {"s3cret!", "file phrase", "ss w=rd"}) {
    EXPECT_EQ(image.find(secret), std::string::npos) << secret;
  }
  std::string scrambled;
  ASSERT_TRUE(scramblePassword("s3cret!", scrambled));
  EXPECT_NE(image.find("SmtpPassword=" + scrambled + "\r\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  FolderDocument again;
  again.path = file_.string();
  ASSERT_TRUE(again.load(nullptr));
  EXPECT_EQ(test::fieldsOf(again), test::fieldsOf(document));
}

TEST_F(FolderDocumentTest, SaveKeepsTheWindowSectionAndTheFileMode) {
  writeFileBytes(file_, "[Window]\r\nWidth=640\r\n[Log]\r\nLogLevel=DEBUG\r\n");
  std::filesystem::permissions(file_, std::filesystem::perms(0640));
  FolderDocument document = loaded(readFileBytes(file_));
  document.FileName.clear();
  ASSERT_TRUE(document.save());
  const std::string image = readFileBytes(file_);
  EXPECT_EQ(image.rfind("[Window]\r\nWidth=640\r\n[Log]\r\nLogLevel=DEBUG\r\nFile=false\r\n", 0),
            0u);
  EXPECT_NE(image.find("FileName=\r\n[Account]\r\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
}

TEST_F(FolderDocumentTest, AccessorsWorkOnThePlainFile) {
  FolderDocument document;
  document.path = file_.string();
  ASSERT_TRUE(document.save());
  EXPECT_TRUE(document.writeInt(windowSection, "Width", 640));
  EXPECT_TRUE(document.writeBool(windowSection, "ShowLastUpdate", true));
  EXPECT_TRUE(document.writeString(windowSection, "View", std::string("LIST")));
  EXPECT_EQ(document.readInt("window", "width", 0), 640);
  EXPECT_TRUE(document.readBool(windowSection, "ShowLastUpdate", false));
  EXPECT_TRUE(document.writeString(windowSection, "View", std::nullopt));
  EXPECT_EQ(document.readString(windowSection, "View", "ICON"), "ICON");
  EXPECT_FALSE(document.writeString(windowSection, "View", std::string("a\nb")));
  EXPECT_EQ(ProfileFile::parse(readFileBytes(file_)).sectionLines(windowSection),
            (std::vector<std::string>{"Width=640", "ShowLastUpdate=true"}));
}

TEST_F(FolderDocumentTest, BadFilesAreRefusedWithAClearError) {
  std::filesystem::create_directory(dir_ / "folder.qb");
  writeFileBytes(dir_ / "empty.qb", "");
  ASSERT_EQ(mkfifo((dir_ / "pipe.qb").c_str(), 0600), 0);
  std::string magic("\xAE\xBA\x00\x01", 4);
  const auto sized = [&](uint32_t field, size_t total) {
    std::string image = magic + std::string(reinterpret_cast<const char*>(&field), 4);
    image.resize(total, 'x');
    return image;
  };
  writeFileBytes(dir_ / "long.qb", sized(25, 30));
  writeFileBytes(dir_ / "short.qb", sized(25, 28));
  writeFileBytes(dir_ / "tiny.qb", sized(20, 24));
  writeFileBytes(dir_ / "cut.qb", magic + "\x01");
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"missing.qb", "Cannot retrieve attributes of "},
      {"folder.qb", "is directory"},
      {"empty.qb", "Failed to create file mapping object"},
      {"pipe.qb", "Failed to create file mapping object"},
      {"long.qb", "File size mismatch (should be 29, actually 30), broken qb file"},
      {"short.qb", "File size mismatch (should be 29, actually 28), broken qb file"},
      {"tiny.qb", "File size mismatch (should be 24, actually 24), broken qb file"},
      {"cut.qb", "File size mismatch"},
  };
  test::CapturingLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir_ / c.name;
    const std::string before =
        std::filesystem::is_regular_file(path) ? readFileBytes(path) : std::string();
    test::ScriptedPrompt prompt({std::string("x")});
    FolderDocument document;
    document.path = path.string();
    EXPECT_FALSE(document.load(&prompt));
    EXPECT_NE(document.lastError().find(c.message), std::string::npos) << document.lastError();
    EXPECT_NE(log.fileText().find(c.message), std::string::npos);
    EXPECT_EQ(prompt.asked, 0);
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(readFileBytes(path), before);
    }
  }
}

TEST_F(FolderDocumentTest, AFailedSaveLeavesTheOldFile) {
  FolderDocument document = everyFieldSet();
  document.path = file_.string();
  ASSERT_TRUE(document.save());
  const std::string before = readFileBytes(file_);
  const auto namesBefore = test::directoryNames(dir_.path());

  document.account.UserName = "changed";
  {
    test::FileSizeLimit limit(before.size() / 2);
    EXPECT_FALSE(document.save());
  }
  EXPECT_NE(document.lastError().find("Failed to write to qb file"), std::string::npos);
  document.account.UserName = "line\nbreak";
  EXPECT_FALSE(document.save());
  EXPECT_NE(document.lastError().find("UserName"), std::string::npos);
  EXPECT_EQ(readFileBytes(file_), before);
  EXPECT_EQ(test::directoryNames(dir_.path()), namesBefore);

  FolderDocument elsewhere;
  elsewhere.path = (dir_ / "no-such-dir" / "doc.qb").string();
  EXPECT_FALSE(elsewhere.save());
  EXPECT_NE(elsewhere.lastError().find("Failed to open qb file"), std::string::npos);
  EXPECT_FALSE(FolderDocument().save());

  // Only a regular file is ever replaced.
  ASSERT_EQ(mkfifo((dir_ / "pipe.qb").c_str(), 0600), 0);
  elsewhere.path = (dir_ / "pipe.qb").string();
  EXPECT_FALSE(elsewhere.save());
  EXPECT_TRUE(std::filesystem::is_fifo(dir_ / "pipe.qb"));
}

TEST_F(FolderDocumentTest, TheCurrentDocumentSetsTheLogThreshold) {
  test::CapturingLog log(LogLevel::Debug2);
  auto document = std::make_unique<FolderDocument>();
  setCurrentFolderDocument(document.get());
  EXPECT_FALSE(log.logger().isLevelEnabled(LogLevel::Info));  // a fresh document: NOTICE
  EXPECT_TRUE(log.logger().isLevelEnabled(LogLevel::Notice));
  document->setLogLevel(LogLevel::Debug);
  EXPECT_TRUE(log.logger().isLevelEnabled(LogLevel::Debug));
  FolderDocument other;
  other.setLogLevel(LogLevel::Error);
  document->assign(other);
  EXPECT_FALSE(log.logger().isLevelEnabled(LogLevel::Warning));
  document.reset();
  EXPECT_EQ(currentFolderDocument(), nullptr);
  EXPECT_TRUE(log.logger().isLevelEnabled(LogLevel::Info));
  EXPECT_FALSE(log.logger().isLevelEnabled(LogLevel::Debug));
}

// A document someone else wrote may name any file of ours as its log: its
// log file is not used.
TEST_F(FolderDocumentTest, ADocumentOfAnotherUserNamesNoLogFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the document another owner";
  test::CapturingLog log;
  writeFileBytes(file_, "[Log]\nFile=true\nFileName=/tmp/victim.log\n[Account]\nPOP3Server=p\n");
  FolderDocument document;
  document.path = file_.string();
  ASSERT_TRUE(document.load(nullptr));
  EXPECT_EQ(document.logSettings().fileName, "/tmp/victim.log");  // the user's own
  ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(document.logSettings().fileName, "");
  EXPECT_NE(log.fileText().find("[WARNING] The log file /tmp/victim.log is not used: the folder "
                                "document " +
                                file_.string() + " belongs to another user"),
            std::string::npos)
      << log.fileText();
}

TEST(FolderDocument, LogSettingsAndFieldForms) {
  FolderDocument document;
  EXPECT_EQ(document.logLevel(), LogLevel::Notice);
  EXPECT_TRUE(document.setFieldValue("filename", "/tmp/a.log"));
  EXPECT_TRUE(document.setFieldValue("console", "YES"));
  const LogSettings settings = document.logSettings();
  EXPECT_TRUE(settings.console);
  EXPECT_EQ(settings.fileName, "/tmp/a.log");
  EXPECT_EQ(settings.threshold, LogLevel::Notice);
  EXPECT_TRUE(document.setFieldValue("File", "false"));
  EXPECT_EQ(document.FileName, "");

  const struct {
    const char* key;
    const char* value;
  } refused[] = {{"POP3Port", "0"},
                 {"POP3Port", "65536"},
                 {"SMTPPort", "25x"},
                 {"APOP", "1"},
                 {"LogLevel", "loud"},
                 {"FragmentUnit", "-1"},
                 {"FragmentUnit", "4294967296"},
                 {"UserName", "a\r\nb"},
                 {"Width", "1"},
                 {"MailboxProtocol", "SMTP"},
                 {"IMAPTLS", "SSL"},
                 {"Nonsense", "x"}};
  for (const auto& c : refused) {
    EXPECT_FALSE(document.setFieldValue(c.key, c.value)) << c.key << "=" << c.value;
  }
  EXPECT_TRUE(FolderDocument::isPasswordKey("smtppassword"));
  EXPECT_FALSE(FolderDocument::isPasswordKey("SmtpUserName"));
}

}  // namespace
}  // namespace qb
