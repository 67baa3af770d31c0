// The question asked when an uploaded file is already stored.
#pragma once

#include <QString>

class QWidget;

namespace qb::ui {

// The answers of the overwrite question; the batch upload keeps the same
// values as its overwrite mode.
enum class OverwriteAnswer : int {
  Overwrite = 0,
  OverwriteAll = 1,
  Skip = 2,
  SkipAll = 3,
  Cancel = 4
};

// The five-button question for `name`, modal over owner. Enter answers Skip,
// Escape and the close box Cancel.
OverwriteAnswer askOverwrite(QWidget* owner, const QString& name);

// The question as the dialog shows it: at most 1023 bytes of UTF-8, cut on a
// character boundary.
QString overwriteQuestion(const QString& name);

}  // namespace qb::ui
