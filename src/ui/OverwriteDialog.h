// The question asked when an uploaded file is already stored.
#pragma once

#include <QString>

#include "jobs/FolderFlows.h"

class QWidget;

namespace qb::ui {

// The five-button question for `name`, modal over owner. Enter answers Skip,
// Escape and the close box Cancel.
OverwriteAnswer askOverwrite(QWidget* owner, const QString& name);

// The question as the dialog shows it: at most 1023 bytes of UTF-8, cut on a
// character boundary.
QString overwriteQuestion(const QString& name);

}  // namespace qb::ui
