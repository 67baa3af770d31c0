// The copy of a document's FolderKey kept per account in the user's own configuration directory.
#pragma once

#include <string>

namespace qb {

class FolderDocument;

// The Windows program leaves FolderKey out of a plain document it writes
// anew, and without its key the folder's files list as foreign. So the key
// also lives in $XDG_CONFIG_HOME/quillbox/folder-keys/ (~/.config when the
// variable is unset), one file per account (user, server, port), readable by
// its owner only: "FolderKey=" and the key scrambled as the document
// scrambles it, or for an encrypted document that text in the encrypted form
// under the document's folder password.

// The copy's path for the document's account; empty when the account names
// no user and server, or no home is known.
std::string folderKeyCopyPath(const FolderDocument& document);

// Writes the copy when the document holds a key the copy does not have.
// False (logged) when the copy cannot be written.
bool keepFolderKeyCopy(const FolderDocument& document);

// The key the copy holds for a document without one: empty when there is no
// copy, or an encrypted one that the document's folder password does not open.
std::string folderKeyFromCopy(const FolderDocument& document);

}  // namespace qb
