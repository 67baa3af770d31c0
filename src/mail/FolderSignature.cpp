// The folder key's signature on stored files: the keyed content digest, the
// tag over the stored-file fields, and the origin they give a listed file.
#include "mail/FolderSignature.h"

#include "core/Sha256.h"
#include "folder/FolderDocument.h"
#include "mail/Converter.h"
#include "mail/StoredFileReader.h"

namespace qb {
namespace {

// The key for one purpose: HMAC-SHA-256 of the purpose's name under the
// folder key's 32 bytes; empty for a text that is no folder key.
std::string derivedKey(const std::string& folderKey, std::string_view purpose) {
  if (!FolderDocument::isFolderKey(folderKey)) {
    return {};
  }
  std::string raw;
  for (size_t i = 0; i < folderKey.size(); i += 2) {
    raw += static_cast<char>(std::stoi(folderKey.substr(i, 2), nullptr, 16));
  }
  const Sha256Digest key = hmacSha256(raw, purpose);
  return std::string(key.begin(), key.end());
}

std::string asText(const Sha256Digest& digest) {
  return base64EncodeString(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string tagKeyOf(const std::string& folderKey) {
  return derivedKey(folderKey, "Quillbox tag 1");
}

// X-QB-Tag under the derived key: over the stored-file fields as the reader
// unfolds them.
std::string tagUnder(const std::string& key, const StoredFileHeaders& headers) {
  const std::string signedText =
      "Quillbox stored file tag 1\nX-QB-Filename: " + headers.filename +
      "\nX-QB-Filesize: " + (headers.fileSize >= 0 ? std::to_string(headers.fileSize) : "") +
      "\nX-QB-LastUpdate: " + headers.lastUpdate + "\nDate: " + headers.date +
      "\nMessage-ID: " + headers.messageId + "\nX-QB-Crypt: " + headers.crypt +
      "\nX-QB-Fragment: " + headers.fragment + "\nX-QB-Fragment-Filename: " + headers.fragmentName +
      "\nX-QB-Fragment-LastUpdate: " + headers.fragmentLastUpdate +
      "\nX-QB-Content-Digest: " + headers.contentDigest + "\n";
  return asText(hmacSha256(key, signedText));
}

}  // namespace

// X-QB-Content-Digest: the keyed digest of the file's SHA-256 (lower-case hex).
std::string contentDigestOf(const std::string& folderKey, const std::string& contentSha256) {
  return asText(hmacSha256(derivedKey(folderKey, "Quillbox content digest 1"), contentSha256));
}

namespace {
constexpr std::string_view treeMark = "tree ";
}  // namespace

std::string treeContentDigestOf(const std::string& folderKey, const std::string& treeSha256) {
  return std::string(treeMark) +
         asText(hmacSha256(derivedKey(folderKey, "Quillbox content digest 2"), treeSha256));
}

bool isTreeContentDigest(std::string_view value) { return value.starts_with(treeMark); }

// X-QB-Tag: over the stored-file fields as the reader unfolds them.
std::string tagOf(const std::string& folderKey, const StoredFileHeaders& headers) {
  return tagUnder(tagKeyOf(folderKey), headers);
}

std::string signatureLines(const std::string& contentDigest, const std::string& tag) {
  return "X-QB-Content-Digest: " + contentDigest + "\r\nX-QB-Tag: " + tag + "\r\n";
}

std::string placeholderSignatureLines() {
  const std::string sized = asText(Sha256Digest{});
  return signatureLines(std::string(treeMark) + sized, sized);
}

FileOrigin storedFileOrigin(const StoredFileHeaders& headers, const std::string& folderKey,
                            bool requireSigned) {
  return FolderSignature(folderKey, requireSigned).originOf(headers);
}

FolderSignature::FolderSignature(const std::string& folderKey, bool requireSigned)
    : tagKey_(tagKeyOf(folderKey)), requireSigned_(requireSigned) {}

FileOrigin FolderSignature::originOf(const StoredFileHeaders& headers) const {
  if (headers.tag.empty() && headers.contentDigest.empty()) {
    return requireSigned_ ? FileOrigin::Foreign : FileOrigin::NotSigned;
  }
  if (tagKey_.empty()) {
    return FileOrigin::Foreign;
  }
  return equalInConstantTime(tagUnder(tagKey_, headers), headers.tag) ? FileOrigin::Own
                                                                      : FileOrigin::Foreign;
}

}  // namespace qb
