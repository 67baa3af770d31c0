// The folder password and new-password dialogs.
#pragma once

#include <string>

class QWidget;

namespace qb {
class FolderDocument;
}

namespace qb::ui {

// The folder password asked when an encrypted document is opened. On OK the
// typed text replaces `password`; on Cancel it stays.
bool askFolderPassword(QWidget* owner, std::string& password);

// A new password typed twice. True when both entries matched and OK was
// pressed; the text then replaces `password`. Equal empty entries are a
// valid (empty) password.
bool askNewPassword(QWidget* owner, std::string& password);

// The folder encryption dialog: -1 cancelled, 1 encrypt, 0 plain. On 0 or 1
// the password shown has been copied into `folderPassword`.
int askFolderEncryption(QWidget* owner, bool encrypted, std::string& folderPassword);

}  // namespace qb::ui
