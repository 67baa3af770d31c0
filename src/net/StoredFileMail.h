// The stored-file mail: composing it and reading its headers and body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "folder/MailAccount.h"
#include "mail/BodyPipeline.h"
#include "mail/MailItem.h"

namespace qb {

class MailFile;
class Sha256;
class Sha256Behind;
struct FragmentOf;

// The layout of a stored-file mail: the one place that knows it. The writer
// composes through a MailSink (the SMTP data channel, a file, standard
// output); the readers take the header block and the body one line at a time
// (a POP3 answer after its byte-stuffing dot is removed, or a saved mail).

inline constexpr const char* productName = "Quillbox";
inline constexpr const char* mailerVersion = "1.3.0";
inline constexpr int storedFileLineLength = 74;  // base64 characters per body line
// Bytes of the file per read and pipeline call; the mail does not depend on it.
inline constexpr size_t storedFileBlockSize = 64 * 1024;
// Files from this size on are compressed on every core, when there are several.
inline constexpr std::uint64_t parallelDeflateFrom = 1024 * 1024;

// Receives a composed mail: CR LF lines, no dot-stuffing (no line of a stored
// file mail begins with "."), no end-of-data line.
class MailSink {
 public:
  virtual ~MailSink() = default;
  // Takes the bytes as they are; throws when they cannot be delivered.
  virtual void write(std::string_view bytes) = 0;
  // The file part's progress: bytes of the file read so far, of total.
  virtual void progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
};

// What a stored-file mail is composed with (the account's settings).
struct StoredFileSettings {
  std::string mailAddress;  // From, To (empty: empty fields)
  std::string userName;     // with pop3Server, for the Message-ID
  std::string pop3Server;
  bool sendAsAttachment = false;
  bool compress = false;  // when it pays (compressionPays on the first block)
  bool encrypt = false;   // with passPhrase, by method
  CryptMethod method = CryptMethod::Rc4;
  std::string passPhrase;
  std::string folderKey;        // signs the mail (X-QB-Content-Digest, X-QB-Tag); empty: unsigned
  unsigned deflateThreads = 0;  // 0: ParallelDeflate::usefulThreads() for large files, else 1
  bool fragmentation = false;   // files larger than the unit go in parts
  std::uint32_t fragmentUnitMB = 0;  // 0: the largest part the server takes

  static StoredFileSettings fromAccount(const MailAccount& account);
};

// The local copy read in blocks of storedFileBlockSize, each one full but
// the last (which may be empty).
class LocalFileBlocks {
 public:
  explicit LocalFileBlocks(MailFile& file);
  // Reads the next block; false (logged) when the file cannot be read.
  bool next();
  const std::uint8_t* data() const { return buffer_.get(); }
  size_t length() const { return length_; }

 private:
  MailFile& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  size_t length_ = 0;
};

// The upload's pieces, in the order they go out. `file` has its local copy
// open for reading (openLocal) and its messageId made.
//
// The local copy's last-write time as X-QB-LastUpdate carries it.
std::string storedLastUpdate(const MailFile& file);
// The top header block; X-QB-Crypt (and a sealed body's parameter fields)
// when the pipeline really encrypts. `lastUpdate` is storedLastUpdate(file),
// taken once since a sealed body is bound to it.
void sendHeaders(MailSink& sink, const MailFile& file, const MailBodyEncoder& pipeline,
                 const std::string& mailAddress, const std::string& lastUpdate);
// The multipart prologue up to the attachment's Content-Disposition; returns
// the boundary for sendClosingBoundary.
std::string sendMultipartPrologue(MailSink& sink, const MailFile& file);
// The file part header (X-QB-Compress when the pipeline really compresses),
// the file through the pipeline block by block from the one `blocks` holds
// now, one CR LF; closes the local copy. False (logged) when the local file
// cannot be read; the mail is then incomplete and must not be delivered.
// With `content` the file's bytes also go through that digest.
bool sendBodyPart(MailSink& sink, MailFile& file, MailBodyEncoder& pipeline,
                  LocalFileBlocks& blocks, Sha256Behind* content = nullptr);
// "--boundary--" without a line end (the end-of-data line supplies it).
void sendClosingBoundary(MailSink& sink, const std::string& boundary);

// The whole mail for `file` (local copy at file.fullPath()): opens the local
// copy and reads its first block, builds the pipeline (compressing only when
// that pays), sets file.encrypted to what it does, makes the Message-ID and
// sends every piece. With a folder key the mail is signed: the local copy is
// read once more before the headers for its digest, and a copy that changed
// meanwhile fails the mail (which must then not be delivered). False,
// logged, when the local file cannot be opened or read or changed.
bool composeStoredFileMail(MailSink& sink, MailFile& file, const StoredFileSettings& settings);

// The size in octets (RFC 1870: CR LF pairs counted, the end-of-data line
// not) of the mail composeStoredFileMail would send for `file` now, for the
// SMTP SIZE declaration; none when the body is compressed (the first block
// shrinks), whose size is only known once it is made. file.size becomes the
// local copy's size, as composing makes it.
std::optional<std::uint64_t> storedFileMailSize(MailFile& file, const StoredFileSettings& settings);

// "MULTIPART_BOUNDARY-" with four digits of milliseconds, five letters of the
// thread id (least significant base-52 digit first) and the seconds.
std::string makeBoundary(unsigned milliseconds, std::uint64_t threadId, std::uint32_t seconds);
// The same for the current time and thread.
std::string makeBoundary();

// --- Reading ------------------------------------------------------------------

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

// --- Signing ------------------------------------------------------------------
//
// A folder key (FolderDocument::FolderKey) signs every stored file the folder
// sends: X-QB-Content-Digest is HMAC-SHA-256 under a key derived from it over
// the SHA-256 of the file's bytes, and X-QB-Tag HMAC-SHA-256 under another
// derived key over the stored-file fields (X-QB-Filename, X-QB-Filesize,
// X-QB-LastUpdate, Date, Message-ID, X-QB-Crypt, a part's X-QB-Fragment
// fields) and that digest, as the reader unfolds them (docs/encryption.md). Nobody without the key
// can make either, so a stored file with a valid tag is the folder's own.

// The X-QB-Content-Digest the folder key gives a file of that SHA-256
// (lower-case hex): a local file compares with a stored one without its bytes.
std::string storedContentDigest(const std::string& folderKey, const std::string& contentSha256);

// What the tag says of a stored file: its own (a valid tag), not signed (no
// tag: the Windows program's files, unless requireSigned) or foreign.
FileOrigin storedFileOrigin(const StoredFileHeaders& headers, const std::string& folderKey,
                            bool requireSigned);

// Why a stored file did not come back whole.
enum class BodyFault {
  None,
  HeaderTooLarge,       // the top header block passed maxHeaderBlockBytes
  LongerThanDeclared,   // the output passed X-QB-Filesize
  PastCeiling,          // no X-QB-Filesize, and the output passed the ceiling
  NoFilePart,           // no body, or a multipart boundary that never comes
  Damaged,              // a step failed or the compressed stream ended early
  ShorterThanDeclared,  // the body ended before X-QB-Filesize bytes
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
// The output is bounded: by X-QB-Filesize when the mail declares it, else by
// `ceiling`. Once it passes the bound, the bytes up to it are the last ones
// returned and stopped() is set.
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
  std::unique_ptr<Sha256> content_;  // the bytes produced
  bool contentMismatch_ = false;
};

}  // namespace qb
