// AES-256-GCM in segments (the STREAM construction) with a scrypt key: the
// authenticated form of an encrypted stored file. docs/encryption.md gives
// the format for other readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "folder/WipedBytes.h"
#include "mail/WorkBuffer.h"

namespace qb {

inline constexpr size_t sealKeySize = 32;
inline constexpr size_t sealCheckSize = 8;
inline constexpr size_t sealSaltSize = 16;
inline constexpr size_t sealNoncePrefixSize = 7;
inline constexpr size_t sealTagSize = 16;

// What a sealed mail's header fields carry besides the method's name.
struct SealParams {
  static constexpr std::uint64_t defaultCostN = 32768;
  static constexpr std::uint32_t defaultBlockR = 8;
  static constexpr std::uint32_t defaultParallelP = 1;
  static constexpr std::uint32_t defaultSegmentSize = 64 * 1024;

  std::uint64_t costN = defaultCostN;  // scrypt N, a power of two
  std::uint32_t blockR = defaultBlockR;
  std::uint32_t parallelP = defaultParallelP;
  std::string salt;         // sealSaltSize random bytes
  std::string check;        // sealCheckSize bytes made with the key
  std::string noncePrefix;  // sealNoncePrefixSize random bytes
  std::uint32_t segmentSize = defaultSegmentSize;

  // Fresh random salt and nonce prefix, the default costs; no check yet.
  // Throws std::runtime_error when the system has no random bytes.
  static SealParams fresh();
  // Within what a reader accepts: a hostile mail must not make the key
  // derivation take gigabytes or the segments grow without bound.
  bool usable() const;
  // The scrypt memory these costs need, in bytes.
  std::uint64_t kdfMemory() const;
};

// The header field values ("X-QB-Crypt-KDF" and the others) and back.
std::string kdfFieldValue(const SealParams& params);
bool parseKdfField(std::string_view value, SealParams& params);
std::string base64Field(std::string_view bytes);
bool parseBase64Field(std::string_view value, size_t size, std::string& bytes);

// The AES key and the check value, from the pass phrase's UTF-8 bytes.
struct SealKey {
  WipedBytes key;  // sealKeySize bytes
  std::string check;
};
// scrypt over the pass phrase and params.salt; false (logged) when OpenSSL
// cannot derive it. The last few keys of this process are kept (in memory,
// by a digest of the pass phrase), so the same salt and costs derive once.
bool deriveSealKey(std::string_view passPhrase, const SealParams& params, SealKey& out);
// How many times this process has run scrypt.
std::uint64_t sealKeyDerivationsRun();

// The associated data every segment is sealed with: the stored file's own
// header fields, so that a sealed body cannot be moved under another name,
// size, date or mail.
std::string sealAssociatedData(std::string_view encodedName, std::int64_t size,
                               std::string_view lastUpdate, std::string_view messageId,
                               bool compressed);

struct SealCipherContext;

// Plaintext in, segments out. Calls take any length; the last call has final
// set and closes the stream with its last segment (possibly empty).
class StreamSealer {
 public:
  StreamSealer(const SealKey& key, const SealParams& params, std::string associatedData);
  ~StreamSealer();
  StreamSealer(const StreamSealer&) = delete;
  StreamSealer& operator=(const StreamSealer&) = delete;

  // Writes the segments completed by these bytes into `out` (grown as
  // needed) and returns their length; false on a cipher failure.
  bool seal(const std::uint8_t* data, size_t length, bool final, WorkBuffer& out,
            size_t& outLength);

  // The sealed length of `plain` bytes of plaintext.
  static std::uint64_t sealedSize(std::uint64_t plain, std::uint32_t segmentSize);

 private:
  bool sealSegment(const std::uint8_t* data, size_t length, bool last, std::uint8_t* out);

  std::unique_ptr<SealCipherContext> cipher_;
  SealParams params_;
  std::string associatedData_;
  std::string pending_;  // the segment in the making
  std::uint32_t counter_ = 0;
  bool closed_ = false;
};

// Segments in, plaintext out: only bytes of segments whose tag holds come
// out; the last call (final) checks that the stream ended with its last
// segment.
class StreamOpener {
 public:
  enum class Fault {
    None,
    Forged,     // a tag failed: changed, reordered, from another file, or a wrong key
    Truncated,  // the stream ended without its last segment, or went on after it
    Failed      // OpenSSL failed
  };

  StreamOpener(const SealKey& key, const SealParams& params, std::string associatedData);
  ~StreamOpener();
  StreamOpener(const StreamOpener&) = delete;
  StreamOpener& operator=(const StreamOpener&) = delete;

  bool open(const std::uint8_t* data, size_t length, bool final, WorkBuffer& out,
            size_t& outLength);
  Fault fault() const { return fault_; }
  bool complete() const { return closed_; }

 private:
  bool openSegment(const std::uint8_t* data, size_t length, bool last, std::uint8_t* out);

  std::unique_ptr<SealCipherContext> cipher_;
  SealParams params_;
  std::string associatedData_;
  std::string pending_;
  std::uint32_t counter_ = 0;
  bool closed_ = false;
  Fault fault_ = Fault::None;
};

}  // namespace qb
