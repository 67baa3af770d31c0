// Files stored as sets of part mails: the parts' names and unit, the whole
// file's digest, and joining the parts of a listing into one file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/MailItem.h"

namespace qb {

struct StoredFileSettings;

// "NAME.001" for part 1 of `count`: three digits, more when the count needs
// them, so the names sort in order and join with `cat NAME.0*`.
std::string partName(const std::string& name, unsigned number, unsigned count);
// 24 random letters and digits naming one upload's set.
std::string newSetId();

// Parts are never smaller: a server limit below them is refused.
inline constexpr std::uint64_t smallestPartBytes = 64 * 1024;
// The part unit when the server names no limit and FragmentUnit is 0.
inline constexpr std::uint64_t defaultPartBytes = std::uint64_t{10} << 20;

// The most file bytes one part mail holds within serverLimit (0: none named)
// when the mail's headers and framing take `overhead` octets: base64 with
// its line breaks, and room for a compressed block that grew. 0 when not
// even smallestPartBytes fit.
std::uint64_t partBytesWithin(std::uint64_t serverLimit, std::uint64_t overhead);

// The bytes of the file each part mail holds, or none when the file goes as
// one mail: with Fragmentation a file larger than its unit goes in parts;
// without it one whose single mail (`mailSize`, none when not known before
// it is made) would pass the server's limit. A unit past what the limit
// allows is brought down to it. `fitting` is partBytesWithin's answer; 0
// comes back when the file must go in parts and no part fits.
std::optional<std::uint64_t> choosePartUnit(std::uint64_t fileSize,
                                            const std::optional<std::uint64_t>& mailSize,
                                            std::uint64_t serverLimit, std::uint64_t fitting,
                                            const StoredFileSettings& settings);

// The UIDLs an item occupies: every part's of a set, else its one mail's.
std::vector<std::string> storedUidls(const MailBase& item);

// Replaces the part mails of a listing (items with `fragment`) by one item
// per set, at the place of its first part: the whole file's name, size and
// last update, its parts in order. Parts join by set identifier and origin;
// the parts of another origin beside an own set of their identifier are
// listed apart as a foreign set. A set with a part missing or twice, or
// parts that disagree on the whole file, is marked incompleteSet.
void joinFileSets(std::vector<MailRef<MailFile>>& files);

}  // namespace qb
