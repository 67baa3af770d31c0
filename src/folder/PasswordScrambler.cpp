#include "folder/PasswordScrambler.h"

#include <openssl/crypto.h>

#include <vector>

#include "core/Logger.h"
#include "core/Texts.h"
#include "folder/Crypt.h"
#include "folder/WipedBytes.h"
#include "mail/Converter.h"

namespace qb {

const std::string_view scramblePassPhrase = QB_SCRAMBLE_PASS_PHRASE;

bool scramblePassword(std::string_view password, std::string& scrambled) {
  scrambled.clear();
  Crypt crypt(scramblePassPhrase);
  WipedBytes cipherText;
  if (crypt.encrypt(password.data(), static_cast<int>(password.size()), true, cipherText.bytes) <
      0) {
    logText(LogLevel::Error, "%s", textOf(Text::ScrambleFailed));
    return false;
  }
  std::string text(base64EncodeBound(cipherText.bytes.size(), 0), '\0');
  Base64Encoder encoder;
  encoder.attach(text.data());
  encoder.putBlock(cipherText.bytes.data(), cipherText.bytes.size());
  encoder.finish();
  text.resize(static_cast<size_t>(encoder.outLength));
  scrambled = std::move(text);
  return true;
}

bool descramblePassword(std::string_view scrambled, std::string& password) {
  password.clear();
  Crypt crypt(scramblePassPhrase);
  WipedBytes decoded;
  decoded.bytes.resize(base64DecodeBound(scrambled.size()));
  Base64Decoder decoder;
  decoder.attach(reinterpret_cast<char*>(decoded.bytes.data()));
  decoder.putBlock(scrambled.data(), scrambled.size());
  decoder.finish();
  WipedBytes clear;
  if (crypt.decrypt(decoded.bytes.data(), decoder.outLength, true, clear.bytes) < 0) {
    logText(LogLevel::Error, "%s", textOf(Text::DescrambleFailed));
    return false;
  }
  password.assign(clear.bytes.begin(), clear.bytes.end());
  return true;
}

}  // namespace qb
