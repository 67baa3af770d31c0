// Composing a stored-file mail: its headers, the multipart frame, the file's
// body through the pipeline, and the size such a mail will have.
#include "mail/StoredFileWriter.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <future>
#include <optional>

#include "core/Logger.h"
#include "core/Sha256.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "core/TreeSha256.h"
#include "folder/FolderDocument.h"
#include "folder/MailAccount.h"
#include "mail/FolderSignature.h"
#include "mail/Iso2022Jp.h"
#include "mail/MailDate.h"
#include "mail/MailItem.h"
#include "mail/ParallelDeflate.h"
#include "mail/StoredFileReader.h"

namespace qb {
namespace {

// A parameter value inside double quotes: a name of printable ASCII may hold
// a quote or a backslash, which must not end or bend the quoted string.
std::string quotedParameter(const std::string& value) {
  std::string quoted;
  for (char c : value) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted;
}

// The file's name as the parameter `parameter` of a header line, from the
// blank after the ";" on, for mail clients (the Windows reader takes the name
// from X-QB-Filename alone): quoted when the name stands as it is, else only
// the RFC 2231 form "name*=UTF-8''..." (percent-encoded UTF-8). A quoted
// encoded word beside it made s-nail refuse both and ripmime join them, and
// neomutt read the Windows form's Shift-JIS word as mojibake.
std::string nameParameters(const char* parameter, const MailFile& file) {
  const std::string name = file.fileName() + ".mailfile";
  if (file.encodedFileName() + ".mailfile" == name) {
    return formatString(" %s=\"%s\"", parameter, quotedParameter(name).c_str());
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string text = std::string("\r\n ") + parameter + "*=UTF-8''";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z') || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
      text += c;
    } else {
      text += '%';
      text += hex[byte >> 4];
      text += hex[byte & 0x0F];
    }
  }
  return text;
}

std::string fileLastUpdate(const MailFile& file) {
  timespec written{};
  if (!file.localWriteTime(written)) {
    struct stat info {};
    if (stat(file.fullPath().c_str(), &info) != 0) {
      return formatMailDate(currentLocalTime());
    }
    written = info.st_mtim;
  }
  return formatMailDate(localSystemTime(written));
}

// Passes the header block on and reads it back as a reader will.
class RecordingSink : public MailSink {
 public:
  explicit RecordingSink(MailSink& next) : next_(next) {}
  void write(std::string_view bytes) override {
    next_.write(bytes);
    text_ += bytes;
  }
  StoredFileHeaders headers() const {
    StoredFileHeaderReader reader;
    std::string_view rest = text_;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
      reader.feedLine(rest.substr(0, length));
      rest.remove_prefix(length);
    }
    return reader.headers();
  }

 private:
  MailSink& next_;
  std::string text_;
};

}  // namespace

StoredFileSettings StoredFileSettings::fromAccount(const MailAccount& account) {
  StoredFileSettings settings;
  settings.mailAddress = account.MailAddress;
  settings.userName = account.UserName;
  settings.pop3Server = account.POP3Server;
  settings.sendAsAttachment = account.SendAsAttachment;
  settings.compress = account.CompressFile;
  settings.encrypt = account.EncryptFile;
  settings.method = account.EncryptionMethod;
  settings.passPhrase = account.PassPhrase;
  settings.folderKey = account.FolderKey;
  settings.fragmentation = account.Fragmentation;
  settings.fragmentUnitMB = account.FragmentUnit;
  return settings;
}

namespace {

// The X-QB-Crypt line and, for a sealed body, the fields of its parameters.
std::string cryptFields(const MailBodyEncoder& pipeline) {
  if (pipeline.cipherActive()) {
    return "X-QB-Crypt: RC4-56\r\n";
  }
  const SealParams* seal = pipeline.sealParams();
  if (seal == nullptr) {
    return {};
  }
  return formatString(
      "X-QB-Crypt: %s\r\nX-QB-Crypt-KDF: %s\r\nX-QB-Crypt-Salt: %s\r\n"
      "X-QB-Crypt-Check: %s\r\nX-QB-Crypt-Nonce: %s\r\nX-QB-Crypt-Segment: %u\r\n",
      aesMethodName, kdfFieldValue(*seal).c_str(), base64Field(seal->salt).c_str(),
      base64Field(seal->check).c_str(), base64Field(seal->noncePrefix).c_str(), seal->segmentSize);
}

}  // namespace

void sendHeaders(MailSink& sink, const MailFile& file, const MailBodyEncoder& pipeline,
                 const std::string& mailAddress, const std::string& lastUpdate) {
  const std::string date = formatMailDate(currentLocalTime());
  const std::string& name = file.encodedFileName();
  // A part names its set in fields of its own, which readers that know
  // nothing of sets pass over: to them it is an ordinary stored file.
  std::string fragment;
  if (const auto& part = file.fragment) {
    fragment = formatString(
        "X-QB-Fragment: %s %u/%u %llu %s\r\nX-QB-Fragment-Filename: %s\r\n"
        "X-QB-Fragment-LastUpdate: %s\r\n",
        part->setId.c_str(), part->number, part->count,
        static_cast<unsigned long long>(part->wholeSize), part->sha256.c_str(),
        part->wholeName.c_str(), part->wholeLastUpdate.c_str());
  }
  sink.write(
      formatString("Subject: %s file - %s\r\nFrom: %s\r\nTo: %s\r\nDate: %s\r\nMessage-ID: %s\r\n"
                   "X-Mailer: %s [%s]\r\nX-QB-Filename: %s\r\nX-QB-Filesize: %llu\r\n"
                   "X-QB-LastUpdate: %s\r\n%s%s%sMime-Version: 1.0\r\n",
                   productName, name.c_str(), mailAddress.c_str(), mailAddress.c_str(),
                   date.c_str(), file.messageId.c_str(), productName, mailerVersion, name.c_str(),
                   static_cast<unsigned long long>(file.size), lastUpdate.c_str(),
                   file.executable ? "X-QB-Executable: yes\r\n" : "", fragment.c_str(),
                   cryptFields(pipeline).c_str()));
}

std::string sendMultipartPrologue(MailSink& sink, const MailFile& file) {
  std::string boundary = makeBoundary();
  bool usedTwoByte = false;
  const std::string readableName = utf8ToIso2022Jp(file.fileName(), usedTwoByte);
  sink.write(formatString(
      "Content-Type: multipart/mixed;\r\n  boundary=\"%s\"\r\n\r\n"
      "This is a multi-part message in MIME format.\r\n\r\n--%s\r\n"
      "Content-Type: text/plain; charset=\"%s\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
      "%s file - %s\r\n\r\n--%s\r\nContent-Disposition: attachment;%s\r\n",
      boundary.c_str(), boundary.c_str(), usedTwoByte ? "iso-2022-jp" : "us-ascii", productName,
      readableName.c_str(), boundary.c_str(), nameParameters("filename", file).c_str()));
  return boundary;
}

namespace {

std::string filePartHeader(const MailFile& file, const MailBodyEncoder& pipeline) {
  return formatString(
      "Content-Type: application/octet-stream;%s\r\n"
      "Content-Transfer-Encoding: base64\r\n%s\r\n",
      nameParameters("name", file).c_str(), pipeline.zlibActive() ? "X-QB-Compress: zlib\r\n" : "");
}

// Counts what the composer writes.
class CountingSink : public MailSink {
 public:
  void write(std::string_view bytes) override { count += bytes.size(); }
  std::uint64_t count = 0;
};

}  // namespace

LocalFileBlocks::LocalFileBlocks(MailFile& file)
    : file_(file), buffer_(new std::uint8_t[storedFileBlockSize]) {}

bool LocalFileBlocks::next() {
  length_ = 0;
  while (length_ < storedFileBlockSize) {
    const ssize_t got = file_.readLocal(buffer_.get() + length_, storedFileBlockSize - length_);
    if (got < 0) {
      return false;
    }
    if (got == 0) {
      break;
    }
    length_ += static_cast<size_t>(got);
  }
  return true;
}

bool sendBodyPart(MailSink& sink, MailFile& file, MailBodyEncoder& pipeline,
                  LocalFileBlocks& blocks, TreeSha256* content) {
  sink.write(filePartHeader(file, pipeline));

  const std::uint64_t total = file.size;
  std::uint64_t done = 0;
  sink.progress(0, total);
  while (blocks.length() != 0) {
    done += blocks.length();
    if (content != nullptr) {
      content->update(blocks.data(), blocks.length());
    }
    pipeline.encodeBlock(blocks.data(), blocks.length(), false);
    if (pipeline.sealActive() && pipeline.stepFailed()) {
      logText(LogLevel::Error, textOf(Text::SealFailed));
      file.closeLocal();
      return false;
    }
    if (pipeline.outputLength() != 0) {
      sink.write(pipeline.outputText());
    }
    logMessage(LogLevel::Debug2, "Mail body %zu bytes sent", pipeline.outputLength());
    sink.progress(done, total);
    if (!blocks.next()) {
      file.closeLocal();
      return false;
    }
  }
  pipeline.encodeBlock(nullptr, 0, true);
  if (pipeline.sealActive() && pipeline.stepFailed()) {
    logText(LogLevel::Error, textOf(Text::SealFailed));
    file.closeLocal();
    return false;
  }
  if (pipeline.outputLength() != 0) {
    sink.write(pipeline.outputText());
  }
  sink.write("\r\n");
  logMessage(LogLevel::Debug2, "Mail body %zu bytes sent", pipeline.outputLength() + 2);
  file.closeLocal();
  return true;
}

void sendClosingBoundary(MailSink& sink, const std::string& boundary) {
  sink.write("--" + boundary + "--");
}

bool composeStoredFileMail(MailSink& sink, MailFile& file, const StoredFileSettings& settings) {
  // A signed mail's digest goes into the headers, before the body: one more
  // read of the local copy (a part's range, as its blocks read it), its
  // tree digest hashed on several cores so that it costs a fraction of the
  // body's pass. The body's own pass must then see the same bytes.
  const bool signing = FolderDocument::isFolderKey(settings.folderKey);
  // A sealed mail's key (scrypt, tens of milliseconds) is made while that
  // read goes on.
  const bool sealing = settings.encrypt && settings.method == CryptMethod::Aes256Gcm;
  // (Declared before the future, which waits for the thread when it goes.)
  SealParams params;
  SealKey key;
  std::future<bool> keyMade;
  if (sealing) {
    params = SealParams::fresh();
    keyMade = std::async(std::launch::async,
                         [&] { return deriveSealKey(settings.passPhrase, params, key); });
  }
  std::string before;
  if (signing && (before = localFileTreeSha256(file)).empty()) {
    return false;
  }
  if (!file.openLocal(false)) {
    return false;
  }
  // Whether compression pays is seen in the first block, before the headers
  // that say it go out.
  LocalFileBlocks blocks(file);
  if (!blocks.next()) {
    file.closeLocal();
    return false;
  }
  bool compress = settings.compress;
  if (compress && !compressionPays(blocks.data(), blocks.length())) {
    logText(LogLevel::Info, textOf(Text::CompressionDoesNotPay), file.fileName().c_str());
    compress = false;
  }
  unsigned threads = settings.deflateThreads;
  if (threads == 0) {
    threads = file.size >= parallelDeflateFrom ? ParallelDeflate::usefulThreads() : 1;
  }
  const bool rc4 = settings.encrypt && settings.method == CryptMethod::Rc4;
  MailBodyEncoder pipeline(
      storedFileLineLength, compress,
      rc4 ? std::optional<std::string_view>(settings.passPhrase) : std::nullopt, threads);
  file.generateMessageId(settings.userName, settings.pop3Server);
  const std::string lastUpdate = fileLastUpdate(file);
  if (sealing) {
    // A fresh salt and nonce prefix per mail: no two files share a key.
    // Unlike RC4, a body that cannot be sealed is not sent in the clear.
    if (!keyMade.get()) {
      file.closeLocal();
      return false;
    }
    params.check = key.check;
    pipeline.sealWith(
        params, std::make_unique<StreamSealer>(
                    key, params,
                    sealAssociatedData(file.encodedFileName(), static_cast<std::int64_t>(file.size),
                                       lastUpdate, file.messageId, pipeline.zlibActive())));
  }
  file.encrypted = pipeline.cipherActive() || pipeline.sealActive();
  file.cryptMethod = pipeline.sealActive() ? CryptMethod::Aes256Gcm : CryptMethod::Rc4;
  RecordingSink headerBlock(sink);
  sendHeaders(headerBlock, file, pipeline, settings.mailAddress, lastUpdate);
  if (signing) {
    StoredFileHeaders fields = headerBlock.headers();
    fields.contentDigest = treeContentDigestOf(settings.folderKey, before);
    sink.write(signatureLines(fields.contentDigest, tagOf(settings.folderKey, fields)));
  }
  // The body's pass hashes what it reads on threads of their own.
  std::optional<TreeSha256> sent;
  if (signing) {
    sent.emplace();
  }
  std::string boundary;
  if (settings.sendAsAttachment) {
    boundary = sendMultipartPrologue(sink, file);
  }
  if (!sendBodyPart(sink, file, pipeline, blocks, sent ? &*sent : nullptr)) {
    return false;
  }
  if (sent && sent->hexDigest() != before) {
    logText(LogLevel::Error, textOf(Text::FileChangedWhileSent), file.fileName().c_str());
    return false;
  }
  if (settings.sendAsAttachment) {
    sendClosingBoundary(sink, boundary);
  }
  return true;
}

std::optional<std::uint64_t> storedFileMailSize(MailFile& file,
                                                const StoredFileSettings& settings) {
  if (!file.openLocal(false)) {  // sets file.size
    return std::nullopt;
  }
  if (settings.compress) {
    // The same look at the first block as composeStoredFileMail's: a file it
    // sends plain has a known size.
    LocalFileBlocks blocks(file);
    const bool compressed = !blocks.next() || compressionPays(blocks.data(), blocks.length());
    if (compressed) {
      file.closeLocal();
      return std::nullopt;
    }
  }
  file.closeLocal();
  // The pieces around the body are made as the composer makes them (RC4
  // keeps the length, sealing adds a tag per segment); the body's length
  // follows from the file's.
  const bool rc4 = settings.encrypt && settings.method == CryptMethod::Rc4;
  MailBodyEncoder pipeline(
      storedFileLineLength, false,
      rc4 ? std::optional<std::string_view>(settings.passPhrase) : std::nullopt);
  std::uint64_t bodyBytes = file.size;
  if (settings.encrypt && settings.method == CryptMethod::Aes256Gcm) {
    SealParams params;  // fields of the lengths a fresh one has
    params.salt.assign(sealSaltSize, '\0');
    params.check.assign(sealCheckSize, '\0');
    params.noncePrefix.assign(sealNoncePrefixSize, '\0');
    pipeline.sealWith(params, nullptr);
    bodyBytes = StreamSealer::sealedSize(file.size, params.segmentSize);
  }
  CountingSink sink;
  sendHeaders(sink, file, pipeline, settings.mailAddress, fileLastUpdate(file));
  if (FolderDocument::isFolderKey(settings.folderKey)) {
    sink.write(placeholderSignatureLines());
  }
  if (settings.sendAsAttachment) {
    sendClosingBoundary(sink, sendMultipartPrologue(sink, file));
  }
  const std::uint64_t characters = (bodyBytes + 2) / 3 * 4;
  const std::uint64_t lineBreaks = characters == 0 ? 0 : (characters - 1) / storedFileLineLength;
  // The body's closing CR LF, and the one the end-of-data line adds.
  return sink.count + filePartHeader(file, pipeline).size() + characters + 2 * lineBreaks + 4;
}

std::string makeBoundary(unsigned milliseconds, std::uint64_t threadId, std::uint32_t seconds) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  char digits[5];
  for (char& c : digits) {
    c = letters[threadId % 52];
    threadId /= 52;
  }
  return formatString("MULTIPART_BOUNDARY-%04u%c%c%c%c%c%u", milliseconds % 1000, digits[0],
                      digits[1], digits[2], digits[3], digits[4], seconds);
}

std::string makeBoundary() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return makeBoundary(static_cast<unsigned>(now.tv_nsec / 1000000),
                      static_cast<std::uint64_t>(syscall(SYS_gettid)),
                      static_cast<std::uint32_t>(now.tv_sec));
}

namespace {

template <typename Hash>
std::string localFileDigest(MailFile& file, Hash& hash) {
  if (!file.openLocal(false)) {
    return {};
  }
  LocalFileBlocks blocks(file);
  do {
    if (!blocks.next()) {
      file.closeLocal();
      return {};
    }
    hash.update(blocks.data(), blocks.length());
  } while (blocks.length() != 0);
  file.closeLocal();
  return hash.hexDigest();
}

}  // namespace

std::string localFileSha256(MailFile& file) {
  Sha256 hash;
  return localFileDigest(file, hash);
}

std::string localFileTreeSha256(MailFile& file) {
  TreeSha256 hash;
  return localFileDigest(file, hash);
}

}  // namespace qb
