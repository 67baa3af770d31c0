/*
 * Derives a key and a check value from a pass phrase with scrypt, then seals a byte stream into
 * AES-256-GCM segments or opens such segments again. The parameters travel as text fields, are
 * parsed back one at a time and should pass usable() before a key is derived from them. Sealer and
 * opener each keep a segment counter and hold back up to one segment between calls, so input may
 * come in pieces of any length, but in order and with a final call at the end. Derived keys are
 * shared by the whole process under one lock.
 */
#include "mail/SealedStream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "core/Logger.h"
#include "core/Sha256.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "mail/Converter.h"

namespace qb {
namespace {

// What a reader accepts from a mail: the costs this program writes with a
// margin of two (N up to 2^16, r up to 8, p up to 2: at most 64 MiB and about
// a quarter of a second), segments up to 16 MiB. Anyone can send a mail that
// looks like a stored file; costs of a stranger's choosing must not make a
// listing's download take seconds and hundreds of megabytes before the pass
// phrase is even checked.
constexpr std::uint64_t maxCostN = SealParams::defaultCostN * 2;
constexpr std::uint32_t maxBlockR = SealParams::defaultBlockR;
constexpr std::uint32_t maxParallelP = SealParams::defaultParallelP * 2;
constexpr std::uint64_t maxKdfMemory = 128 * std::uint64_t{maxBlockR} * (maxCostN + maxParallelP);
// Keys derived in this process, newest last: the parts of a set and a file
// read again share a salt, and scrypt is the slow step of every read.
constexpr size_t derivedKeysKept = 16;
constexpr std::uint32_t minSegmentSize = 1024;
constexpr std::uint32_t maxSegmentSize = 16 * 1024 * 1024;

// First line of the associated data. Each segment's tag covers it, so a change here makes bodies
// sealed before fail to open.
constexpr const char* associatedDataLabel = "Quillbox AES-256-GCM 1\n";

// GCM must not see a nonce twice under one key, so the 12 bytes are the 7-byte prefix, the
// big-endian counter (258 gives 0, 0, 1, 2) and a flag for the last segment. The flag makes a
// stream cut at a segment border fail: a segment sealed with 0 is then opened with 1.
void nonceOf(const SealParams& params, std::uint32_t counter, bool last,
             unsigned char (&nonce)[12]) {
  std::memcpy(nonce, params.noncePrefix.data(), sealNoncePrefixSize);
  nonce[7] = static_cast<unsigned char>(counter >> 24);
  nonce[8] = static_cast<unsigned char>(counter >> 16);
  nonce[9] = static_cast<unsigned char>(counter >> 8);
  nonce[10] = static_cast<unsigned char>(counter);
  nonce[11] = last ? 1 : 0;
}

bool parseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) {
    return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string_view trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

}  // namespace

struct SealCipherContext {
  SealCipherContext() : context(EVP_CIPHER_CTX_new()) {}
  ~SealCipherContext() { EVP_CIPHER_CTX_free(context); }
  SealCipherContext(const SealCipherContext&) = delete;
  SealCipherContext& operator=(const SealCipherContext&) = delete;

  // The key schedule once; every segment then only sets its nonce.
  bool start(const SealKey& key, bool encrypting) {
    return context != nullptr &&
           EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key.key.bytes.data(), nullptr,
                             encrypting ? 1 : 0) == 1;
  }

  EVP_CIPHER_CTX* context;
};

// The check stays empty, so usable() is false until the caller fills it in from the derived key.
SealParams SealParams::fresh() {
  SealParams params;
  params.salt.resize(sealSaltSize);
  params.noncePrefix.resize(sealNoncePrefixSize);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(params.salt.data()), sealSaltSize) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(params.noncePrefix.data()),
                 sealNoncePrefixSize) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return params;
}

std::uint64_t SealParams::kdfMemory() const {
  // scrypt's V (128 r N) and B (128 r p) arrays.
  return 128 * std::uint64_t{blockR} * (costN + parallelP);
}

bool SealParams::usable() const {
  // A power of two shares no bit with the number below it: 32768 & 32767 is 0, 3 & 2 is 2. The
  // lower bound keeps out 0 and 1, which would pass that test.
  const bool powerOfTwo = costN >= 2 && (costN & (costN - 1)) == 0;
  return powerOfTwo && costN <= maxCostN && blockR >= 1 && blockR <= maxBlockR && parallelP >= 1 &&
         parallelP <= maxParallelP && kdfMemory() <= maxKdfMemory && salt.size() == sealSaltSize &&
         check.size() == sealCheckSize && noncePrefix.size() == sealNoncePrefixSize &&
         segmentSize >= minSegmentSize && segmentSize <= maxSegmentSize;
}

std::string kdfFieldValue(const SealParams& params) {
  return formatString("scrypt; N=%llu; r=%u; p=%u", static_cast<unsigned long long>(params.costN),
                      params.blockR, params.parallelP);
}

// Reads what kdfFieldValue writes, such as "scrypt; N=32768; r=8; p=1". The items may come in any
// order but each exactly once; an unknown name or an empty item after a trailing ";" gives false.
// The costs' range is left to usable(). On false, params may already hold some of the values.
bool parseKdfField(std::string_view value, SealParams& params) {
  size_t semicolon = value.find(';');
  if (trimmed(value.substr(0, semicolon)) != "scrypt") {
    return false;
  }
  bool seen[3] = {false, false, false};
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    const std::string_view item = trimmed(value.substr(0, semicolon));
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return false;
    }
    const std::string_view name = trimmed(item.substr(0, equals));
    std::uint64_t number = 0;
    if (!parseNumber(trimmed(item.substr(equals + 1)), number)) {
      return false;
    }
    const int index = name == "N" ? 0 : name == "r" ? 1 : name == "p" ? 2 : -1;
    if (index < 0 || seen[index] || (index > 0 && number > UINT32_MAX)) {
      return false;
    }
    seen[index] = true;
    if (index == 0) {
      params.costN = number;
    } else if (index == 1) {
      params.blockR = static_cast<std::uint32_t>(number);
    } else {
      params.parallelP = static_cast<std::uint32_t>(number);
    }
  }
  return seen[0] && seen[1] && seen[2];
}

std::string base64Field(std::string_view bytes) { return base64EncodeString(bytes); }

// Takes a field that must decode to exactly `size` bytes; `bytes` changes on success only. 16
// bytes need (16 + 2) / 3 * 4 = 24 characters.
bool parseBase64Field(std::string_view value, size_t size, std::string& bytes) {
  value = trimmed(value);
  if (value.size() != (size + 2) / 3 * 4) {
    return false;
  }
  std::string decoded(value.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()));
  if (length < 0) {
    return false;
  }
  // EVP_DecodeBlock counts padding as zero bytes: 24 characters give 18 bytes, of which 16 are
  // real. 7 and 8 bytes both take 12 characters, so the length test cannot tell them apart;
  // encoding the result again does, by its "=" signs.
  decoded.resize(size);
  // Only the one spelling the writer makes.
  if (base64Field(decoded) != value) {
    return false;
  }
  bytes = std::move(decoded);
  return true;
}

namespace {

struct DerivedKey {
  Sha256Digest passPhrase{};  // the pass phrase itself is not kept
  std::string salt;
  std::uint64_t costN = 0;
  std::uint32_t blockR = 0;
  std::uint32_t parallelP = 0;
  SealKey key;
};

std::mutex derivedKeysLock;
std::deque<DerivedKey> derivedKeys;
std::atomic<std::uint64_t> scryptRuns{0};

// Compares the whole input of scrypt. With one cost left out, a key derived under other parameters
// would be handed back.
bool sameInput(const DerivedKey& known, const Sha256Digest& passPhrase, const SealParams& params) {
  return known.passPhrase == passPhrase && known.salt == params.salt &&
         known.costN == params.costN && known.blockR == params.blockR &&
         known.parallelP == params.parallelP;
}

}  // namespace

// Runs scrypt only when no kept key fits, and without holding the lock, so other threads can fetch
// keys meanwhile. The costs are not checked here: parameters read from a mail must have passed
// usable(). params.check is not looked at; comparing or storing out.check is the caller's part.
bool deriveSealKey(std::string_view passPhrase, const SealParams& params, SealKey& out) {
  Sha256 hash;
  hash.update(passPhrase);
  const Sha256Digest passPhraseDigest = hash.finish();
  {
    const std::lock_guard<std::mutex> hold(derivedKeysLock);
    for (const DerivedKey& known : derivedKeys) {
      if (sameInput(known, passPhraseDigest, params)) {
        out.key.bytes = known.key.key.bytes;
        out.check = known.key.check;
        return true;
      }
    }
  }
  unsigned char derived[sealKeySize + sealCheckSize];
  scryptRuns.fetch_add(1);
  // One run yields 40 bytes: 32 of key, then 8 of check. The memory limit has to be passed because
  // OpenSSL's default of 32 MiB is below the 128 * 8 * 32769 = 33555456 bytes of the default
  // costs; the extra 1 MiB leaves room for its work space.
  const int result = EVP_PBE_scrypt(
      passPhrase.data(), passPhrase.size(),
      reinterpret_cast<const unsigned char*>(params.salt.data()), params.salt.size(), params.costN,
      params.blockR, params.parallelP, params.kdfMemory() + 1024 * 1024, derived, sizeof derived);
  if (result != 1) {
    OPENSSL_cleanse(derived, sizeof derived);
    logText(LogLevel::Error, textOf(Text::SealKeyFailed));
    return false;
  }
  out.key.bytes.assign(derived, derived + sealKeySize);
  out.check.assign(reinterpret_cast<const char*>(derived) + sealKeySize, sealCheckSize);
  OPENSSL_cleanse(derived, sizeof derived);

  const std::lock_guard<std::mutex> hold(derivedKeysLock);
  // The oldest entry goes first, however recently it was used: a hit does not move its entry.
  if (derivedKeys.size() == derivedKeysKept) {
    derivedKeys.pop_front();
  }
  DerivedKey& known = derivedKeys.emplace_back();
  known.passPhrase = passPhraseDigest;
  known.salt = params.salt;
  known.costN = params.costN;
  known.blockR = params.blockR;
  known.parallelP = params.parallelP;
  known.key.key.bytes = out.key.bytes;
  known.key.check = out.check;
  return true;
}

std::uint64_t sealKeyDerivationsRun() { return scryptRuns.load(); }

// Sealing and opening must build the same bytes, so order, field names and line ends are part of
// the format. Compression is written either way, as "zlib" or "none", so adding or removing that
// header makes the tags fail.
std::string sealAssociatedData(std::string_view encodedName, std::int64_t size,
                               std::string_view lastUpdate, std::string_view messageId,
                               bool compressed) {
  std::string data = associatedDataLabel;
  data.append("X-QB-Filename: ").append(encodedName);
  data.append("\nX-QB-Filesize: ").append(std::to_string(size));
  data.append("\nX-QB-LastUpdate: ").append(lastUpdate);
  data.append("\nMessage-ID: ").append(messageId);
  data.append("\nX-QB-Compress: ").append(compressed ? "zlib" : "none");
  data.append("\n");
  return data;
}

// --- StreamSealer -------------------------------------------------------------

StreamSealer::StreamSealer(const SealKey& key, const SealParams& params, std::string associatedData)
    : cipher_(std::make_unique<SealCipherContext>()),
      params_(params),
      associatedData_(std::move(associatedData)) {
  if (!cipher_->start(key, true)) {
    cipher_.reset();
  }
}

StreamSealer::~StreamSealer() = default;

// An empty file still has one segment, its tag alone: 0 gives 16. With 65536-byte segments, 65536
// gives 65552 and 65537 gives 65569. segmentSize must not be 0.
std::uint64_t StreamSealer::sealedSize(std::uint64_t plain, std::uint32_t segmentSize) {
  const std::uint64_t segments = plain == 0 ? 1 : (plain + segmentSize - 1) / segmentSize;
  return plain + segments * sealTagSize;
}

// Writes `length` bytes of ciphertext and the tag right behind them, so `out` needs length + 16
// bytes.
bool StreamSealer::sealSegment(const std::uint8_t* data, size_t length, bool last,
                               std::uint8_t* out) {
  // The highest counter value is kept for the last segment. Going on past it would wrap to 0 and
  // repeat a nonce under the same key. A null cipher_ means the constructor could not set the key.
  if (!cipher_ || (counter_ == UINT32_MAX && !last)) {
    return false;
  }
  unsigned char nonce[12];
  nonceOf(params_, counter_++, last, nonce);
  EVP_CIPHER_CTX* context = cipher_->context;
  int produced = 0;
  int finalLength = 0;
  // Null cipher and key keep the key schedule from start() and change the nonce alone. The update
  // without an output buffer feeds the associated data, which must come before the text; the tag
  // can be fetched only after the final call.
  const bool ok =
      EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce) == 1 &&
      EVP_EncryptUpdate(context, nullptr, &produced,
                        reinterpret_cast<const unsigned char*>(associatedData_.data()),
                        static_cast<int>(associatedData_.size())) == 1 &&
      EVP_EncryptUpdate(context, out, &produced, data, static_cast<int>(length)) == 1 &&
      EVP_EncryptFinal_ex(context, out + produced, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, sealTagSize, out + length) == 1;
  return ok;
}

bool StreamSealer::seal(const std::uint8_t* data, size_t length, bool final, WorkBuffer& out,
                        size_t& outLength) {
  outLength = 0;
  if (closed_) {
    return length == 0;
  }
  const size_t segment = params_.segmentSize;
  // A full segment is held back until more comes: only then is it known not
  // to be the last one.
  const size_t total = pending_.size() + length;
  // With 65536-byte segments a total of 65536 seals nothing yet, 65537 seals one segment and
  // 131073 seals two. A total of 0 is set apart because 0 - 1 would wrap.
  size_t sealNow = total == 0 ? 0 : (total - 1) / segment;
  const size_t room = (sealNow + 1) * (segment + sealTagSize);
  out.reserve(room);
  std::uint8_t* target = out.data();
  size_t taken = 0;
  while (sealNow > 0) {
    const std::uint8_t* from = data + taken;
    // Only the first round can find held-back bytes and tops them up to a full segment. Later
    // rounds read straight from the caller's buffer without a copy.
    if (!pending_.empty()) {
      const size_t add = segment - pending_.size();
      pending_.append(reinterpret_cast<const char*>(data + taken), add);
      taken += add;
      from = reinterpret_cast<const std::uint8_t*>(pending_.data());
    } else {
      taken += segment;
    }
    if (!sealSegment(from, segment, false, target + outLength)) {
      return false;
    }
    pending_.clear();
    outLength += segment + sealTagSize;
    --sealNow;
  }
  pending_.append(reinterpret_cast<const char*>(data + taken), length - taken);
  if (final) {
    // The last segment is sealed even when empty: without it the opener could not tell an ended
    // stream from a cut one.
    if (!sealSegment(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size(), true,
                     target + outLength)) {
      return false;
    }
    outLength += pending_.size() + sealTagSize;
    pending_.clear();
    closed_ = true;
  }
  return true;
}

// --- StreamOpener -------------------------------------------------------------

StreamOpener::StreamOpener(const SealKey& key, const SealParams& params, std::string associatedData)
    : cipher_(std::make_unique<SealCipherContext>()),
      params_(params),
      associatedData_(std::move(associatedData)) {
  if (!cipher_->start(key, false)) {
    cipher_.reset();
  }
}

StreamOpener::~StreamOpener() = default;

// `length` includes the tag and must be at least 16, or textLength wraps; open() sees to that.
// Decrypted bytes reach `out` before the tag is checked, so they count only when this returns
// true.
bool StreamOpener::openSegment(const std::uint8_t* data, size_t length, bool last,
                               std::uint8_t* out) {
  if (!cipher_) {
    fault_ = Fault::Failed;
    return false;
  }
  if (counter_ == UINT32_MAX && !last) {
    fault_ = Fault::Truncated;
    return false;
  }
  unsigned char nonce[12];
  nonceOf(params_, counter_++, last, nonce);
  EVP_CIPHER_CTX* context = cipher_->context;
  const size_t textLength = length - sealTagSize;
  int produced = 0;
  int finalLength = 0;
  unsigned char tag[sealTagSize];
  std::memcpy(tag, data + textLength, sealTagSize);
  if (EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_DecryptUpdate(context, nullptr, &produced,
                        reinterpret_cast<const unsigned char*>(associatedData_.data()),
                        static_cast<int>(associatedData_.size())) != 1 ||
      EVP_DecryptUpdate(context, out, &produced, data, static_cast<int>(textLength)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, sealTagSize, tag) != 1) {
    fault_ = Fault::Failed;
    return false;
  }
  if (EVP_DecryptFinal_ex(context, out + produced, &finalLength) != 1) {
    OPENSSL_cleanse(out, textLength);  // nothing of a segment that fails its tag
    fault_ = Fault::Forged;
    return false;
  }
  return true;
}

// A fault stays: each later call returns false without reading its input. On false outLength is 0,
// so segments of the same call that did pass are not handed out either.
bool StreamOpener::open(const std::uint8_t* data, size_t length, bool final, WorkBuffer& out,
                        size_t& outLength) {
  outLength = 0;
  if (fault_ != Fault::None) {
    return false;
  }
  if (closed_) {
    if (length != 0) {
      fault_ = Fault::Truncated;  // bytes after the last segment
      return false;
    }
    return true;
  }
  const size_t sealed = params_.segmentSize + sealTagSize;
  const size_t total = pending_.size() + length;
  // As the sealer holds back a full segment, so does the opener: a full one
  // is the last when nothing follows it.
  size_t openNow = total == 0 ? 0 : (total - 1) / sealed;
  out.reserve((openNow + 1) * params_.segmentSize + 1);
  std::uint8_t* target = out.data();
  size_t taken = 0;
  while (openNow > 0) {
    const std::uint8_t* from = data + taken;
    if (!pending_.empty()) {
      const size_t add = sealed - pending_.size();
      pending_.append(reinterpret_cast<const char*>(data + taken), add);
      taken += add;
      from = reinterpret_cast<const std::uint8_t*>(pending_.data());
    } else {
      taken += sealed;
    }
    if (!openSegment(from, sealed, false, target + outLength)) {
      outLength = 0;
      return false;
    }
    pending_.clear();
    outLength += params_.segmentSize;
    --openNow;
  }
  pending_.append(reinterpret_cast<const char*>(data + taken), length - taken);
  if (final) {
    // Even an empty last segment has its 16-byte tag, so fewer bytes cannot be one. A stream cut
    // exactly at a segment border gets past this test and fails its tag instead, which gives
    // Forged.
    if (pending_.size() < sealTagSize) {
      fault_ = Fault::Truncated;
      outLength = 0;
      return false;
    }
    if (!openSegment(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size(), true,
                     target + outLength)) {
      outLength = 0;
      return false;
    }
    outLength += pending_.size() - sealTagSize;
    pending_.clear();
    closed_ = true;
  }
  return true;
}

}  // namespace qb
