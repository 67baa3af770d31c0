// Reading a stored-file mail: its top header block, and its body back into
// the file's bytes with the reasons a file does not come back whole.
#include "mail/StoredFileReader.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Sha256.h"
#include "core/Texts.h"
#include "core/TreeSha256.h"
#include "folder/CryptMethod.h"
#include "mail/FolderSignature.h"

namespace qb {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The media type of a Content-Type value, before its parameters.
bool isMultipartMixed(std::string_view contentType) {
  return equalsNoCase(trimmed(contentType.substr(0, contentType.find(';'))), "multipart/mixed");
}

// Gives -1 for a value that does not start with a number, and -1 means "no declared size" further
// on. from_chars takes no "+", so one is stepped over; what follows the digits is ignored, so "120
// bytes" gives 120.
std::int64_t parseFileSize(std::string_view value) {
  std::int64_t size = -1;
  const char* begin = value.data();
  if (!value.empty() && value.front() == '+') {
    ++begin;
  }
  if (std::from_chars(begin, value.data() + value.size(), size).ec != std::errc()) {
    return -1;
  }
  return size;
}

}  // namespace

std::optional<FragmentOf> fragmentOf(const StoredFileHeaders& headers) {
  if (!headers.isStoredFile || headers.fragment.empty()) {
    return std::nullopt;
  }
  // "<set id> <number>/<count> <whole size> <sha-256>"
  char id[65] = {};
  char digest[65] = {};
  unsigned number = 0;
  unsigned count = 0;
  unsigned long long size = 0;
  char rest = 0;
  // Five conversions are wanted and a sixth is a refusal: %c matches only when something follows
  // the digest, such as the 65th character of one that is too long. The widths keep id and digest
  // inside their 65 bytes. Part numbers run from 1, so 3/3 passes while 0/3 and 4/3 do not.
  if (std::sscanf(headers.fragment.c_str(), "%64s %u/%u %llu %64s %c", id, &number, &count, &size,
                  digest, &rest) != 5 ||
      number == 0 || count == 0 || number > count || std::strlen(digest) != 64 ||
      std::strspn(digest, "0123456789abcdef") != 64) {
    return std::nullopt;
  }
  FragmentOf part;
  part.setId = id;
  part.number = number;
  part.count = count;
  part.wholeSize = size;
  part.sha256 = digest;
  part.wholeName = headers.fragmentName;
  part.wholeLastUpdate = headers.fragmentLastUpdate;
  return part;
}

// Tells three kinds of line apart: false is the empty line that ends a block, an empty name is a
// folded line whose value continues the field before, and a line without a colon comes back as a
// name with no value. "Subject : hi" gives "Subject" and "hi". A line of blanks alone counts as
// folded and does not end the block.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return false;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    const size_t start = line.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : line.substr(start);
    return true;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    name = line;
    return true;
  }
  std::string_view head = line.substr(0, colon);
  while (!head.empty() && head.back() == ' ') {
    head.remove_suffix(1);
  }
  std::string_view tail = line.substr(colon + 1);
  while (!tail.empty() && tail.front() == ' ') {
    tail.remove_prefix(1);
  }
  name = head;
  value = tail;
  return true;
}

// Returns the delimiter as it stands at a line's start, with its leading "--", or "" when there is
// none. Parameters are walked in turn, so a ";" or "boundary=" inside another parameter's quoted
// value is stepped over and not taken for the real one.
std::string multipartBoundary(std::string_view contentType) {
  const size_t semicolon = contentType.find(';');
  if (!isMultipartMixed(contentType) || semicolon == std::string_view::npos) {
    return {};
  }
  // RFC 2045 section 5.1: "; attribute=value", the value a token or quoted.
  std::string_view rest = contentType.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      break;
    }
    const std::string_view attribute = trimmed(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t at = 1;
      for (; at < rest.size() && rest[at] != '"'; ++at) {
        if (rest[at] == '\\' && at + 1 < rest.size()) {
          ++at;
        }
        value += rest[at];
      }
      // Without a closing quote `at` already stands at the end, and at + 1 would go past it.
      rest.remove_prefix(std::min(at + 1, rest.size()));
    } else {
      const size_t end = rest.find_first_of("; \t");
      value = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (equalsNoCase(attribute, "boundary")) {
      return value.empty() ? std::string() : "--" + value;
    }
    const size_t next = rest.find(';');
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
  }
  return {};
}

// Takes a header line or, for a long one, its pieces; a piece without a line break at its end
// leaves the line open. Returns false once the block has ended, by its empty line or by its size,
// and on each call after that.
bool StoredFileHeaderReader::feedLine(std::string_view line) {
  if (ended_) {
    return false;
  }
  const bool rest = midLine_;
  midLine_ = line.empty() || line.back() != '\n';
  // Counted before the rest of a long line is dropped, so a single endless line also runs into the
  // bound.
  blockBytes_ += line.size();
  if (blockBytes_ > maxHeaderBlockBytes) {
    tooLarge_ = true;
    ended_ = true;
    continued_ = nullptr;
    return false;
  }
  if (rest) {
    cutLine_ = true;  // the rest of a line longer than its piece
    return true;
  }
  std::string name;
  std::string value;
  if (!splitHeaderLine(line, name, value)) {
    ended_ = true;
    continued_ = nullptr;
    return false;
  }
  if (name.empty()) {
    // RFC 5322 unfolding: the line break goes, one blank stays (between two
    // encoded words decodeHeaderWords drops it). X-QB-Filename is joined
    // directly, as the Windows program reads it.
    if (continued_ != nullptr) {
      // The two file name fields are joined without a blank: "my" and "file.txt" give
      // "myfile.txt", while a folded Subject gives "my file.txt".
      if (continued_ != &headers_.filename && continued_ != &headers_.fragmentName &&
          !value.empty()) {
        *continued_ += ' ';
      }
      *continued_ += value;
    }
    return true;
  }
  // Set again only by the fields that may be folded, so folded lines of other headers are dropped
  // and not added to the field before.
  continued_ = nullptr;
  struct Field {
    const char* name;
    std::string StoredFileHeaders::*text;
  };
  static const Field textFields[] = {
      {"X-QB-Filename", &StoredFileHeaders::filename},
      {"X-QB-LastUpdate", &StoredFileHeaders::lastUpdate},
      {"X-QB-Fragment", &StoredFileHeaders::fragment},
      {"X-QB-Fragment-Filename", &StoredFileHeaders::fragmentName},
      {"X-QB-Fragment-LastUpdate", &StoredFileHeaders::fragmentLastUpdate},
      {"Date", &StoredFileHeaders::date},
      {"Message-ID", &StoredFileHeaders::messageId},
      {"Subject", &StoredFileHeaders::subject},
      {"From", &StoredFileHeaders::from},
  };
  for (const Field& field : textFields) {
    if (equalsNoCase(name, field.name)) {
      std::string& target = headers_.*field.text;
      target = value;
      continued_ = &target;
      if (field.text == &StoredFileHeaders::filename) {
        headers_.isStoredFile = true;
      }
      return true;
    }
  }
  // Kept foldable because the boundary may stand on a second line. The fields below take their
  // first line only.
  if (equalsNoCase(name, "Content-Type")) {
    contentType_ = value;
    continued_ = &contentType_;
  } else if (equalsNoCase(name, "X-QB-Filesize")) {
    headers_.fileSize = parseFileSize(value);
  } else if (equalsNoCase(name, "X-QB-Crypt")) {
    headers_.encrypted = contains(value, rc4MethodName) || contains(value, aesMethodName);
    headers_.crypt = value;
  } else if (equalsNoCase(name, "X-QB-Content-Digest")) {
    headers_.contentDigest = value;
  } else if (equalsNoCase(name, "X-QB-Tag")) {
    headers_.tag = value;
  } else if (equalsNoCase(name, "X-QB-Executable")) {
    headers_.executable = equalsNoCase(value, "yes");
  }
  return true;
}

StoredFileBodyReader::StoredFileBodyReader(std::string passPhrase, size_t batchBytes,
                                           std::uint64_t ceiling, std::string folderKey)
    : passPhrase_(std::move(passPhrase)),
      batchBytes_(batchBytes),
      ceiling_(ceiling),
      folderKey_(std::move(folderKey)) {}

StoredFileBodyReader::~StoredFileBodyReader() = default;

// Cuts output at limit_ and stops the reading there: with a limit of 100 and 90 bytes out, 15 more
// give 10. As at most `room` is added, produced_ does not pass limit_ and the subtraction does not
// wrap. Only the bytes kept are hashed.
std::string_view StoredFileBodyReader::bounded(std::string_view bytes) {
  const std::uint64_t room = limit_ - produced_;
  if (bytes.size() > room) {
    bytes = bytes.substr(0, static_cast<size_t>(room));
    stopped_ = true;
    overflow_ = declaredSize() >= 0 ? BodyFault::LongerThanDeclared : BodyFault::PastCeiling;
    pending_.clear();
  }
  produced_ += bytes.size();
  hashContent(bytes);
  return bytes;
}

// Picks the hash on the first call, from the form of the declared digest; without a digest nothing
// is hashed. finish() calls it with no bytes so that an empty file has a hash to compare too.
void StoredFileBodyReader::hashContent(std::string_view bytes) {
  if (!hashChosen_) {
    // The top headers are read before the first byte of the body.
    hashChosen_ = true;
    const std::string& digest = top_.headers().contentDigest;
    if (isTreeContentDigest(digest)) {
      contentTree_ = std::make_unique<TreeSha256>();
    } else if (!digest.empty()) {
      content_ = std::make_unique<Sha256>();
    }
  }
  if (contentTree_) contentTree_->update(bytes.data(), bytes.size());
  if (content_) content_->update(bytes);
}

// Sends the gathered body bytes through the decoder and returns what came out within the bound.
// With `final` it runs even when nothing is pending, as the opener must be told that the stream
// ends.
std::string_view StoredFileBodyReader::decodePending(bool final) {
  if (pending_.empty() && !final) {
    return {};
  }
  // Inflate stops a little past the bound, so a bomb never fills memory.
  const std::uint64_t room = limit_ - produced_;
  // One byte above the room lets bounded() tell output that just fits from output that goes on.
  // The cap keeps the value inside size_t, also after the 1 is added.
  decoder_.limitInflateOutput(static_cast<size_t>(std::min<std::uint64_t>(room, SIZE_MAX / 4)) + 1);
  decoder_.decodeBlock(pending_.data(), pending_.size(), final);
  pending_.clear();
  // A forged, a truncated and an OpenSSL fault all end here as SealForged, and this batch gives no
  // output.
  if (decoder_.sealFault() != StreamOpener::Fault::None) {
    // Nothing more is read from a body that failed its check.
    stopped_ = true;
    overflow_ = BodyFault::SealForged;
    return {};
  }
  return bounded(decoder_.outputText());
}

// Runs for the top block and for the file part's header. Folded lines have an empty name and match
// nothing here. The compress field counts in both places; since it enters the associated data,
// compressNamed_ must be settled before startBody() builds the opener.
void StoredFileBodyReader::headerLine(std::string_view line) {
  std::string name;
  std::string value;
  splitHeaderLine(line, name, value);
  if (equalsNoCase(name, "X-QB-Compress") && contains(value, "zlib")) {
    logMessage(LogLevel::Debug, "zlib compressed");
    decoder_.enableDecompress();
    compressNamed_ = true;
  }
  if (place_ != Place::TopHeader) {
    return;  // the method and its parameters count in the top block only
  }
  // A value naming both methods counts as sealed. Sealing is only noted here, as the fields it
  // needs may follow in any order.
  if (equalsNoCase(name, "X-QB-Crypt") && contains(value, aesMethodName)) {
    logMessage(LogLevel::Debug, "AES-256-GCM sealed");
    sealed_ = true;
  } else if (equalsNoCase(name, "X-QB-Crypt") && contains(value, rc4MethodName)) {
    logMessage(LogLevel::Debug, "RC4 56bit encrypted");
    decoder_.enableDecrypt(passPhrase_);
  } else if (equalsNoCase(name, "X-QB-Crypt-KDF")) {
    // Each seal field that parses sets its own bit, 1, 2, 4, 8 or 16; startBody() wants their sum,
    // 31. One that does not parse sets nothing.
    sealFields_ |= parseKdfField(value, seal_) ? 1 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Salt")) {
    sealFields_ |= parseBase64Field(value, sealSaltSize, seal_.salt) ? 2 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Check")) {
    sealFields_ |= parseBase64Field(value, sealCheckSize, seal_.check) ? 4 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Nonce")) {
    sealFields_ |= parseBase64Field(value, sealNoncePrefixSize, seal_.noncePrefix) ? 8 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Segment")) {
    std::uint64_t size = 0;
    const std::string_view text = trimmed(value);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
    if (result.ec == std::errc() && result.ptr == text.data() + text.size() && size <= UINT32_MAX) {
      seal_.segmentSize = static_cast<std::uint32_t>(size);
      sealFields_ |= 16;
    }
  }
}

void StoredFileBodyReader::startBody() {
  place_ = Place::Body;
  if (!sealed_) {
    return;
  }
  // The key is made only now: the file part's header may still switch
  // inflate on, and the associated data says whether it is.
  const auto refuse = [this](BodyFault fault) {
    stopped_ = true;
    overflow_ = fault;
  };
  // usable() has to come before deriveSealKey(), which takes the costs as they are and would spend
  // whatever time and memory the mail asks for. It also fixes the check at 8 bytes, the length the
  // comparison below reads.
  if (sealFields_ != 31 || !seal_.usable()) {
    refuse(BodyFault::SealFields);
    return;
  }
  SealKey key;
  if (!deriveSealKey(passPhrase_, seal_, key)) {
    refuse(BodyFault::SealFields);
    return;
  }
  // Tells a wrong pass phrase apart from a changed body before any body byte is opened.
  if (CRYPTO_memcmp(key.check.data(), seal_.check.data(), sealCheckSize) != 0) {
    refuse(BodyFault::SealWrongPassPhrase);
    return;
  }
  const StoredFileHeaders& headers = top_.headers();
  // These values come from the top block as it was read, so a name, size, date or Message-ID other
  // than the sealed one shows as a failed tag on the first segment.
  decoder_.openWith(seal_,
                    std::make_unique<StreamOpener>(
                        key, seal_,
                        sealAssociatedData(headers.filename, headers.fileSize, headers.lastUpdate,
                                           headers.messageId, compressNamed_)));
}

void StoredFileBodyReader::endTopBlock() {
  if (top_.tooLarge()) {
    stopped_ = true;
    overflow_ = BodyFault::HeaderTooLarge;
    return;
  }
  const StoredFileHeaders& headers = top_.headers();
  // A declared size can raise the bound above the ceiling but not lower it: ceiling 100 with 250
  // declared gives 250, with 10 declared 100. An unknown size (-1) counts as 0, as the cast would
  // make it huge.
  limit_ = std::max(ceiling_, headers.fileSize >= 0 ? static_cast<std::uint64_t>(headers.fileSize)
                                                    : std::uint64_t{0});
  // Only the top block's Content-Type says whether the file is a part; no
  // other header (the file's name in Subject and X-QB-Filename among them)
  // can make it one.
  const bool multipart = isMultipartMixed(top_.contentType());
  boundary_ = multipartBoundary(top_.contentType());
  if (!boundary_.empty()) {
    logMessage(LogLevel::Debug, "Multipart, boundary %s", boundary_.c_str());
  }
  // A multipart mail that never names its boundary has no part to decode.
  if (multipart || !boundary_.empty()) {
    place_ = Place::Skipped;
  } else {
    startBody();
  }
}

std::string_view StoredFileBodyReader::feedLine(std::string_view line) {
  if (stopped_) {
    return {};
  }
  // A long line may come in pieces. Only a piece at a line's start may match a boundary or a
  // header name; top_ still gets each piece, as it counts bytes.
  const bool atStart = lineStart_;
  lineStart_ = !line.empty() && line.back() == '\n';

  if (place_ == Place::TopHeader) {
    top_.feedLine(line);
    if (atStart) {
      headerLine(line);
    }
    if (top_.ended()) {
      endTopBlock();
    }
    return {};
  }

  std::string_view ready;
  if (atStart && !boundary_.empty() && line.substr(0, boundary_.size()) == boundary_) {
    // What is pending was decoded under the steps so far.
    ready = decodePending(false);
    ++boundaryCount_;
    // The file is the second part: the first boundary opens a part that is skipped, the second
    // opens the file's header, and the third, also in its closing "--" form, ends the body.
    place_ = boundaryCount_ == 2 ? Place::PartHeader : Place::Skipped;
    return ready;
  }
  switch (place_) {
    case Place::TopHeader:
    case Place::Skipped:
      return {};
    case Place::PartHeader:
      if (atStart) {
        headerLine(line);
        if (!line.empty() && (line.front() == '\r' || line.front() == '\n')) {
          startBody();
        }
      }
      return {};
    case Place::Body:
      bodyFound_ = true;
      pending_.append(line);
      if (pending_.size() >= batchBytes_) {
        return decodePending(false);
      }
      return {};
  }
  return {};
}

std::string_view StoredFileBodyReader::finish() {
  if (stopped_) {
    return {};
  }
  std::string_view rest;
  if (decoder_.sealActive()) {
    rest = decodePending(true);  // opens the last segment
  } else {
    rest = decodePending(false);
    if (rest.empty() && !stopped_) {
      decoder_.decodeBlock(nullptr, 0, true);
    }
  }
  // The folder's own mail (a valid tag) must bring the bytes its digest
  // names. Any other digest means nothing here: such a file lists as foreign.
  const std::string& expected = top_.headers().contentDigest;
  if (!expected.empty() && storedFileOrigin(top_.headers(), folderKey_, false) == FileOrigin::Own) {
    hashContent({});
    const std::string actual = contentTree_
                                   ? treeContentDigestOf(folderKey_, contentTree_->hexDigest())
                                   : contentDigestOf(folderKey_, content_->hexDigest());
    contentMismatch_ = !equalInConstantTime(actual, expected);
  }
  return rest;
}

// The order matters: a stop comes first, since later signs such as a digest mismatch can follow
// from it, and a mail without a body is named before its content is judged.
BodyFault StoredFileBodyReader::fault() const {
  if (overflow_ != BodyFault::None) {
    return overflow_;
  }
  if (!bodyFound_) {
    return BodyFault::NoFilePart;
  }
  if (damaged()) {
    return BodyFault::Damaged;
  }
  if (contentMismatch_) {
    return BodyFault::ContentMismatch;
  }
  return BodyFault::None;
}

// Also takes a declared size that holds just the low 32 bits of the real one: 5 matches 4294967301
// (2^32 + 5). A declared size above 32 bits must match in full, and an unknown one matches any
// length.
bool declaredSizeMatches(std::int64_t declared, std::uint64_t length) {
  if (declared < 0) {
    return true;
  }
  const auto size = static_cast<std::uint64_t>(declared);
  return size == length || (size <= UINT32_MAX && (length & UINT32_MAX) == size);
}

// A body with a fault is not asked about its size, since one that was stopped early may differ for
// that reason alone.
bool StoredFileBodyReader::sizeDiffers() const {
  return fault() == BodyFault::None && !declaredSizeMatches(declaredSize(), produced_);
}

std::string StoredFileBodyReader::sizeWarningText() const {
  if (!sizeDiffers()) {
    return {};
  }
  return formatText(Text::BodySizeDiffers, static_cast<long long>(declaredSize()),
                    static_cast<unsigned long long>(produced_));
}

std::string StoredFileBodyReader::faultText() const {
  const auto declared = static_cast<long long>(declaredSize());
  switch (fault()) {
    case BodyFault::None:
      return {};
    case BodyFault::HeaderTooLarge:
      return formatText(Text::BodyHeaderTooLarge,
                        static_cast<unsigned long long>(maxHeaderBlockBytes));
    case BodyFault::LongerThanDeclared:
      // Shifting by 20 turns bytes into whole MiB, rounded down: 268435456 gives 256.
      return formatText(Text::BodyLongerThanDeclared, declared,
                        static_cast<unsigned long long>(ceiling_ >> 20));
    case BodyFault::PastCeiling:
      return formatText(Text::BodyPastCeiling, static_cast<unsigned long long>(ceiling_ >> 20));
    case BodyFault::NoFilePart:
      return textOf(Text::BodyNoFilePart);
    case BodyFault::Damaged:
      return textOf(Text::BodyDamaged);
    case BodyFault::SealFields:
      return textOf(Text::BodySealFields);
    case BodyFault::SealWrongPassPhrase:
      return textOf(Text::BodySealWrongPassPhrase);
    case BodyFault::SealForged:
      return textOf(Text::BodySealForged);
    case BodyFault::ContentMismatch:
      return textOf(Text::BodyContentMismatch);
  }
  return {};
}

}  // namespace qb
