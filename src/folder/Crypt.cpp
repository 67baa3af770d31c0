#include "folder/Crypt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <string>

#include "core/Logger.h"
#include "core/Texts.h"

namespace qb {

namespace cryptdetail {
void LibraryContextFree::operator()(OSSL_LIB_CTX* context) const { OSSL_LIB_CTX_free(context); }
void ProviderUnload::operator()(OSSL_PROVIDER* provider) const { OSSL_PROVIDER_unload(provider); }
void DigestAlgorithmFree::operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
void CipherAlgorithmFree::operator()(EVP_CIPHER* algorithm) const { EVP_CIPHER_free(algorithm); }
void CipherContextFree::operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
void DigestContextFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
}  // namespace cryptdetail

namespace {

// The library's own text for the latest error of this thread (the stand-in
// for the system error text); the queue is emptied so that old errors do not
// show up under a later failure.
std::string takeLibraryError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) {
    return "no detail from the crypto library";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void logFailure(Text text) {
  const std::string detail = takeLibraryError();
  logMessage(LogLevel::Error, "%s : %s", textOf(text), detail.c_str());
}

// The base provider's RC4 key for a 56-bit length with a created salt: 7 key
// bytes and 9 salt bytes, both taken from the start of the hash value, make
// a 128-bit RC4 key - the first 16 bytes of the SHA-1 hash.
constexpr size_t rc4KeyLength = 16;

}  // namespace

// --- CryptBase ---------------------------------------------------------------

CryptBase::CryptBase() {
  provider_.reset(OSSL_LIB_CTX_new());
  if (provider_) {
    legacyProvider_.reset(OSSL_PROVIDER_load(provider_.get(), "legacy"));
    defaultProvider_.reset(OSSL_PROVIDER_load(provider_.get(), "default"));
  }
  if (legacyProvider_ && defaultProvider_) {
    sha1_.reset(EVP_MD_fetch(provider_.get(), "SHA1", nullptr));
    rc4_.reset(EVP_CIPHER_fetch(provider_.get(), "RC4", nullptr));
  }
  if (!sha1_ || !rc4_) {
    logFailure(Text::CipherUnavailable);
    rc4_.reset();
    sha1_.reset();
    defaultProvider_.reset();
    legacyProvider_.reset();
    provider_.reset();
    return;
  }
  state_ = stateProviderReady;
}

CryptBase::~CryptBase() = default;

// --- Crypt -------------------------------------------------------------------

Crypt::Crypt() = default;

Crypt::Crypt(const char* passPhrase, int length) { setKey(passPhrase, length); }

Crypt::Crypt(std::string_view passPhrase) { setKey(passPhrase); }

Crypt::~Crypt() {
  // Release order: key, digest hash, then the provider (in ~CryptBase).
  key_.reset();
  digestHash_.reset();
  OPENSSL_cleanse(keyBytes_.data(), keyBytes_.size());
  OPENSSL_cleanse(digestValue_.data(), digestValue_.size());
}

bool Crypt::setKey(const char* passPhrase, int length) {
  if (state_ == stateUnusable) {
    return false;
  }
  if (length < 0) {
    length = passPhrase == nullptr ? 0 : static_cast<int>(std::strlen(passPhrase));
  }
  return setKey(std::string_view(passPhrase, static_cast<size_t>(length)));
}

bool Crypt::setKey(std::string_view passPhrase) {
  if (state_ == stateUnusable) {
    return false;
  }
  state_ = stateUnusable;
  key_.reset();
  OPENSSL_cleanse(keyBytes_.data(), keyBytes_.size());

  std::unique_ptr<EVP_MD_CTX, cryptdetail::DigestContextFree> keyHash(EVP_MD_CTX_new());
  if (!keyHash || EVP_DigestInit_ex2(keyHash.get(), sha1_.get(), nullptr) != 1) {
    logFailure(Text::CipherHashInitFailed);
    return false;
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hashLength = 0;
  if (EVP_DigestUpdate(keyHash.get(), passPhrase.data(), passPhrase.size()) != 1 ||
      EVP_DigestFinal_ex(keyHash.get(), hash, &hashLength) != 1 || hashLength < rc4KeyLength) {
    OPENSSL_cleanse(hash, sizeof hash);
    logFailure(Text::CipherHashFailed);
    return false;
  }
  std::memcpy(keyBytes_.data(), hash, rc4KeyLength);
  OPENSSL_cleanse(hash, sizeof hash);

  key_.reset(EVP_CIPHER_CTX_new());
  if (!key_ || EVP_CipherInit_ex2(key_.get(), rc4_.get(), nullptr, nullptr, 1, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_key_length(key_.get(), rc4KeyLength) != 1 || !rewindKeystream()) {
    key_.reset();
    OPENSSL_cleanse(keyBytes_.data(), keyBytes_.size());
    logFailure(Text::CipherKeyFailed);
    return false;
  }
  state_ = stateKeyReady;
  return true;
}

bool Crypt::rewindKeystream() {
  return EVP_CipherInit_ex2(key_.get(), nullptr, keyBytes_.data(), nullptr, 1, nullptr) == 1;
}

bool Crypt::startDigest() {
  if (state_ == stateUnusable) {
    return false;
  }
  digestHash_.reset(EVP_MD_CTX_new());
  digestClosed_ = false;
  if (!digestHash_ || EVP_DigestInit_ex2(digestHash_.get(), sha1_.get(), nullptr) != 1) {
    digestHash_.reset();
    logFailure(Text::CipherHashInitFailed);
    state_ = stateUnusable;
    return false;
  }
  return true;
}

int Crypt::transform(bool encrypting, const void* input, int length, bool final, void* output) {
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  bool ok = key_ != nullptr && length >= 0 && (length == 0 || (in != nullptr && out != nullptr));
  // A digest that has been taken accepts no more data.
  ok = ok && !(digestHash_ && digestClosed_);
  if (ok && encrypting && digestHash_) {
    ok = EVP_DigestUpdate(digestHash_.get(), in, static_cast<size_t>(length)) == 1;
  }
  if (ok && length > 0) {
    int produced = 0;
    ok = EVP_CipherUpdate(key_.get(), out, &produced, in, length) == 1 && produced == length;
  }
  if (ok && !encrypting && digestHash_) {
    ok = EVP_DigestUpdate(digestHash_.get(), out, static_cast<size_t>(length)) == 1;
  }
  if (ok && final) {
    ok = rewindKeystream();
  }
  if (!ok) {
    logFailure(encrypting ? Text::CipherEncryptFailed : Text::CipherDecryptFailed);
    return -1;
  }
  return length;
}

int Crypt::transformInto(bool encrypting, const void* input, int length, bool final,
                         std::vector<unsigned char>& output) {
  output.resize(length > 0 ? static_cast<size_t>(length) : 0);
  const int result = transform(encrypting, input, length, final, output.data());
  if (result < 0) {
    output.clear();
  }
  return result;
}

int Crypt::encrypt(const void* input, int length, bool final, std::vector<unsigned char>& output) {
  return transformInto(true, input, length, final, output);
}

int Crypt::decrypt(const void* input, int length, bool final, std::vector<unsigned char>& output) {
  return transformInto(false, input, length, final, output);
}

int Crypt::encrypt(const void* input, int length, bool final, void* output) {
  return transform(true, input, length, final, output);
}

int Crypt::decrypt(const void* input, int length, bool final, void* output) {
  return transform(false, input, length, final, output);
}

int Crypt::digest(unsigned char* buffer, int capacity) {
  if (!digestHash_) {
    logFailure(Text::CipherDigestSizeFailed);
    return -1;
  }
  if (buffer == nullptr || capacity < digestSize) {
    logFailure(Text::CipherDigestValueFailed);
    return -1;
  }
  if (!digestClosed_) {
    unsigned int produced = 0;
    if (EVP_DigestFinal_ex(digestHash_.get(), digestValue_.data(), &produced) != 1 ||
        produced != digestSize) {
      logFailure(Text::CipherDigestValueFailed);
      return -1;
    }
    digestClosed_ = true;
  }
  std::memcpy(buffer, digestValue_.data(), digestSize);
  return digestSize;
}

}  // namespace qb
