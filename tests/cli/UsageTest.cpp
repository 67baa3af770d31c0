// quillbox-cli's help and usage errors at every level: help on standard output with exit 0, a
// usage error on standard error with exit 2.
#include <gtest/gtest.h>

#include "cli/FolderCliRun.h"
#include "core/Version.h"

namespace qb {
namespace {

// Runs quillbox-cli with requests for help and with wrong arguments, and checks the exit code, the
// stream used and pieces of the text. The rows of one table feed a single parameterized test body,
// where Outcome decides which exit code and which stream are expected. A separate test compares
// the version output with the program's own version constant. The command lists that several rows
// look for are shared constants, so a changed list is edited in one place.
enum class Outcome { Help, UsageError };

// One row of the table. The rows fill the fields by position, so a field added in the middle means
// changing them all.
struct UsageCase {
  // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  // May be empty: the NoArguments rows run the program with nothing but the language. BadLanguage
  // brings a second --lang, giving "--lang en --lang fr file", and expects the complaint about it.
  std::vector<std::string> args;  // after --lang
  const char* language;
  // Help also stands for the version rows, which likewise print to standard output and exit with
  // 0.
  Outcome outcome;
  // Pieces of the text, not the whole: each must occur somewhere, in whatever order, so wording
  // around them can change freely.
  std::vector<const char*> shown;  // each on standard output (help) or standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UsageCase. A failure then shows the row's name instead of a dump of the object's bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it only gives the test body access to the current row through GetParam.
class CliUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, HelpOnStandardOutputUsageErrorsExitTwo) {
  const UsageCase& c = GetParam();
  // The language goes before the row's own arguments because it is an option of the program, not
  // of a group or command. UploadHelp thus runs as "--lang en file upload -h".
  std::vector<std::string> args = {"--lang", c.language};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // A document that does not exist: neither help nor a usage error loads one.
  const auto result = test::runCli(args, {{"QUILLBOX_FOLDER", "/nonexistent/folder.qb"}});
  const bool help = c.outcome == Outcome::Help;
  // Standard error is attached to the failure message, since it usually tells why a help row did
  // not exit with 0.
  EXPECT_EQ(result.exitCode, help ? 0 : 2) << result.err;
  // The stream that is not expected must stay empty: help may not leave a warning on standard
  // error, and a usage error may not put anything into output that a script reads.
  EXPECT_EQ(help ? result.err : result.out, "");
  const std::string& shown = help ? result.out : result.err;
  // Checks go on after a missing piece, so one run reports each one that is absent, together with
  // the full text.
  for (const char* text : c.shown) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }
}

// The CLI says the version the About box says: the project's, not a number
// of its own.
TEST(CliVersion, IsTheProgramVersion) {
  // Compares the whole output, newline included, while the version rows of the table only look for
  // "quillbox-cli " and the exit code. The document named here does not exist, so the version must
  // be printed without loading one.
  const auto result = test::runCli({"--version"}, {{"QUILLBOX_FOLDER", "/nonexistent/folder.qb"}});
  EXPECT_EQ(result.out, "quillbox-cli " + std::string(programVersion) + "\n");
}

// These lists are searched for as exact text, so the order of the commands counts: renaming one,
// or putting a new one between two others, fails the rows that use the list. They stand
// untranslated in the Japanese texts as well, where HelpInJapanese and NoArgumentsInJapanese look
// for them.
const char* const folderLine = "folder show|set|new|sign-in|keys|encrypt|decrypt";
const char* const mailLine = "mail compose|extract|headers";
// Only the beginning of the list has to match up to save-mail; commands printed after it do not
// disturb the search.
const char* const fileLine = "file list|mails|upload|download|delete|rename|save-mail";

using O = Outcome;

// The rows go from the program to its groups to single commands, first help and then usage errors.
// CommandErrorInJapanese, for example, runs "--lang ja file rename a": one name where OLD and NEW
// are needed, so it expects exit 2, empty standard output, and both the Japanese complaint and the
// usage line on standard error. The lambda at the end names the tests after their rows, as in
// Cli/CliUsage.HelpOnStandardOutputUsageErrorsExitTwo/LongHelp, so a single row can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsage,
    testing::Values(
        // The program's help.
        UsageCase{"LongHelp", {"--help"}, "en", O::Help, {"usage: quillbox-cli", fileLine}},
        UsageCase{"ShortHelp", {"-h"}, "en", O::Help, {folderLine, mailLine, fileLine}},
        UsageCase{"HelpCommand", {"help"}, "en", O::Help, {"--password-file", "--version"}},
        UsageCase{"HelpInJapanese", {"--help"}, "ja", O::Help, {"使い方: quillbox-cli", mailLine}},
        UsageCase{"Version", {"--version"}, "en", O::Help, {"quillbox-cli "}},
        UsageCase{"VersionCommand", {"version"}, "en", O::Help, {"quillbox-cli "}},
        // A group's help.
        UsageCase{"FolderHelp", {"folder", "--help"}, "en", O::Help, {"show [FILE.qb] [--reveal]"}},
        UsageCase{"MailHelp", {"mail", "-h"}, "en", O::Help, {"compose FILE", "headers MAIL.eml"}},
        UsageCase{"FileHelp", {"file", "help"}, "en", O::Help, {"file COMMAND", "rename OLD NEW"}},
        UsageCase{"HelpOfAGroup", {"help", "file"}, "en", O::Help, {"save-mail UIDL [-o PATH]"}},
        UsageCase{"GroupHelpInJapanese", {"file", "--help"}, "ja", O::Help, {"rename 旧名 新名"}},
        // A command's help, wherever -h stands; the command does not run.
        UsageCase{
            "UploadHelp", {"file", "upload", "-h"}, "en", O::Help, {"file upload [-r] FILE..."}},
        UsageCase{"DownloadHelp",
                  {"file", "download", "x", "--help"},
                  "en",
                  O::Help,
                  {"file download NAME...|-r PREFIX...|--all [-o PATH]", "--output PATH"}},
        UsageCase{
            "SaveMailHelp", {"file", "save-mail", "--help"}, "en", O::Help, {"save-mail UIDL"}},
        UsageCase{"ShowHelp", {"folder", "show", "-h"}, "en", O::Help, {"--reveal"}},
        UsageCase{"ExtractHelp", {"mail", "extract", "--help"}, "en", O::Help, {"-o, --output"}},
        UsageCase{"HelpOfACommand", {"help", "mail", "compose"}, "en", O::Help, {"--attachment"}},
        UsageCase{
            "GroupHelpOfACommand", {"folder", "help", "keys"}, "en", O::Help, {"folder keys"}},
        UsageCase{"CommandHelpInJapanese",
                  {"file", "upload", "--help"},
                  "ja",
                  O::Help,
                  {"使い方: quillbox-cli [オプション] file upload"}},
        // Usage errors of the program.
        UsageCase{"NoArguments",
                  {},
                  "en",
                  O::UsageError,
                  {"no command given", "usage: quillbox-cli", folderLine, mailLine, fileLine}},
        UsageCase{"NoArgumentsInJapanese",
                  {},
                  "ja",
                  O::UsageError,
                  {"コマンドが指定されていません", "使い方: quillbox-cli", fileLine}},
        UsageCase{"UnknownGroup",
                  {"teleport"},
                  "en",
                  O::UsageError,
                  {"unknown command: teleport", fileLine}},
        UsageCase{"UnknownOption", {"--colour"}, "en", O::UsageError, {"unknown option: --colour"}},
        UsageCase{"OptionWithoutValue",
                  {"--folder"},
                  "en",
                  O::UsageError,
                  {"option --folder is missing its value", folderLine}},
        UsageCase{"BadLanguage", {"--lang", "fr", "file"}, "en", O::UsageError, {"--lang takes"}},
        UsageCase{"HelpOfAnUnknownGroup",
                  {"help", "teleport"},
                  "en",
                  O::UsageError,
                  {"unknown command: teleport"}},
        // Usage errors of a group.
        UsageCase{"FolderWithoutCommand",
                  {"folder"},
                  "en",
                  O::UsageError,
                  {"no command given", "folder COMMAND", "decrypt [FILE.qb]"}},
        UsageCase{"UnknownMailCommand",
                  {"mail", "frobnicate"},
                  "en",
                  O::UsageError,
                  {"unknown command: frobnicate", "extract MAIL.eml"}},
        UsageCase{"FileWithoutCommand",
                  {"file"},
                  "en",
                  O::UsageError,
                  {"no command given", "file COMMAND", "save-mail UIDL [-o PATH]"}},
        UsageCase{"UnknownFileCommandInJapanese",
                  {"file", "move"},
                  "ja",
                  O::UsageError,
                  {"不明なコマンドです: move", "file コマンド", "rename 旧名 新名"}},
        // Usage errors of a command: the detail names what is wrong.
        UsageCase{"MailCommandWithoutFile",
                  {"mail", "extract"},
                  "en",
                  O::UsageError,
                  {"wrong arguments for mail extract", "mail extract MAIL.eml [-o PATH]"}},
        UsageCase{"UnknownCommandOption",
                  {"file", "list", "--bogus"},
                  "en",
                  O::UsageError,
                  {"unknown option: --bogus", "file list [--tsv", "file list --help"}},
        UsageCase{"AnotherCommandsOption",
                  {"file", "upload", "x", "--tsv"},
                  "en",
                  O::UsageError,
                  {"unknown option: --tsv", "file upload [-r] FILE..."}},
        UsageCase{"ShortOptionWithoutValue",
                  {"file", "download", "x", "-o"},
                  "en",
                  O::UsageError,
                  {"option -o is missing its value"}},
        UsageCase{"FlagWithAValue",
                  {"file", "list", "--tsv=yes"},
                  "en",
                  O::UsageError,
                  {"option --tsv takes no value"}},
        UsageCase{"TooManyOperands",
                  {"folder", "show", "a.qb", "b.qb"},
                  "en",
                  O::UsageError,
                  {"too many arguments for folder show"}},
        UsageCase{"CommandErrorInJapanese",
                  {"file", "rename", "a"},
                  "ja",
                  O::UsageError,
                  {"file rename の引数が正しくありません", "rename 旧名 新名"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb
