// The four-page account configuration sheet.
#pragma once

#include <functional>

class QWidget;

namespace qb {
class FolderDocument;
}

namespace qb::ui {

// The four-page account configuration, modal over owner, working on
// `document`: a page writes its controls back only when OK closes the sheet
// and the page was shown at least once. `anyEncryptedFileShown` tells the
// Format page whether the file pass phrase may still change.
bool configureAccount(QWidget* owner, FolderDocument& document,
                      const std::function<bool()>& anyEncryptedFileShown);

}  // namespace qb::ui
