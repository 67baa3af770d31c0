// MD5, HMAC-MD5 and the login digests of APOP, CRAM-MD5 and AUTH PLAIN.
#pragma once

#include <openssl/types.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace qb {

// The digests of the login exchanges that keep a password off the wire:
// MD5 (RFC 1321), HMAC-MD5 (RFC 2104), the POP3 APOP argument (RFC 1939),
// the CRAM-MD5 response (RFC 2195) and the AUTH PLAIN string (RFC 4616).
// Names, passwords, time stamps and challenges are taken as the bytes they
// are. The sessions do the sending and the base64 framing.
//
// None of these fails in use; should the crypto library not provide MD5
// at all they throw std::runtime_error with the user's text.

using Md5Digest = std::array<unsigned char, 16>;

// MD5 over any number of updates; the context is wiped when it is done.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, size_t length);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // Ends the computation; the object may not be updated afterwards.
  Md5Digest finish();

 private:
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const;
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

Md5Digest computeMd5(std::string_view bytes);
Md5Digest hmacMd5(std::string_view text, std::string_view key);

// 32 lower-case hexadecimal digits, in digest order.
std::string digestHex(const Md5Digest& digest);

// "user digest": MD5 of the greeting's time stamp ("<" to ">", both
// included) followed by the password.
std::string apopDigest(std::string_view timeStamp, std::string_view password,
                       std::string_view user);

// "user digest": HMAC-MD5 of the decoded challenge, keyed with the password.
std::string cramResponse(std::string_view challenge, std::string_view user,
                         std::string_view password);

// user NUL user NUL password: the authorization identity is the
// authentication identity. 2 * user + password + 2 bytes.
std::string plainCredentials(std::string_view user, std::string_view password);

}  // namespace qb
