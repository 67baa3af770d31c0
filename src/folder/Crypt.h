// The RC4 and SHA-1 provider of folder documents and stored files, over OpenSSL.
#pragma once

#include <openssl/types.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace qb {

namespace cryptdetail {
struct LibraryContextFree {
  void operator()(OSSL_LIB_CTX* context) const;
};
struct ProviderUnload {
  void operator()(OSSL_PROVIDER* provider) const;
};
struct DigestAlgorithmFree {
  void operator()(EVP_MD* algorithm) const;
};
struct CipherAlgorithmFree {
  void operator()(EVP_CIPHER* algorithm) const;
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const;
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const;
};
}  // namespace cryptdetail

// The cryptographic provider: an OpenSSL library context of this object's
// own, with the legacy provider (RC4) and the default provider (SHA-1)
// loaded into it. Objects share nothing, so any thread may own one.
class CryptBase {
 public:
  static constexpr int stateProviderReady = 0;
  static constexpr int stateUnusable = 1;
  static constexpr int stateKeyReady = 2;

  // Never fails loudly: when the library cannot provide SHA-1 or RC4 the
  // failure is logged and the object stays unusable.
  CryptBase();
  virtual ~CryptBase();
  CryptBase(const CryptBase&) = delete;
  CryptBase& operator=(const CryptBase&) = delete;

  int state() const { return state_; }
  bool hasKey() const { return state_ == stateKeyReady; }

 protected:
  // Declared in the order of acquisition; released in the reverse order.
  std::unique_ptr<OSSL_LIB_CTX, cryptdetail::LibraryContextFree> provider_;
  std::unique_ptr<OSSL_PROVIDER, cryptdetail::ProviderUnload> legacyProvider_;
  std::unique_ptr<OSSL_PROVIDER, cryptdetail::ProviderUnload> defaultProvider_;
  std::unique_ptr<EVP_MD, cryptdetail::DigestAlgorithmFree> sha1_;
  std::unique_ptr<EVP_CIPHER, cryptdetail::CipherAlgorithmFree> rc4_;
  int state_ = stateUnusable;
};

// RC4 keyed from the SHA-1 hash of a pass phrase exactly as the Windows base
// provider derives a 56-bit salted RC4 key, so that documents, passwords and
// files written by either program decrypt in the other. Optionally a SHA-1
// digest follows the plaintext through encrypt() and decrypt().
//
// One object serves one message: consecutive calls continue one keystream;
// the call that carries `final` ends the message and, as the provider does,
// rewinds the keystream to its start. Failures are logged and reported by
// the results; nothing is thrown. The pass phrase is never logged.
class Crypt : public CryptBase {
 public:
  static constexpr int digestSize = 20;

  Crypt();
  // A negative length means: up to the terminating NUL. A failed key leaves
  // the object unusable; the later calls report it.
  Crypt(const char* passPhrase, int length);
  explicit Crypt(std::string_view passPhrase);
  ~Crypt() override;

  bool setKey(const char* passPhrase, int length);
  bool setKey(std::string_view passPhrase);

  // From now on encrypt() and decrypt() feed the plaintext into a SHA-1 hash.
  bool startDigest();

  // Returns the output length (the input length) or -1 with `output` empty.
  int encrypt(const void* input, int length, bool final, std::vector<unsigned char>& output);
  int decrypt(const void* input, int length, bool final, std::vector<unsigned char>& output);
  // The same into a caller's buffer of at least `length` bytes (it may be the
  // input itself); -1 on failure.
  int encrypt(const void* input, int length, bool final, void* output);
  int decrypt(const void* input, int length, bool final, void* output);

  // Writes the SHA-1 digest of the plaintext seen so far and closes the hash
  // to further data (a later encrypt or decrypt fails); asking again gives
  // the same value. Returns 20, or -1 when no digest was started or the
  // buffer is smaller than 20 bytes.
  int digest(unsigned char* buffer, int capacity);

 private:
  int transform(bool encrypting, const void* input, int length, bool final, void* output);
  int transformInto(bool encrypting, const void* input, int length, bool final,
                    std::vector<unsigned char>& output);
  bool rewindKeystream();

  std::unique_ptr<EVP_CIPHER_CTX, cryptdetail::CipherContextFree> key_;
  std::unique_ptr<EVP_MD_CTX, cryptdetail::DigestContextFree> digestHash_;
  std::array<unsigned char, 16> keyBytes_{};
  std::array<unsigned char, digestSize> digestValue_{};
  bool digestClosed_ = false;
};

}  // namespace qb
