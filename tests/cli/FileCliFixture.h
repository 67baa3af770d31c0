// A fresh mailbox on the real servers, a folder document for it and quillbox-cli file runs on it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/FolderCliRun.h"
#include "support/MailServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {

// The fields of each line of `file list --tsv`.
inline std::vector<std::vector<std::string>> tsvRows(const std::string& out) {
  // Fields are kept by position, and an empty one in the middle stays as an empty string. An empty
  // last field is lost, because getline() finds nothing after the final tab: "a\t\tb\t" gives
  // three fields, not four. Tests that care about the last column have to allow for that.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) {
      fields.push_back(field);
    }
    rows.push_back(fields);
  }
  return rows;
}

class FileCommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    server_ = test::MailServer::find(&whyNot);
    // Without the servers the test is skipped on a developer's machine but fails where CI requires
    // them, so a broken CI setup cannot pass unnoticed.
    if (server_ == nullptr) {
      if (test::MailServer::requiredByCi()) {
        FAIL() << whyNot;
      }
      GTEST_SKIP() << whyNot;
    }
    user_ = server_->createUser("cli");
  }

  // A document for the fresh mailbox with the given sending options.
  void makeDocument(const std::vector<std::string>& options) {
    std::vector<std::string> args = {
        "folder", "set", doc_, "POP3Server=" + server_->host(),
        "POP3Port=" + std::to_string(server_->pop3Port()), "SMTPServer=" + server_->host(),
        "SMTPPort=" + std::to_string(server_->smtpNoStartTlsPort()), "UserName=" + user_.address,
        "Password=" + user_.password, "MailAddress=" + user_.address,
        "PassPhrase=a file pass phrase",
        // Used by MailboxProtocol=IMAP only.
        "IMAPServer=" + server_->host(), "IMAPPort=" + std::to_string(server_->imapsPort()),
        "IMAPTLS=TLS"};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = test::runCli(args, {{"TMPDIR", temporary_.path().string()}});
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  test::CliResult file(std::vector<std::string> args) {
    // Goes in front of the test's own arguments, so these start with the file command. English is
    // fixed because tests compare message texts.
    args.insert(args.begin(), {"--lang", "en", "--folder", doc_, "file"});
    return test::runCli(args, {{"TMPDIR", temporary_.path().string()}});
  }

  // The account's working directory for stored files, as quillbox-cli makes it.
  std::filesystem::path workingFiles() const {
    // canonical() resolves links in the temporary path, and it needs that directory to exist.
    return std::filesystem::canonical(temporary_.path()) /
           ("Quillbox-" + std::to_string(::geteuid())) / user_.address / "file";
  }

  // The file name given here is the name the upload stores. A second call with the same name
  // replaces the first content.
  std::string source(const std::string& name, const std::string& bytes) {
    test::writeFileBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  const test::MailServer* server_ = nullptr;
  test::MailUser user_;
  // temporary_ is the TMPDIR of the runs, dir_ holds the document and the sources, and out_ takes
  // the downloads.
  test::ScratchDir temporary_;
  test::ScratchDir dir_;
  test::ScratchDir out_;
  // Built from dir_, so it must stay declared after it: members are initialized in declaration
  // order.
  std::string doc_ = (dir_ / "folder.qb").string();
};

}  // namespace qb
