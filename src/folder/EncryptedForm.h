// The byte layout of an encrypted folder document and its key store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "folder/FolderDocument.h"

namespace qb {

// The encrypted form of a folder document, little-endian:
//   0  magic 0x0100BAAE (bytes AE BA 00 01)
//   4  size: the bytes after the magic number, 24 + body length
//   8  SHA-1 of the plaintext (20 bytes)
//  28  body: the plaintext under RC4 keyed with the folder password
inline constexpr uint32_t encryptedFormMagic = 0x0100BAAE;
inline constexpr size_t encryptedHeaderSize = 28;
inline constexpr size_t encryptedDigestSize = 20;

// The plaintext of a key store: "key=value" and a NUL for each entry in
// ascending byte order of the keys, then one more NUL.
std::string storePlaintext(const FolderDocument::KeyStore& store);

// Fills `store` from NUL-terminated "key=value" lines (see
// FolderDocument::parseStoreBlock).
void parseStoreLines(FolderDocument::KeyStore& store, const char* block, size_t length);

}  // namespace qb
