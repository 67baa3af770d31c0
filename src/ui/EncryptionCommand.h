// The command that encrypts or decrypts the saved folder document.
#pragma once

class QWidget;

namespace qb {
class FolderDocument;
}

namespace qb::ui {

// Switches a saved document between its plain and its encrypted form and
// sets its folder password, through the folder encryption dialog.
void configureEncryption(QWidget* owner, FolderDocument& document);

}  // namespace qb::ui
