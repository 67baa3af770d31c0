// The mail body pipeline: compression, RC4 and base64 in one pass, each way.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/Texts.h"
#include "folder/Crypt.h"
#include "mail/Converter.h"
#include "mail/KeystreamAhead.h"
#include "mail/SealedStream.h"
#include "mail/WorkBuffer.h"

namespace qb {

class ParallelDeflate;

// What the encoder and the decoder share: two work buffers the steps write
// into alternately, the zlib stream and the RC4 cipher. A pipeline serves one
// mail on one thread.
class MailBodyEncDecBase {
 public:
  virtual ~MailBodyEncDecBase();
  MailBodyEncDecBase(const MailBodyEncDecBase&) = delete;
  MailBodyEncDecBase& operator=(const MailBodyEncDecBase&) = delete;

  // The result of the last call; overwritten by the next one.
  const std::uint8_t* output() const { return output_; }
  size_t outputLength() const { return outputLength_; }
  std::string_view outputText() const {
    return {reinterpret_cast<const char*>(output_), outputLength_};
  }

  // Whether the zlib and the RC4 step are part of the pipeline.
  bool zlibActive() const { return zlibActive_; }
  bool cipherActive() const { return cipherActive_; }
  // Whether the body is sealed (AES-256-GCM segments) instead; the
  // parameters its header fields carry.
  bool sealActive() const { return sealParams_.has_value(); }
  const SealParams* sealParams() const { return sealParams_ ? &*sealParams_ : nullptr; }

  // A zlib or cipher step failed on some block: the data is damaged.
  bool stepFailed() const { return stepFailed_; }

 protected:
  MailBodyEncDecBase() = default;

  // Drives deflate or inflate over one block into `out` (at least 4096 bytes,
  // doubled while zlib fills it) and returns the number of bytes produced.
  // `name` is the word for the direction used in the error line.
  size_t runZlib(int (*function)(z_streamp, int), Text name, const std::uint8_t* data,
                 size_t length, bool final, WorkBuffer& out);
  // Keys the cipher; cipherActive() tells whether it took the key.
  void startCipher(std::string_view passPhrase);
  // RC4 over one block from `in` to `out` (which may be the same); false when
  // the cipher failed. Past the first megabyte the keystream is made ahead on
  // a thread of its own.
  bool runCipher(const std::uint8_t* in, std::uint8_t* out, size_t length, bool final,
                 bool encrypting);

  WorkBuffer workBuffers_[2];
  bool zlibActive_ = false;
  bool zlibEnded_ = false;
  bool stepFailed_ = false;
  size_t zlibOutputCap_ = SIZE_MAX;  // runZlib grows its output no further
  const std::uint8_t* output_ = nullptr;
  size_t outputLength_ = 0;
  z_stream stream_{};
  std::optional<Crypt> cipher_;
  bool cipherActive_ = false;
  std::uint64_t cipheredBytes_ = 0;
  std::unique_ptr<KeystreamAhead> ahead_;  // goes before the cipher it uses
  std::optional<SealParams> sealParams_;
};

// How much of a file's beginning compressionPays() looks at.
inline constexpr size_t compressionSampleSize = 64 * 1024;

// Whether compressing a file is worth it, judged by its beginning (`sample`:
// the first compressionSampleSize bytes, or the whole file when shorter):
// deflate at the mail's level must make the sample, as a zlib stream, at
// least 1/32 smaller. Data that is already compressed or encrypted (and an
// empty or tiny file) fails the test and is better sent as it is.
bool compressionPays(const void* sample, size_t length);

// File bytes to body text: deflate, then RC4, then base64 in lines.
class MailBodyEncoder : public MailBodyEncDecBase {
 public:
  // A step that cannot start is left out (logged as a warning); zlibActive()
  // and cipherActive() tell what the mail really carries. With more than one
  // deflate thread the compressed stream is made by a ParallelDeflate (its
  // bytes differ from one stream's; when its threads cannot start, one
  // stream is used).
  MailBodyEncoder(int lineLength, bool compress, std::optional<std::string_view> passPhrase,
                  unsigned deflateThreads = 1);
  ~MailBodyEncoder() override;

  // One block of the file (final false), then one call with no bytes and
  // final true. The texts of all calls together are one base64 text.
  void encodeBlock(const void* bytes, size_t length, bool final);

  // Seals the body with `sealer` (made for `params`) instead of RC4; before
  // the first block. Without a sealer the pipeline only says what the
  // header fields would carry (for sizing a mail).
  void sealWith(const SealParams& params, std::unique_ptr<StreamSealer> sealer);

 private:
  Base64Encoder converter_;
  std::unique_ptr<StreamSealer> sealer_;
  std::unique_ptr<ParallelDeflate> parallel_;
};

// Body text to file bytes: base64, then RC4, then inflate.
class MailBodyDecoder : public MailBodyEncDecBase {
 public:
  MailBodyDecoder() = default;
  ~MailBodyDecoder() override;

  void enableDecompress();
  void enableDecrypt(std::string_view passPhrase);
  // Opens the sealed body with `opener` (made for `params`); then the final
  // call (no bytes, final true) checks that the stream ended where its
  // writer ended it.
  void openWith(const SealParams& params, std::unique_ptr<StreamOpener> opener);
  // Why the sealed body failed, once it did.
  StreamOpener::Fault sealFault() const {
    return opener_ ? opener_->fault() : StreamOpener::Fault::None;
  }
  // Inflate stops once one call has produced about `bytes` (a little more
  // only when the first output buffer is larger): a caller that bounds the
  // file by a declared size never holds much more than that.
  void limitInflateOutput(size_t bytes) { zlibOutputCap_ = bytes; }

  // Any run of body text: one line with its line end, or several lines (line
  // ends and other characters outside the alphabet are skipped, so the
  // result does not depend on how the text is cut). Then one call with no
  // bytes and final true.
  void decodeBlock(const void* bytes, size_t length, bool final);

  // With inflate on: whether the compressed stream reached its end, so the
  // file is complete.
  bool streamComplete() const {
    return (!zlibActive_ || zlibEnded_) && (!opener_ || opener_->complete());
  }

 private:
  Base64Decoder converter_;
  std::unique_ptr<StreamOpener> opener_;
};

}  // namespace qb
