// The folder flows' questions answered with the window's dialogs.
#pragma once

#include "jobs/FolderFlows.h"

class QWidget;

namespace qb::ui {

// An overwrite is asked with the five-button dialog, or for a batch of one
// with a plain OK/Cancel box; a refusal is shown in an error box. Every box
// goes through Prompts, so a test can answer it.
class DialogQuestions : public FlowQuestions {
 public:
  explicit DialogQuestions(QWidget* owner) : owner_(owner) {}
  OverwriteAnswer askOverwrite(const std::string& sourcePath, bool onlyFile) override;
  void reportRefusal(const std::string& reason) override;
  // One Yes/No box listing the problems; No leaves those files out.
  bool uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) override;

 private:
  QWidget* owner_;
};

}  // namespace qb::ui
