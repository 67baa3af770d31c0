// A real FUSE mount of a fresh folder on the real servers, and the shell tools run on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/FileCliFixture.h"

namespace qb {

// Why no mount can be made here; empty when one can.
inline std::string whyNoMount() {
#ifndef QB_TEST_HAVE_FUSE
  return "quillbox-cli was built without libfuse3";
#else
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  }
  ::close(fd);
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0) {
    return "fusermount3 is not installed (scripts/setup.sh installs fuse3)";
  }
  return {};
#endif
}

inline bool mountedAt(const std::filesystem::path& directory) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == directory.string()) {
      return true;
    }
  }
  return false;
}

class MountTest : public FileCommandsTest {
 protected:
  void SetUp() override {
    FileCommandsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (const std::string why = whyNoMount(); !why.empty()) {
      if (test::MailServer::requiredByCi()) {
        FAIL() << why;
      }
      GTEST_SKIP() << why;
    }
    std::filesystem::create_directory(mountPoint_);
    makeDocument({});
  }

  // Always unmounted, whatever the test did.
  void TearDown() override {
    if (mountedAt(mountPoint_)) {
      test::runChild({"fusermount3", "-u", "-z", mountPoint_.string()});
    }
    child_.reset();
  }

  // Starts `quillbox-cli mount` and waits until the directory is mounted.
  void mount(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "--lang",   "en",  "-v",        "mount", doc_, mountPoint_.string(),
        "--settle", "0.5", "--refresh", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    test::ChildOptions options;
    options.environment = test::cliEnvironment({{"TMPDIR", temporary_.path().string()}});
    options.ownSession = true;
    options.timeout = std::chrono::seconds(180);
    child_ = std::make_unique<test::RunningChild>(test::cliArguments(args), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!mountedAt(mountPoint_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(mountedAt(mountPoint_)) << "not mounted in time";
  }

  // Ends the mount with the signal; its exit code (-1: it did not end by itself).
  int endMount(int signalNumber = SIGTERM) {
    child_->signal(signalNumber);
    const test::ChildResult result = child_->wait();
    child_.reset();
    mountLog_ = result.err;
    return result.exited ? result.status : -1;
  }

  // Waits for the mount to end by itself (an unmount from outside).
  int mountEnded() {
    const test::ChildResult result = child_->wait();
    child_.reset();
    mountLog_ = result.err;
    return result.exited ? result.status : -1;
  }

  // A shell command in the scratch directory, MNT standing for the mount point.
  test::ChildResult sh(const std::string& command) {
    test::ChildOptions options;
    options.directory = dir_.path();
    options.timeout = std::chrono::seconds(120);
    options.environment = test::cliEnvironment({{"MNT", mountPoint_.string()}});
    return test::runChild({"/bin/sh", "-c", command}, options);
  }

  // The stored names, from `file list --tsv`.
  std::set<std::string> storedNames() {
    const auto listed = file({"list", "--tsv"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> names;
    for (const auto& row : tsvRows(listed.out)) {
      names.insert(row.at(0));
    }
    return names;
  }

  test::ScratchDir mountBase_;
  std::filesystem::path mountPoint_ = std::filesystem::canonical(mountBase_.path()) / "mnt";
  std::unique_ptr<test::RunningChild> child_;
  std::string mountLog_;
};

}  // namespace qb
