// Reading a stored-file mail: the top header block, and the body back into
// the file's bytes (StoredFileWriter.h composes it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mail/BodyPipeline.h"
#include "mail/MailItem.h"

namespace qb {

class Sha256;
class TreeSha256;
struct FragmentOf;

// The readers take the header block and the body one line at a time (a POP3
// answer after its byte-stuffing dot is removed, or a saved mail).

// What the top header block of a mail says about a stored file.
struct StoredFileHeaders {
  bool isStoredFile = false;  // it has X-QB-Filename (any case)
  std::string filename;       // the X-QB-Filename text, still encoded
  std::string messageId;
  std::string date;
  std::string lastUpdate;
  std::string subject;
  std::string from;
  std::int64_t fileSize = -1;  // X-QB-Filesize; -1 when absent
  bool encrypted = false;      // X-QB-Crypt contains "RC4-56" or "AES-256-GCM"
  std::string crypt;           // the X-QB-Crypt value
  std::string contentDigest;   // X-QB-Content-Digest: the keyed digest of the file's bytes
  std::string tag;             // X-QB-Tag: the folder key's tag over the fields above
  // X-QB-Executable: yes. Readers that do not know it pass it over like any
  // other field they do not know; the tag does not cover it, so a download
  // honours it only for the folder's own files.
  bool executable = false;
  // Of a part mail: X-QB-Fragment, X-QB-Fragment-Filename (still encoded)
  // and X-QB-Fragment-LastUpdate as they stand; empty for other mails.
  std::string fragment;
  std::string fragmentName;
  std::string fragmentLastUpdate;

  bool operator==(const StoredFileHeaders&) const = default;
};

// The place in its set a part mail's headers give, or none for a mail that
// is no part (or whose X-QB-Fragment does not parse).
std::optional<FragmentOf> fragmentOf(const StoredFileHeaders& headers);

// The most a top header block may hold, continuation lines included: a mail
// past it is not read further.
inline constexpr size_t maxHeaderBlockBytes = 1024 * 1024;

// One header line without its line end: false for the empty line that ends
// the block. A line starting with a blank or tab is a continuation (name
// empty, value without its leading blanks and tabs); otherwise the name is the
// text before ":" without trailing blanks and the value the text after it
// without leading blanks; without ":" the whole line is the name.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value);

// The boundary of a top Content-Type value "multipart/mixed; boundary=..."
// with "--" before it; empty when the value names another type or no
// boundary.
std::string multipartBoundary(std::string_view contentType);

// Reads the top header block line by line (a TOP answer, or the head of a
// saved mail). A later header of the same name replaces the earlier value; a
// continuation line extends Subject, From, Date, Message-ID, Content-Type or
// X-QB-LastUpdate after one blank, and X-QB-Filename directly.
class StoredFileHeaderReader {
 public:
  // One line with its line end, or the first piece of a longer line (a piece
  // without LF): the pieces after it up to the one that ends in LF are the
  // rest of that line and are dropped. False once the block has ended, also
  // when it passed maxHeaderBlockBytes.
  bool feedLine(std::string_view line);
  bool ended() const { return ended_; }
  // The block passed maxHeaderBlockBytes: what it says is incomplete.
  bool tooLarge() const { return tooLarge_; }
  // A header line was longer than its piece and lost its rest.
  bool cutLine() const { return cutLine_; }
  const StoredFileHeaders& headers() const { return headers_; }
  // The Content-Type value with its continuation lines joined.
  const std::string& contentType() const { return contentType_; }

 private:
  StoredFileHeaders headers_;
  std::string contentType_;
  std::string* continued_ = nullptr;
  size_t blockBytes_ = 0;
  bool ended_ = false;
  bool tooLarge_ = false;
  bool midLine_ = false;
  bool cutLine_ = false;
};

// Whether a body of `length` bytes is the whole file X-QB-Filesize
// `declared` (-1: none) names: the same number, or, for a declared size below
// 2^32, the length modulo 2^32 (the Windows writer's unsigned 32-bit field).
bool declaredSizeMatches(std::int64_t declared, std::uint64_t length);

// Why a stored file did not come back whole.
enum class BodyFault {
  None,
  HeaderTooLarge,       // the top header block passed maxHeaderBlockBytes
  LongerThanDeclared,   // the output passed both X-QB-Filesize and the ceiling
  PastCeiling,          // no X-QB-Filesize, and the output passed the ceiling
  NoFilePart,           // no body, or a multipart boundary that never comes
  Damaged,              // a step failed or the compressed stream ended early
  SealFields,           // a sealed body's parameter fields are missing or out of range
  SealWrongPassPhrase,  // the pass phrase does not make the key the file was sealed with
  SealForged,           // a segment failed its tag, or the sealed stream was cut
  ContentMismatch       // the bytes do not match the folder key's digest of the mail
};

// The body rules: fed every line of a stored file's mail from the first
// header line on (CR LF or LF line ends kept; a line longer than the
// caller's buffer may come in pieces), it reads the top header block, takes
// the multipart boundary from its Content-Type alone, switches the decoder on
// by the X-QB-Compress and X-QB-Crypt lines, skips the preamble and text part
// of the attachment form and decodes the file's base64 lines. Body lines are
// decoded in runs of up to `batchBytes` (the decoder's output does not depend
// on how the text is cut), so a call may return the bytes of earlier lines,
// and finish() the rest.
//
// The output is bounded by `ceiling`, or by X-QB-Filesize where the mail
// declares more. Once it passes the bound, the bytes up to it are the last
// ones returned and stopped() is set.
//
// A body of another length than X-QB-Filesize is no fault: the Windows
// writer declares the size it saw when it opened the file, as an unsigned
// 32-bit number, and then sends the file to its end. The file is whole when
// the declared size is the length, or the length modulo 2^32 for a size the
// Windows writer can write; any other difference (a file that changed while
// it was sent) keeps the file with sizeWarningText().
class StoredFileBodyReader {
 public:
  static constexpr std::uint64_t defaultCeiling = std::uint64_t{16} << 30;

  // With a folder key, a mail with the folder's tag must bring the bytes of
  // its X-QB-Content-Digest (ContentMismatch otherwise).
  explicit StoredFileBodyReader(std::string passPhrase, size_t batchBytes = 64 * 1024,
                                std::uint64_t ceiling = defaultCeiling, std::string folderKey = {});
  ~StoredFileBodyReader();
  StoredFileBodyReader(const StoredFileBodyReader&) = delete;
  StoredFileBodyReader& operator=(const StoredFileBodyReader&) = delete;

  // Returns the file bytes ready now (valid until the next call).
  std::string_view feedLine(std::string_view line);
  std::string_view finish();

  // The top header block as this reader saw it.
  const StoredFileHeaders& headers() const { return top_.headers(); }
  bool topEnded() const { return top_.ended(); }
  // The attachment form's file part (or the inline body) was reached.
  bool bodyFound() const { return bodyFound_; }
  // A step failed or the compressed stream ended early: the file is damaged.
  bool damaged() const { return decoder_.stepFailed() || !decoder_.streamComplete(); }
  // The output passed its bound (or the header block its limit): nothing
  // more comes out, the file is no good.
  bool stopped() const { return stopped_; }
  // After finish(): why the file is not whole, or None.
  BodyFault fault() const;
  // The fault in the user's language; empty for None.
  std::string faultText() const;
  std::uint64_t produced() const { return produced_; }
  // X-QB-Filesize, or -1 (known once the top header block has ended).
  std::int64_t declaredSize() const { return top_.ended() ? top_.headers().fileSize : -1; }
  // After finish(), of a file without fault: its length differs from a
  // declared size beyond the 32-bit wrap.
  bool sizeDiffers() const;
  // The warning that names both sizes, in the user's language; empty when
  // the sizes agree.
  std::string sizeWarningText() const;
  const MailBodyDecoder& decoder() const { return decoder_; }

 private:
  enum class Place { TopHeader, Skipped, PartHeader, Body };
  std::string_view decodePending(bool final);
  std::string_view bounded(std::string_view bytes);
  void headerLine(std::string_view line);
  void endTopBlock();
  void startBody();

  MailBodyDecoder decoder_;
  StoredFileHeaderReader top_;
  std::string passPhrase_;
  size_t batchBytes_;
  std::uint64_t ceiling_;
  std::uint64_t limit_ = 0;
  std::uint64_t produced_ = 0;
  std::string pending_;
  Place place_ = Place::TopHeader;
  bool lineStart_ = true;
  std::string boundary_;
  int boundaryCount_ = 0;
  bool bodyFound_ = false;
  bool stopped_ = false;
  BodyFault overflow_ = BodyFault::None;
  bool compressNamed_ = false;  // an X-QB-Compress line names zlib
  bool sealed_ = false;         // X-QB-Crypt names AES-256-GCM
  SealParams seal_;
  unsigned sealFields_ = 0;  // one bit per parameter field read
  std::string folderKey_;
  // The bytes produced, in the form X-QB-Content-Digest names (none without one).
  void hashContent(std::string_view bytes);
  bool hashChosen_ = false;
  std::unique_ptr<Sha256> content_;
  std::unique_ptr<TreeSha256> contentTree_;
  bool contentMismatch_ = false;
};

}  // namespace qb
