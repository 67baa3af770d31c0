// quillbox-cli's usage errors: exit code 2 and a usage that names what to type.
#include <gtest/gtest.h>

#include "cli/FolderCliRun.h"

namespace qb {
namespace {

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // after --lang
  const char* language;
  std::vector<const char*> shown;  // each must be on standard error
};

class CliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, ExitsTwoWithAUsage) {
  const UsageCase& c = GetParam();
  std::vector<std::string> args = {"--lang", c.language};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = test::runCli(args);
  EXPECT_EQ(result.exitCode, 2) << result.err;
  EXPECT_EQ(result.out, "");
  for (const char* text : c.shown) {
    EXPECT_NE(result.err.find(text), std::string::npos) << text << "\n" << result.err;
  }
}

const char* const everyGroup[] = {"folder show|set|encrypt|decrypt", "mail compose|extract|headers",
                                  "file list|mails|upload|download|delete|rename|save-mail"};

INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        UsageCase{"NoArguments",
                  {},
                  "en",
                  {"no command given", "usage: quillbox-cli", everyGroup[0], everyGroup[1],
                   everyGroup[2]}},
        UsageCase{"NoArgumentsInJapanese",
                  {},
                  "ja",
                  {"コマンドが指定されていません", "使い方: quillbox-cli", everyGroup[0],
                   everyGroup[1], everyGroup[2]}},
        UsageCase{"UnknownGroup", {"teleport"}, "en", {"unknown command: teleport", everyGroup[2]}},
        UsageCase{"OptionWithoutValue", {"--folder"}, "en", {"missing its value", everyGroup[0]}},
        UsageCase{"FolderWithoutCommand", {"folder"}, "en", {"no command given", everyGroup[0]}},
        UsageCase{"UnknownMailCommand",
                  {"mail", "frobnicate"},
                  "en",
                  {"unknown command: frobnicate", everyGroup[1]}},
        UsageCase{"MailCommandWithoutFile",
                  {"mail", "extract"},
                  "en",
                  {"mail extract MAIL.eml [-o PATH]"}},
        UsageCase{"FileWithoutCommand",
                  {"file"},
                  "en",
                  {"no command given", "file COMMAND", "save-mail UIDL [-o PATH]"}},
        UsageCase{"UnknownFileCommandInJapanese",
                  {"file", "move"},
                  "ja",
                  {"不明なコマンドです: move", "file コマンド", "rename 旧名 新名"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
