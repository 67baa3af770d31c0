// The folder key's signature on stored files: what makes a file the folder's
// own, and how the reader and the writer check and make it.
#pragma once

#include <string>
#include <string_view>

#include "mail/MailItem.h"

namespace qb {

struct StoredFileHeaders;

// A folder key (FolderDocument::FolderKey) signs every stored file the folder
// sends: X-QB-Content-Digest is HMAC-SHA-256 under a key derived from it over
// the SHA-256 of the file's bytes, and X-QB-Tag HMAC-SHA-256 under another
// derived key over the stored-file fields (X-QB-Filename, X-QB-Filesize,
// X-QB-LastUpdate, Date, Message-ID, X-QB-Crypt, a part's X-QB-Fragment
// fields) and that digest, as the reader unfolds them (docs/encryption.md). Nobody without the key
// can make either, so a stored file with a valid tag is the folder's own.

// What the tag says of a stored file: its own (a valid tag), not signed (no
// tag: the Windows program's files, unless requireSigned) or foreign.
FileOrigin storedFileOrigin(const StoredFileHeaders& headers, const std::string& folderKey,
                            bool requireSigned);

// The same for many files under one key: the derived keys are made once
// (a listing checks every stored file's tag).
class FolderSignature {
 public:
  FolderSignature(const std::string& folderKey, bool requireSigned);
  FileOrigin originOf(const StoredFileHeaders& headers) const;

 private:
  std::string tagKey_;  // empty: no folder key
  bool requireSigned_;
};

// X-QB-Content-Digest in its first form: the keyed digest of a file's
// SHA-256 (lower-case hex). Earlier uploads carry it; readers still take it.
std::string contentDigestOf(const std::string& folderKey, const std::string& contentSha256);
// X-QB-Content-Digest as uploads write it now: "tree " and the keyed digest
// of the file's tree digest (core/TreeSha256.h, lower-case hex), which
// several cores compute.
std::string treeContentDigestOf(const std::string& folderKey, const std::string& treeSha256);
// Whether a X-QB-Content-Digest value has the tree form.
bool isTreeContentDigest(std::string_view value);
// X-QB-Tag: over the stored-file fields of `headers` and its content digest.
std::string tagOf(const std::string& folderKey, const StoredFileHeaders& headers);
// The X-QB-Content-Digest and X-QB-Tag header lines.
std::string signatureLines(const std::string& contentDigest, const std::string& tag);
// Lines of the length signatureLines makes with a tree digest, for a mail's
// size made in advance.
std::string placeholderSignatureLines();

}  // namespace qb
