#include "mail/BodyPipeline.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/Logger.h"
#include "folder/WipedBytes.h"
#include "mail/CodePage.h"
#include "mail/ParallelDeflate.h"

namespace qb {
namespace {

constexpr size_t minZlibOutput = 4096;
// Smaller bodies are not worth a thread.
constexpr std::uint64_t keystreamAheadFrom = 1024 * 1024;

const char* zlibMessage(const z_stream& stream, int result) {
  if (stream.msg != nullptr) {
    return stream.msg;
  }
  const char* text = zError(result);
  return text != nullptr && *text != '\0' ? text : "???";
}

// The cipher takes int lengths; blocks and lines stay far below that.
int cipherLength(size_t length) { return static_cast<int>(std::min<size_t>(length, INT_MAX)); }

}  // namespace

MailBodyEncDecBase::~MailBodyEncDecBase() = default;

size_t MailBodyEncDecBase::runZlib(int (*function)(z_streamp, int), Text name,
                                   const std::uint8_t* data, size_t length, bool final,
                                   WorkBuffer& out) {
  size_t size = std::max(2 * length, minZlibOutput);
  out.reserve(size);
  size = out.capacity();
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = static_cast<uInt>(length);
  stream_.next_out = out.data();
  stream_.avail_out = static_cast<uInt>(size);
  const int flush = final ? Z_FINISH : Z_NO_FLUSH;

  int result = function(&stream_, flush);
  while (result != Z_STREAM_END) {
    // A full output buffer may hide more output, also when all input is
    // taken: grow first, so nothing stays behind in the stream after the
    // last line.
    if (result == Z_OK && stream_.avail_out == 0) {
      if (size >= zlibOutputCap_) {
        break;  // the caller wants no more than this
      }
      const size_t produced = size;
      out.grow(2 * size);
      size = out.capacity();
      stream_.next_out = out.data() + produced;
      stream_.avail_out = static_cast<uInt>(size - produced);
    } else if (!final && stream_.avail_in == 0 && (result == Z_OK || result == Z_BUF_ERROR)) {
      break;  // all input taken; Z_BUF_ERROR here only says there was no more to do
    } else if (result != Z_OK) {
      logText(LogLevel::Error, textOf(Text::ZlibError), textOf(name), zlibMessage(stream_, result));
      stepFailed_ = true;
      break;
    }
    result = function(&stream_, flush);
  }
  if (result == Z_STREAM_END) {
    zlibEnded_ = true;
  }
  return size - stream_.avail_out;
}

void MailBodyEncDecBase::startCipher(std::string_view passPhrase) {
  ahead_.reset();
  cipheredBytes_ = 0;
  cipher_.emplace();
  // Keyed from the bytes the Windows program hashes, so files stay shared.
  const WipedText key(secretBytes(passPhrase));
  cipher_->setKey(key.text);
  cipherActive_ = cipher_->hasKey();
}

bool MailBodyEncDecBase::runCipher(const std::uint8_t* in, std::uint8_t* out, size_t length,
                                   bool final, bool encrypting) {
  if (!ahead_ && cipheredBytes_ + length > keystreamAheadFrom) {
    try {
      ahead_ = std::make_unique<KeystreamAhead>(*cipher_);
    } catch (const std::exception&) {
      cipheredBytes_ = 0;  // no thread: go on in this one
    }
  }
  cipheredBytes_ += length;
  if (ahead_) {
    return ahead_->apply(in, out, length);
  }
  const int result = encrypting ? cipher_->encrypt(in, cipherLength(length), final, out)
                                : cipher_->decrypt(in, cipherLength(length), final, out);
  return result >= 0;
}

bool compressionPays(const void* sample, size_t length) {
  length = std::min(length, compressionSampleSize);
  // Room for just the size that pays: deflate running out of it answers no
  // without compressing the rest.
  const size_t room = length - length / 32;
  if (room == 0) {
    return false;
  }
  WorkBuffer out;
  out.reserve(room);
  z_stream stream{};
  if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;  // the encoder will say why
  }
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(sample));
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(room);
  const int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

// --- MailBodyEncoder ----------------------------------------------------------

MailBodyEncoder::MailBodyEncoder(int lineLength, bool compress,
                                 std::optional<std::string_view> passPhrase,
                                 unsigned deflateThreads)
    : converter_(lineLength) {
  zlibActive_ = compress;
  if (compress && deflateThreads > 1) {
    try {
      parallel_ = std::make_unique<ParallelDeflate>(deflateThreads);
      logMessage(LogLevel::Debug2, "Deflate on %u threads", deflateThreads);
    } catch (const std::exception&) {
      parallel_.reset();  // no threads: one stream on this one
    }
  }
  if (compress && !parallel_) {
    logMessage(LogLevel::Debug2, "Initialize zlib for compress");
    const int result = deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) {
      logText(LogLevel::Warning, textOf(Text::ZlibCompressInitFailed),
              zlibMessage(stream_, result));
      zlibActive_ = false;
    }
  }
  if (passPhrase) {
    startCipher(*passPhrase);
    if (!cipherActive_) {
      logText(LogLevel::Warning, textOf(Text::CryptInitFailed));
    }
  }
}

MailBodyEncoder::~MailBodyEncoder() {
  if (zlibActive_ && !parallel_) {
    deflateEnd(&stream_);
  }
}

void MailBodyEncoder::sealWith(const SealParams& params, std::unique_ptr<StreamSealer> sealer) {
  sealParams_ = params;
  sealer_ = std::move(sealer);
}

void MailBodyEncoder::encodeBlock(const void* bytes, size_t length, bool final) {
  outputLength_ = 0;
  const auto* current = static_cast<const std::uint8_t*>(bytes);
  std::uint8_t* owned = nullptr;  // `current` when it lies in a work buffer
  int free = 0;                   // the work buffer the next step writes into

  if (zlibActive_ && (length != 0 || final)) {
    const size_t input = length;
    if (parallel_) {
      length = parallel_->deflate(current, length, final, workBuffers_[0]);
      if (!parallel_->failure().empty() && !stepFailed_) {
        logText(LogLevel::Error, textOf(Text::ZlibError), textOf(Text::ZlibCompressName),
                parallel_->failure().c_str());
        stepFailed_ = true;
      }
    } else {
      length = runZlib(deflate, Text::ZlibCompressName, current, length, final, workBuffers_[0]);
    }
    owned = workBuffers_[0].data();
    current = owned;
    free = 1;
    logMessage(LogLevel::Debug, "zlib deflate : input %zu bytes, output %zu bytes", input, length);
  }

  if (sealer_) {
    // Whole segments only: the sealer keeps the rest for the next block.
    WorkBuffer& sealed = workBuffers_[free];
    size_t sealedLength = 0;
    if (!sealer_->seal(current, length, final, sealed, sealedLength)) {
      stepFailed_ = true;
      return;
    }
    current = sealed.data();
    length = sealedLength;
    free = 1 - free;
  } else if (cipherActive()) {
    // RC4 works in place on our own buffer; the caller's bytes are copied.
    std::uint8_t* target = owned;
    if (target == nullptr) {
      workBuffers_[0].reserve(std::max<size_t>(length, 1));
      target = workBuffers_[0].data();
      free = 1;
    }
    if (!runCipher(current, target, length, final, true)) {
      stepFailed_ = true;
      return;
    }
    current = target;
  }

  WorkBuffer& text = workBuffers_[free];
  text.reserve(base64EncodeBound(length, converter_.lineLength()));
  converter_.attach(reinterpret_cast<char*>(text.data()));
  converter_.putBlock(current, length);
  if (final) {
    converter_.finish();
  }
  output_ = text.data();
  outputLength_ = static_cast<size_t>(converter_.outLength);
}

// --- MailBodyDecoder ----------------------------------------------------------

MailBodyDecoder::~MailBodyDecoder() {
  if (zlibActive_) {
    inflateEnd(&stream_);
  }
}

void MailBodyDecoder::enableDecompress() {
  if (zlibActive_) {
    return;
  }
  const int result = inflateInit(&stream_);
  if (result != Z_OK) {
    logText(LogLevel::Error, textOf(Text::ZlibDecompressInitFailed), zlibMessage(stream_, result));
    return;
  }
  zlibActive_ = true;
}

void MailBodyDecoder::enableDecrypt(std::string_view passPhrase) {
  startCipher(passPhrase);
  if (!cipherActive_) {
    logText(LogLevel::Error, textOf(Text::DecryptInitFailed));
  }
}

void MailBodyDecoder::openWith(const SealParams& params, std::unique_ptr<StreamOpener> opener) {
  sealParams_ = params;
  opener_ = std::move(opener);
}

void MailBodyDecoder::decodeBlock(const void* bytes, size_t length, bool final) {
  outputLength_ = 0;
  // A sealed body's end is a step of its own: the last segment is opened
  // only when the caller says nothing follows.
  if (length == 0 && !(final && opener_)) {
    return;
  }
  WorkBuffer& decoded = workBuffers_[0];
  decoded.reserve(base64DecodeBound(length));
  converter_.attach(reinterpret_cast<char*>(decoded.data()));
  converter_.putBlock(bytes, length);
  if (final) {
    converter_.finish();
  }
  size_t current = static_cast<size_t>(converter_.outLength);
  if (current == 0 && !(final && opener_)) {
    return;
  }
  const std::uint8_t* data = decoded.data();
  int free = 1;  // the work buffer the next step writes into

  if (opener_) {
    size_t opened = 0;
    if (!opener_->open(data, current, final, workBuffers_[1], opened)) {
      stepFailed_ = true;
      return;
    }
    data = workBuffers_[1].data();
    current = opened;
    free = 0;
    if (current == 0) {
      return;
    }
  } else if (cipherActive()) {
    if (!runCipher(data, decoded.data(), current, final, false)) {
      stepFailed_ = true;
      return;
    }
    logMessage(LogLevel::Debug, "Decrypt : input %zu bytes, output %zu bytes", current, current);
  }

  if (zlibActive_) {
    const size_t input = current;
    // Z_FINISH would call a full output buffer an error; whether the stream
    // ended is streamComplete()'s question.
    current = runZlib(inflate, Text::ZlibDecompressName, data, current, final && !opener_,
                      workBuffers_[free]);
    logMessage(LogLevel::Debug, "zlib inflate : input %zu bytes, output %zu bytes", input, current);
    if (current == 0) {
      return;
    }
    data = workBuffers_[free].data();
  }
  output_ = data;
  outputLength_ = current;
}

}  // namespace qb
