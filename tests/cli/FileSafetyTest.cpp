// quillbox-cli runs that must never lose or mix up a file: parallel processes, interrupted
// commands, full disks, planted links.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/FileCliFixture.h"

namespace qb {
namespace {

using test::randomBytes;
using test::readFileBytes;

TEST_F(FileCommandsTest, ParallelUploadsFromSeparateProcessesAreEachConfirmed) {
  makeDocument({});
  constexpr int count = 6;
  std::vector<std::string> contents;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    contents.push_back(randomBytes(3000 + static_cast<size_t>(i), 40 + static_cast<unsigned>(i)));
    names.push_back("part" + std::to_string(i) + ".bin");
    paths.push_back(source(names.back(), contents.back()));
  }
  std::vector<test::CliResult> results(count);
  {
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i) {
      runs.emplace_back([&, i] { results[i] = file({"upload", paths[i]}); });
    }
    for (auto& run : runs) {
      run.join();
    }
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(results[i].exitCode, 0) << names[i] << ": " << results[i].err;
  }
  // Each process's confirmation finds its own mail only if no two share a
  // Message-ID (and a server may drop a second mail with the same one).
  std::set<std::string> messageIds;
  for (const std::string& mail : server_->messages(user_)) {
    const size_t start = mail.find("\nMessage-ID: ");
    ASSERT_NE(start, std::string::npos);
    const size_t end = mail.find_first_of("\r\n", start + 1);
    messageIds.insert(mail.substr(start + 1, end - start - 1));
  }
  EXPECT_EQ(messageIds.size(), static_cast<size_t>(count));
  std::vector<std::string> args = {"download"};
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), {"-o", out_.path().string()});
  const auto result = file(args);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(readFileBytes(out_ / names[i]), contents[i]) << names[i];
  }
}

}  // namespace
}  // namespace qb
