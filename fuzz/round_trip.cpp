// Fuzz target: a file composed into a stored-file mail and read back must be
// the same file under the same name, in every form.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "mail/MailItem.h"
#include "mail/SafeFileName.h"
#include "mail/StoredFileReader.h"
#include "mail/StoredFileWriter.h"

namespace {

class TextSink : public qb::MailSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

// Input: one byte of settings (attachment 1, compress 2, encrypt 4, AES 8),
// one byte of name length, the name, the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const qb::fuzz::Scratch scratch;
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nameLength = std::min<size_t>(static_cast<std::uint8_t>(input[1]), size - 2);
  const std::string name = qb::makeSafeFileName(input.substr(2, nameLength));
  const std::string content(input.substr(2 + nameLength));
  {
    std::ofstream file(scratch.path() + "/" + name, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) return 0;  // a name the file system takes no file under
  }
  qb::StoredFileSettings settings;
  settings.sendAsAttachment = (data[0] & 1) != 0;
  settings.compress = (data[0] & 2) != 0;
  settings.encrypt = (data[0] & 4) != 0;
  // Sealed (AES-256-GCM) costs a key derivation per input.
  settings.method = (data[0] & 8) != 0 ? qb::CryptMethod::Aes256Gcm : qb::CryptMethod::Rc4;
  settings.passPhrase = "fuzz";
  settings.mailAddress = "fuzz@example.test";
  settings.userName = "fuzz";
  settings.pop3Server = "pop.example.test";

  auto file = qb::makeMail<qb::MailFile>(scratch.path(), name);
  TextSink sink;
  check(qb::composeStoredFileMail(sink, *file, settings));

  qb::StoredFileHeaderReader headers;
  qb::StoredFileBodyReader body(settings.passPhrase);
  std::string read;
  const std::string& mail = sink.text;
  for (size_t start = 0; start < mail.size();) {
    size_t end = mail.find('\n', start);
    end = end == std::string::npos ? mail.size() : end + 1;
    const std::string_view line = std::string_view(mail).substr(start, end - start);
    headers.feedLine(line);
    read += body.feedLine(line);
    start = end;
  }
  read += body.finish();
  check(body.fault() == qb::BodyFault::None);
  check(read == content);
  check(headers.headers().isStoredFile);
  check(headers.headers().encrypted == settings.encrypt);
  auto listed = qb::makeMail<qb::MailFile>(scratch.path());
  listed->deleteLocalOnRelease = false;
  listed->setEncodedFileName(headers.headers().filename);
  check(listed->fileName() == name);
  return 0;
}
