// Composing a stored-file mail: the writer's half of the one place that
// knows the layout (StoredFileReader.h reads it back).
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
class TreeSha256;

// The writer composes through a MailSink (the SMTP data channel, a file,
// standard output).

inline constexpr const char* productName = "Quillbox";
// X-Mailer says "Quillbox [1.3.0]" as the Windows program writes it, whatever
// this program's version (core/Version.h): a stored-file mail is the same
// bytes whichever of the two sent it, so the mails of a shared folder do not
// tell the machines apart and a peer or filter matching the field keeps
// matching. It names the mail form, not a release.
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
// The top header block; X-QB-Crypt (and a sealed body's parameter fields)
// when the pipeline really encrypts. `lastUpdate` is the local copy's
// last-write time as X-QB-LastUpdate carries it, taken once since a sealed
// body is bound to it.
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
                  LocalFileBlocks& blocks, TreeSha256* content = nullptr);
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

// The SHA-256 of the item's local copy, read in blocks; empty (logged) when
// it cannot be read.
std::string localFileSha256(MailFile& file);
// The same in the tree form (core/TreeSha256.h), hashed on several cores.
std::string localFileTreeSha256(MailFile& file);

}  // namespace qb
