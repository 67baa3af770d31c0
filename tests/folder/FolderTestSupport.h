// Helpers of the folder tests: scripted password prompts, a file size limit, field lists.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "folder/FolderDocument.h"
#include "folder/FolderPasswordPrompt.h"
#include "support/ScratchDir.h"

namespace qb::test {

// Answers the password input and the Retry box from scripts; an exhausted
// script cancels.
class ScriptedPrompt : public FolderPasswordPrompt {
 public:
  ScriptedPrompt(std::deque<std::optional<std::string>> passwords = {},
                 std::deque<bool> retries = {})
      : passwords_(std::move(passwords)), retries_(std::move(retries)) {}

  bool askFolderPassword(const std::string&, std::string& password) override {
    ++asked;
    if (passwords_.empty() || !passwords_.front()) {
      return false;
    }
    password = *passwords_.front();
    passwords_.pop_front();
    return true;
  }
  bool retryAfterWrongPassword(const std::string& message) override {
    retryMessages.push_back(message);
    if (retries_.empty()) {
      return false;
    }
    const bool retry = retries_.front();
    retries_.pop_front();
    return retry;
  }

  int asked = 0;
  std::vector<std::string> retryMessages;

 private:
  std::deque<std::optional<std::string>> passwords_;
  std::deque<bool> retries_;
};

// Points TMPDIR at a scratch directory so that the working directories of a
// loaded document stay inside the test's own space.
class PrivateTemporaryDirectory {
 public:
  PrivateTemporaryDirectory() {
    const char* old = getenv("TMPDIR");
    if (old != nullptr) {
      previous_ = old;
    }
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTemporaryDirectory() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  ScratchDir dir_;
  std::optional<std::string> previous_;
};

// Tests on document files: copies of fixtures in a scratch directory, loads
// answered by a scripted prompt, working directories in a private TMPDIR.
class DocumentFileTest : public testing::Test {
 protected:
  std::string fixture(const std::string& name) {
    const auto path = dir_.path() / name;
    std::filesystem::copy_file(testDataPath(name), path);
    return path.string();
  }
  // The document at `path`, loaded with `password` as the prompt's one answer.
  static FolderDocument loaded(const std::string& path, const std::string& password = "") {
    ScriptedPrompt prompt({password});
    FolderDocument document;
    document.path = path;
    EXPECT_TRUE(document.load(&prompt)) << document.lastError();
    return document;
  }

  PrivateTemporaryDirectory temporary_;
  ScratchDir dir_;
};

// Makes every write past `bytes` fail (EFBIG), for root as for anybody.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit previous_{};
  sighandler_t previousHandler_;
};

// Every field of a document by key name.
inline std::map<std::string, std::string> fieldsOf(const FolderDocument& document) {
  std::map<std::string, std::string> result;
  for (const std::string& key : FolderDocument::fieldKeys()) {
    result[key] = document.fieldValue(key).value();
  }
  return result;
}

// The names in a directory, to show that a failed write leaves nothing behind.
inline std::vector<std::string> directoryNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qb::test
