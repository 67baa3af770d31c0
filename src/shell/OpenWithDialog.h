// The Open With chooser: the desktop's applications for a file's type, or another program.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/Applications.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qb::shell {

// What the user chose to open a file with: a desktop application (its id)
// or a program of their own (its path, started with the file as its one
// argument).
struct OpenWithChoice {
  std::string applicationId;
  std::string program;
};

// Lists the applications the desktop knows for the file's type (every
// application it shows when none is registered for the type) and a field
// for another program, with "Other…" to pick one from the disk.
class OpenWithDialog : public QDialog {
  Q_OBJECT

 public:
  // reason: why it asks (no default application), or empty.
  OpenWithDialog(QWidget* parent, const std::string& fileName, const QString& reason);

  // Valid after the dialog was accepted.
  OpenWithChoice choice() const { return choice_; }
  const std::vector<Application>& applications() const { return applications_; }
  // The applications' list and the program field, for tests.
  QListWidget* list() const { return list_; }
  QLineEdit* programField() const { return program_; }

  void accept() override;

  // For tests, in place of the dialog's modal loop: returns the result code.
  static std::function<int(OpenWithDialog& dialog)> runHook;

 private:
  void browse();
  void updateOpenButton();

  std::vector<Application> applications_;
  QListWidget* list_;
  QLineEdit* program_;
  QLabel* refusal_;
  QPushButton* open_;
  OpenWithChoice choice_;
};

// Asks which application opens the file; none when the user cancelled.
std::optional<OpenWithChoice> chooseApplication(QWidget* parent, const std::string& fileName,
                                                const QString& reason);
// Starts the chosen application or program on the file (processFd as
// launchApplication gives it).
bool launchChoice(const OpenWithChoice& choice, const std::string& path, int& processFd,
                  std::string& error);

}  // namespace qb::shell
