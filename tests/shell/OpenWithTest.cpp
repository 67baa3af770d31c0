// The Open With chooser and the start of a program the user chose, on the
// test program's private desktop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <filesystem>
#include <fstream>

#include "PrivateDesktop.h"
#include "WindowFixture.h"
#include "shell/OpenWithDialog.h"
#include "support/ScratchDir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;

// A program that writes how many arguments it got and each on a line.
fs::path argumentRecorder(const ScratchDir& dir) {
  const fs::path script = dir / "arguments.sh";
  writeFileBytes(script,
                 "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >'" +
                     (dir / "arguments").string() + ".tmp' && mv '" + (dir / "arguments").string() +
                     ".tmp' '" + (dir / "arguments").string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(OpenWith, TheChooserListsTheTypesApplicationsOrEveryOneAndChecksAProgram) {
  {
    shell::OpenWithDialog dialog(nullptr, "note.txt", {});
    ASSERT_FALSE(dialog.applications().empty());
    EXPECT_EQ(dialog.applications().front().id, "qbtest-recorder.desktop");
    EXPECT_EQ(dialog.list()->currentItem()->text().toStdString(), "Recorder");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.choice().applicationId, "qbtest-recorder.desktop");
    EXPECT_TRUE(dialog.choice().program.empty());
  }
  {
    // No application for the type: every one the desktop shows, to pick from.
    shell::OpenWithDialog dialog(nullptr, "data.qbunknown", QStringLiteral("no default"));
    EXPECT_EQ(dialog.applications().size(), shell::allApplications().size());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("reason"))->text().toStdString(),
              "no default");
    // Something that is no program is refused in the dialog, which stays.
    dialog.programField()->setText(QStringLiteral("no-such-program-qb"));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    auto* refusal = dialog.findChild<QLabel*>(QStringLiteral("refusal"));
    EXPECT_FALSE(refusal->isHidden());
    EXPECT_NE(refusal->text().toStdString().find("no-such-program-qb"), std::string::npos);
    ScratchDir dir;
    writeFileBytes(dir / "plain", "text");
    fs::permissions(dir / "plain", fs::perms::owner_read | fs::perms::owner_write);
    dialog.programField()->setText(QString::fromStdString((dir / "plain").string()));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // A name is looked up in PATH.
    dialog.programField()->setText(QStringLiteral("sh"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.choice().applicationId.empty());
    EXPECT_EQ(fs::path(dialog.choice().program).filename(), "sh");
    EXPECT_TRUE(fs::path(dialog.choice().program).is_absolute());
  }
}

// The file goes to the program as one argument, exactly as it is named:
// blanks, quotes, ";" and "$(...)" run nothing.
TEST(OpenWith, AChosenProgramGetsTheFileAsItsOneArgumentWithoutAShell) {
  ScratchDir dir;
  const fs::path program = argumentRecorder(dir);
  const fs::path file = dir / "it's a \"test\"; touch PWNED $(touch PWNED2).txt";
  writeFileBytes(file, "x");
  int processFd = -1;
  std::string error;
  ASSERT_TRUE(shell::launchChoice({{}, program.string()}, file.string(), processFd, error))
      << error;
  EXPECT_GE(processFd, 0);
  UniqueFd watched(processFd);
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "arguments"); }, 10000));
  EXPECT_EQ(readFileBytes(dir / "arguments"), "1\n" + file.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  EXPECT_FALSE(fs::exists(dir / "PWNED2"));
  EXPECT_FALSE(fs::exists("PWNED"));

  EXPECT_FALSE(
      shell::launchChoice({{}, (dir / "missing").string()}, file.string(), processFd, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace qb::test
