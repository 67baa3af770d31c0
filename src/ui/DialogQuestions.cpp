#include "ui/DialogQuestions.h"

#include "ui/OverwriteDialog.h"
#include "ui/Prompts.h"
#include "ui/QtText.h"

namespace qb::ui {

OverwriteAnswer DialogQuestions::askOverwrite(const std::string& sourcePath, bool onlyFile) {
  if (!onlyFile) {
    return ui::askOverwrite(owner_, QString::fromStdString(sourcePath));
  }
  const auto answer =
      Prompts::message(owner_, MessageIcon::Question, qtext(Text::UiOverwriteCaption),
                       qformat(Text::UiSingleOverwriteQuestion, sourcePath.c_str()),
                       QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  return answer == QMessageBox::Ok ? OverwriteAnswer::Overwrite : OverwriteAnswer::Skip;
}

bool DialogQuestions::uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) {
  QString listed;
  for (const std::string& problem : problems) {
    listed += QStringLiteral("\n") + QString::fromStdString(problem);
  }
  const auto answer =
      Prompts::message(owner_, MessageIcon::Question, qtext(Text::UiWindowsNamesCaption),
                       qformat(Text::UiWindowsNamesQuestion, listed.toStdString().c_str()),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  return answer == QMessageBox::Yes;
}

void DialogQuestions::reportRefusal(const std::string& reason) {
  Prompts::message(owner_, MessageIcon::Error, qtext(Text::JobFilenameRenameError),
                   QString::fromStdString(reason));
}

}  // namespace qb::ui
