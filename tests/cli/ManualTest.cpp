// The manual page and the shell completion files name every command and option the usage names.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cli/FolderCliRun.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

// The groups and commands of the program's help ("  file list|mails|...").
std::vector<std::pair<std::string, std::string>> commandsOfTheUsage(const std::string& help) {
  // A line counts only if it is two spaces, one lower-case word, a space and a list of names
  // joined by bars up to the line's end. Lines with further text, such as option descriptions, do
  // not match.
  std::vector<std::pair<std::string, std::string>> commands;
  const std::regex line(R"(\n  ([a-z]+) ([a-z|-]+)\n)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator();
       ++it) {
    const std::string group = (*it)[1];
    std::string names = (*it)[2];
    // The last name has no bar after it, so the line's end stands in for one. For "show|set" the
    // first bar is at 4 and gives "show"; the second search finds none, takes 8 and gives "set";
    // start becomes 9 and the loop ends.
    for (size_t start = 0; start <= names.size();) {
      const size_t bar = std::min(names.find('|', start), names.size());
      commands.emplace_back(group, names.substr(start, bar - start));
      start = bar + 1;
    }
  }
  return commands;
}

std::set<std::string> optionsIn(const std::string& help) {
  std::set<std::string> options;
  // An option must follow a blank, a bracket, a bar or a comma, so the hyphen inside "save-mail"
  // starts none. The captured part leaves that character out: "[-o PATH]" gives "-o".
  const std::regex option(R"((?:^|[\s\[(|,])(--?[a-z][a-z-]*))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[1]);
  }
  return options;
}

// The page's text without font changes and with its escaped hyphens plain.
std::string plainManual(std::string page) {
  // In the page source an option may read \fB\-\-help\fR; both replacements together turn it into
  // --help, which a plain search can find.
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(page, std::regex(R"(\\-)"), "-");
}

bool hasWord(const std::string& text, const std::string& word) {
  // A neighbouring lower-case letter or hyphen rules a match out, so "-o" is not found inside
  // "--output", nor "show" inside a longer hyphenated name.
  const std::regex bounded("(^|[^a-z-])" + std::regex_replace(word, std::regex("-"), "\\-") +
                           "($|[^a-z-])");
  return std::regex_search(text, bounded);
}

TEST(ManualAndCompletion, NameEveryCommandAndOptionOfTheUsage) {
  const auto help = test::runCli({"--lang", "en", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  const auto commands = commandsOfTheUsage(help.out);
  // Without this floor a changed help layout could yield no commands, and the loop below would
  // pass without checking one.
  ASSERT_GE(commands.size(), 16u) << help.out;
  std::set<std::string> options = optionsIn(help.out);

  const std::string manual =
      plainManual(test::readFileBytes(std::string(QB_SOURCE_DIR) + "/man/quillbox-cli.1"));
  const std::string bash =
      test::readFileBytes(std::string(QB_SOURCE_DIR) + "/completion/quillbox-cli.bash");
  const std::string zsh =
      test::readFileBytes(std::string(QB_SOURCE_DIR) + "/completion/_quillbox-cli");
  for (const auto& [group, command] : commands) {
    SCOPED_TRACE(group + " " + command);
    EXPECT_NE(manual.find(".B " + group + " " + command), std::string::npos);
    EXPECT_TRUE(hasWord(bash, command));
    EXPECT_TRUE(hasWord(zsh, command));
    const auto commandHelp = test::runCli({"--lang", "en", group, command, "--help"});
    ASSERT_EQ(commandHelp.exitCode, 0) << commandHelp.err;
    const auto own = optionsIn(commandHelp.out);
    // Options of single commands join those of the program here, so the option checks have to wait
    // until this loop is done.
    options.insert(own.begin(), own.end());
  }
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(hasWord(manual, option));
    EXPECT_TRUE(hasWord(bash, option));
    EXPECT_TRUE(hasWord(zsh, option));
  }
}

TEST(ManualAndCompletion, TheCompletionFilesAreValidScripts) {
  for (const auto& [shell, file] :
       {std::pair{"bash", "quillbox-cli.bash"}, std::pair{"zsh", "_quillbox-cli"}}) {
    SCOPED_TRACE(shell);
    // With -n the shell parses the script without running its commands, so a non-zero status
    // points to a syntax error. A shell that cannot be started is told apart by the started flag.
    const auto checked = test::runChild(
        {shell, "-n", std::string(QB_SOURCE_DIR) + "/completion/" + file}, test::ChildOptions{});
    ASSERT_TRUE(checked.started) << shell << " is not installed (scripts/setup.sh installs it)";
    EXPECT_EQ(checked.status, 0) << checked.err;
  }
}

}  // namespace
}  // namespace qb
