/*
 * Turns a local file into a stored-file mail, and the lines of such a mail back into the file's
 * bytes. composeStoredFileMail settles digest, compression and encryption, writes the headers,
 * then streams the body block by block through one MailBodyEncoder; storedFileMailSize runs the
 * same header writers into a counter, so the two must change together. StoredFileBodyReader takes
 * the mail's lines in order through feedLine, sets up its decoder from the headers, and needs
 * finish before fault gives a verdict. Writer and reader build the tag and the sealing's
 * associated data from the same header fields, which must agree byte for byte.
 */
#include "net/StoredFileMail.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <optional>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Sha256.h"
#include "core/StringFormat.h"
#include "core/Texts.h"
#include "core/UniqueFd.h"
#include "folder/FolderDocument.h"
#include "folder/MailAccount.h"
#include "mail/Converter.h"
#include "mail/Iso2022Jp.h"
#include "mail/MailDate.h"
#include "mail/MailItem.h"
#include "mail/ParallelDeflate.h"
#include "net/FileSets.h"

namespace qb {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A parameter value inside double quotes: a name of printable ASCII may hold
// a quote or a backslash, which must not end or bend the quoted string.
std::string quotedParameter(const std::string& value) {
  std::string quoted;
  for (char c : value) {
    // The backslash goes in front of the special character, so a"b becomes a\"b and a single
    // backslash becomes two.
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted;
}

// The file's name as the parameter `parameter` of a header line, from the
// blank after the ";" on: the quoted header form the Windows program writes
// and reads (byte for byte), and before it, for standard mail clients, the
// RFC 2231 form "name*=UTF-8''..." (percent-encoded UTF-8) unless the quoted
// form carries the name as it stands. The RFC 2231 form comes first since
// readers that meet a name twice keep the first one.
std::string nameParameters(const char* parameter, const MailFile& file) {
  std::string quoted = formatString(" %s=\"%s\"", parameter,
                                    quotedParameter(file.encodedFileName() + ".mailfile").c_str());
  const std::string name = file.fileName() + ".mailfile";
  // When the encoded name equals the plain one, the quoted form already says everything and the
  // RFC 2231 form would only repeat it.
  if (file.encodedFileName() + ".mailfile" == name) {
    return quoted;
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string text = std::string("\r\n ") + parameter + "*=UTF-8''";
  for (const char c : name) {
    // The cast matters on platforms where char is signed: a UTF-8 byte above 0x7F would otherwise
    // be negative and index outside the hex table. The byte 0xE3 gives hex[14] and hex[3], written
    // as %E3.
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
  return text + ";\r\n" + quoted;
}

// Tries three sources in turn: the write time the MailFile itself can give, the modification time
// found through its path, and the current time when stat fails too. In the last case two calls can
// give different texts, so a caller that needs one value in several places must keep the first
// result.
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

std::string_view trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t");
  // A text of blanks alone has no first character to start from, so it ends here before the length
  // is worked out from npos.
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The media type of a Content-Type value, before its parameters.
bool isMultipartMixed(std::string_view contentType) {
  return equalsNoCase(trimmed(contentType.substr(0, contentType.find(';'))), "multipart/mixed");
}

// Gives the declared size, or -1 when no number can be read or it does not fit 64 bits; the
// callers take a negative size as "not declared". std::from_chars accepts no leading plus sign, so
// one is stepped over first. Text after the digits is ignored: "+120 bytes" gives 120.
std::int64_t parseFileSize(std::string_view value) {
  std::int64_t size = -1;
  const char* begin = value.data();
  if (!value.empty() && value.front() == '+') {
    ++begin;
  }
  if (std::from_chars(begin, value.data() + value.size(), size).ec != std::errc()) {
    return -1;
  }
  return size;
}

// --- The folder key's two derived keys and what they make.

// The key for one purpose: HMAC-SHA-256 of the purpose's name under the
// folder key's 32 bytes; empty for a text that is no folder key.
std::string derivedKey(const std::string& folderKey, std::string_view purpose) {
  // This test must come before the loop: std::stoi throws on a pair that is not a hex number, and
  // the loop takes two digits at a time, so "ff" becomes the single byte 255.
  if (!FolderDocument::isFolderKey(folderKey)) {
    return {};
  }
  std::string raw;
  for (size_t i = 0; i < folderKey.size(); i += 2) {
    raw += static_cast<char>(std::stoi(folderKey.substr(i, 2), nullptr, 16));
  }
  const Sha256Digest key = hmacSha256(raw, purpose);
  return std::string(key.begin(), key.end());
}

// A digest has a fixed length, so its text has one too. storedFileMailSize relies on that when it
// counts the signature lines with an all-zero digest in place of the real ones.
std::string asText(const Sha256Digest& digest) {
  return base64EncodeString(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// X-QB-Content-Digest: the keyed digest of the file's SHA-256 (lower-case hex).
std::string contentDigestOf(const std::string& folderKey, const std::string& contentSha256) {
  return asText(hmacSha256(derivedKey(folderKey, "Quillbox content digest 1"), contentSha256));
}

// X-QB-Tag: over the stored-file fields as the reader unfolds them.
std::string tagOf(const std::string& folderKey, const StoredFileHeaders& headers) {
  // The signed text has one labelled line per field in a fixed order, and an undeclared size
  // leaves its value empty. Writer and reader both come through here; changing a label, the order
  // or the key's purpose text makes the tags of mails already stored fail to match.
  const std::string key = derivedKey(folderKey, "Quillbox tag 1");
  const std::string signedText =
      "Quillbox stored file tag 1\nX-QB-Filename: " + headers.filename +
      "\nX-QB-Filesize: " + (headers.fileSize >= 0 ? std::to_string(headers.fileSize) : "") +
      "\nX-QB-LastUpdate: " + headers.lastUpdate + "\nDate: " + headers.date +
      "\nMessage-ID: " + headers.messageId + "\nX-QB-Crypt: " + headers.crypt +
      "\nX-QB-Fragment: " + headers.fragment + "\nX-QB-Fragment-Filename: " + headers.fragmentName +
      "\nX-QB-Fragment-LastUpdate: " + headers.fragmentLastUpdate +
      "\nX-QB-Content-Digest: " + headers.contentDigest + "\n";
  return asText(hmacSha256(key, signedText));
}

std::string signatureLines(const std::string& contentDigest, const std::string& tag) {
  return "X-QB-Content-Digest: " + contentDigest + "\r\nX-QB-Tag: " + tag + "\r\n";
}

// Passes the header block on and reads it back as a reader will.
class RecordingSink : public MailSink {
 public:
  explicit RecordingSink(MailSink& next) : next_(next) {}
  void write(std::string_view bytes) override {
    next_.write(bytes);
    text_ += bytes;
  }
  // Feeds the recorded text to the reader line by line, with the line feed kept because feedLine
  // uses it to tell a whole line from a piece. The tag is then made over the values a reader will
  // get after trimming and unfolding, not over the values as they were passed in, which could
  // differ.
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

// A mail with neither tag nor digest is unsigned, which counts as foreign only when the caller
// demands signatures. One of the two is enough to be checked, so a digest without a tag is
// compared against an empty tag and comes out as foreign. Without a proper folder key nothing can
// be confirmed, and a signed mail is foreign as well.
FileOrigin storedFileOrigin(const StoredFileHeaders& headers, const std::string& folderKey,
                            bool requireSigned) {
  if (headers.tag.empty() && headers.contentDigest.empty()) {
    return requireSigned ? FileOrigin::Foreign : FileOrigin::NotSigned;
  }
  if (!FolderDocument::isFolderKey(folderKey)) {
    return FileOrigin::Foreign;
  }
  return equalInConstantTime(tagOf(folderKey, headers), headers.tag) ? FileOrigin::Own
                                                                     : FileOrigin::Foreign;
}

StoredFileSettings StoredFileSettings::fromAccount(const MailAccount& account) {
  // deflateThreads is not taken from the account and keeps its default; composeStoredFileMail
  // reads 0 there as "choose by file size".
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

// --- Writing ------------------------------------------------------------------

namespace {

// The X-QB-Crypt line and, for a sealed body, the fields of its parameters.
std::string cryptFields(const MailBodyEncoder& pipeline) {
  if (pipeline.cipherActive()) {
    return "X-QB-Crypt: RC4-56\r\n";
  }
  // No RC4 and no seal parameters means a plain body, and then no X-QB-Crypt line is written at
  // all. For a sealed body the five parameter fields belong together: startBody refuses the mail
  // when one of them is missing or unreadable.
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

std::string storedLastUpdate(const MailFile& file) { return fileLastUpdate(file); }

std::string storedContentDigest(const std::string& folderKey, const std::string& contentSha256) {
  return contentDigestOf(folderKey, contentSha256);
}

// Writes the top header block but no blank line after it, so the block stays open for the
// signature lines and for the Content-Type that follows. The pipeline must already have its cipher
// or seal set, since cryptFields reads the crypt lines from it. The caller passes lastUpdate in
// because a sealed body is bound to that same text.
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

// Closes the top header block, writes a short text part naming the file, and opens the second part
// with its header unfinished, for filePartHeader to complete. The file must stay behind the second
// boundary line, because StoredFileBodyReader counts boundaries to find it. The boundary is
// returned without its leading dashes.
std::string sendMultipartPrologue(MailSink& sink, const MailFile& file) {
  std::string boundary = makeBoundary();
  // Set by the conversion below; it decides whether the text part is labelled iso-2022-jp or
  // us-ascii.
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

// The last CR LF is the blank line that ends the header, so the body can follow at once. In a mail
// without attachment form these lines continue the top header block; otherwise they finish the
// second part's header. The reader accepts X-QB-Compress in either place.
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

// Repeats short reads until the block is full or the file ends, so block limits do not depend on
// how a read was split. That also lets composeStoredFileMail and storedFileMailSize judge
// compression on the same first block. The end of the file is a true return with length 0; false
// means a read error.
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

// Expects an open file and its first block already in `blocks`, since the caller has looked at
// that block to decide on compression. Each return closes the file. `content` is null for an
// unsigned mail; otherwise it is given the file's bytes as read, before compression and
// encryption.
bool sendBodyPart(MailSink& sink, MailFile& file, MailBodyEncoder& pipeline,
                  LocalFileBlocks& blocks, Sha256Behind* content) {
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
    // Tested before the output is written, so nothing from a failed sealing step reaches the sink.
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
  // The closing call carries no data; it brings out what the pipeline's steps still hold back. An
  // empty file skips the loop above and still passes through here.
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
  // No CR LF follows the closing boundary; the end-of-data line supplies it, and
  // storedFileMailSize counts it there.
  sink.write("--" + boundary + "--");
}

// Returns false when the file cannot be read, the key cannot be made, sealing fails or the file
// changed on the way. Some of these show only after headers and body have gone to the sink, so a
// false return does not mean that nothing was written, and the caller must not finish the mail as
// a complete one.
bool composeStoredFileMail(MailSink& sink, MailFile& file, const StoredFileSettings& settings) {
  // A signed mail's digest goes into the headers, before the body: one more
  // read of the local copy (a part's range, as its blocks read it). The
  // body's own pass must then see the same bytes.
  const bool signing = FolderDocument::isFolderKey(settings.folderKey);
  // A sealed mail's key (scrypt, tens of milliseconds) is made while that
  // read goes on.
  const bool sealing = settings.encrypt && settings.method == CryptMethod::Aes256Gcm;
  // (Declared before the future, which waits for the thread when it goes.)
  SealParams params;
  SealKey key;
  std::future<bool> keyMade;
  if (sealing) {
    // The parameters must be filled in before the thread starts, because it works on `params` and
    // `key` by reference. Neither may be touched here again until keyMade.get() has returned.
    params = SealParams::fresh();
    keyMade = std::async(std::launch::async,
                         [&] { return deriveSealKey(settings.passPhrase, params, key); });
  }
  std::string before;
  // An empty digest stands for a file that could not be read. Without signing the short circuit
  // skips the extra read and `before` stays empty.
  if (signing && (before = localFileSha256(file)).empty()) {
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
  // Zero leaves the choice to the file size: from parallelDeflateFrom bytes on, as many threads as
  // are useful, below that just one.
  if (threads == 0) {
    threads = file.size >= parallelDeflateFrom ? ParallelDeflate::usefulThreads() : 1;
  }
  const bool rc4 = settings.encrypt && settings.method == CryptMethod::Rc4;
  MailBodyEncoder pipeline(
      storedFileLineLength, compress,
      rc4 ? std::optional<std::string_view>(settings.passPhrase) : std::nullopt, threads);
  // The Message-ID has to exist before sealing and before the headers, since both the associated
  // data and the tag contain it.
  file.generateMessageId(settings.userName, settings.pop3Server);
  // Taken once and used for the header and the associated data alike. A second call could give
  // another text, and the reader, which rebuilds the associated data from the header, could then
  // not open the body.
  const std::string lastUpdate = fileLastUpdate(file);
  if (sealing) {
    // A fresh salt and nonce prefix per mail: no two files share a key.
    // Unlike RC4, a body that cannot be sealed is not sent in the clear.
    if (!keyMade.get()) {
      file.closeLocal();
      return false;
    }
    // The check value comes out of the key derivation, so it can be added only now. It travels in
    // X-QB-Crypt-Check and lets the reader recognise a wrong pass phrase before it decodes
    // anything.
    params.check = key.check;
    pipeline.sealWith(
        params, std::make_unique<StreamSealer>(
                    key, params,
                    sealAssociatedData(file.encodedFileName(), static_cast<std::int64_t>(file.size),
                                       lastUpdate, file.messageId, pipeline.zlibActive())));
  }
  file.encrypted = pipeline.cipherActive() || pipeline.sealActive();
  RecordingSink headerBlock(sink);
  sendHeaders(headerBlock, file, pipeline, settings.mailAddress, lastUpdate);
  if (signing) {
    // The signature lines are not part of the recorded block, so the digest is put into the fields
    // by hand before the tag is made over them. They go straight to the sink while the header
    // block is still open.
    StoredFileHeaders fields = headerBlock.headers();
    fields.contentDigest = contentDigestOf(settings.folderKey, before);
    sink.write(signatureLines(fields.contentDigest, tagOf(settings.folderKey, fields)));
  }
  // The body's pass hashes what it reads on a thread of its own.
  std::optional<Sha256Behind> sent;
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
  // The headers already promise the first digest. If the file was changed between the two reads,
  // the body does not fit them, and the mail is given up before its closing boundary.
  if (sent && sent->hexDigest() != before) {
    logText(LogLevel::Error, textOf(Text::FileChangedWhileSent), file.fileName().c_str());
    return false;
  }
  if (settings.sendAsAttachment) {
    sendClosingBoundary(sink, boundary);
  }
  return true;
}

// Works out the mail's size without encoding the body. It gives no value when the file cannot be
// opened or its first block cannot be read, or when the body would be compressed, because the
// compressed length is known only after the work is done.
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
    // The encoder gets parameters but no sealer: they are needed for the header lines, and no data
    // goes through this pipeline.
    pipeline.sealWith(params, nullptr);
    bodyBytes = StreamSealer::sealedSize(file.size, params.segmentSize);
  }
  CountingSink sink;
  sendHeaders(sink, file, pipeline, settings.mailAddress, fileLastUpdate(file));
  if (FolderDocument::isFolderKey(settings.folderKey)) {
    const std::string digestSized = asText(Sha256Digest{});
    sink.write(signatureLines(digestSized, digestSized));
  }
  if (settings.sendAsAttachment) {
    sendClosingBoundary(sink, sendMultipartPrologue(sink, file));
  }
  // Base64 turns each started group of three bytes into four characters: 100 bytes make (100 + 2)
  // / 3 = 34 groups, or 136 characters. A line break stands between lines and not after the last,
  // so a body of exactly one full line has none and one character more brings the first. The test
  // for zero keeps the unsigned subtraction from wrapping on an empty body.
  const std::uint64_t characters = (bodyBytes + 2) / 3 * 4;
  const std::uint64_t lineBreaks = characters == 0 ? 0 : (characters - 1) / storedFileLineLength;
  // The body's closing CR LF, and the one the end-of-data line adds.
  return sink.count + filePartHeader(file, pipeline).size() + characters + 2 * lineBreaks + 4;
}

std::optional<FragmentOf> fragmentOf(const StoredFileHeaders& headers) {
  if (!headers.isStoredFile || headers.fragment.empty()) {
    return std::nullopt;
  }
  // "<set id> <number>/<count> <whole size> <sha-256>"
  char id[65] = {};
  char digest[65] = {};
  unsigned number = 0;
  unsigned count = 0;
  unsigned long long size = 0;
  char rest = 0;
  // Exactly five conversions must succeed. The sixth, " %c", catches anything behind the digest,
  // so trailing text or a digest of more than 64 characters gives 6 and is refused. The width 64
  // leaves room for the terminator in the 65-byte arrays. "abc 2/5 1048576 <digest>" is part 2 of
  // 5, while 6/5 or 0/5 is turned down, as is a digest with upper-case letters.
  if (std::sscanf(headers.fragment.c_str(), "%64s %u/%u %llu %64s %c", id, &number, &count, &size,
                  digest, &rest) != 5 ||
      number == 0 || count == 0 || number > count || std::strlen(digest) != 64 ||
      std::strspn(digest, "0123456789abcdef") != 64) {
    return std::nullopt;
  }
  FragmentOf part;
  part.setId = id;
  part.number = number;
  part.count = count;
  part.wholeSize = size;
  part.sha256 = digest;
  part.wholeName = headers.fragmentName;
  part.wholeLastUpdate = headers.fragmentLastUpdate;
  return part;
}

// Writes the thread id as five base-52 letters, lowest digit first. For thread 1234 the first is
// 1234 % 52 = 38, "m", then 1234 / 52 = 23, "X", and the rest are "A"; with 7 milliseconds and
// 1000 seconds the result is MULTIPART_BOUNDARY-0007mXAAA1000.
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

// --- Reading ------------------------------------------------------------------

bool splitHeaderLine(std::string_view line, std::string& name, std::string& value) {
  // Three kinds of line are told apart by the results. A blank line, the end of a header block,
  // returns false; a continuation line returns an empty name with its text as value; a line
  // without a colon returns its whole text as name and no value. "Subject : hi" gives "Subject"
  // and "hi".
  name.clear();
  value.clear();
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return false;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    const size_t start = line.find_first_not_of(" \t");
    value = start == std::string_view::npos ? std::string_view() : line.substr(start);
    return true;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    name = line;
    return true;
  }
  std::string_view head = line.substr(0, colon);
  while (!head.empty() && head.back() == ' ') {
    head.remove_suffix(1);
  }
  std::string_view tail = line.substr(colon + 1);
  while (!tail.empty() && tail.front() == ' ') {
    tail.remove_prefix(1);
  }
  name = head;
  value = tail;
  return true;
}

// Returns the boundary with "--" in front, ready to compare with the start of a line, or an empty
// string when the value is not multipart/mixed or names none. The parameter boundary="a\"b" gives
// --a"b. Each turn of the loop consumes at least one "=", so it comes to an end on malformed text
// too.
std::string multipartBoundary(std::string_view contentType) {
  const size_t semicolon = contentType.find(';');
  if (!isMultipartMixed(contentType) || semicolon == std::string_view::npos) {
    return {};
  }
  // RFC 2045 section 5.1: "; attribute=value", the value a token or quoted.
  std::string_view rest = contentType.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos) {
      break;
    }
    const std::string_view attribute = trimmed(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      size_t at = 1;
      for (; at < rest.size() && rest[at] != '"'; ++at) {
        if (rest[at] == '\\' && at + 1 < rest.size()) {
          ++at;
        }
        value += rest[at];
      }
      // Steps over the closing quote; std::min covers a value whose quote is never closed, where
      // `at` already stands at the end.
      rest.remove_prefix(std::min(at + 1, rest.size()));
    } else {
      const size_t end = rest.find_first_of("; \t");
      value = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (equalsNoCase(attribute, "boundary")) {
      return value.empty() ? std::string() : "--" + value;
    }
    // The search starts behind the value, so a semicolon inside quotes has been consumed and is
    // not mistaken for a separator.
    const size_t next = rest.find(';');
    rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 1);
  }
  return {};
}

bool StoredFileHeaderReader::feedLine(std::string_view line) {
  if (ended_) {
    return false;
  }
  // A long line may arrive in pieces, and a piece without a line feed means that the next call
  // continues it. The old state must be read before midLine_ is set for the next call.
  const bool rest = midLine_;
  midLine_ = line.empty() || line.back() != '\n';
  // Counted before anything else is decided, so dropped pieces and unknown headers use up the
  // limit as well. Going past it ends the block for good.
  blockBytes_ += line.size();
  if (blockBytes_ > maxHeaderBlockBytes) {
    tooLarge_ = true;
    ended_ = true;
    continued_ = nullptr;
    return false;
  }
  if (rest) {
    cutLine_ = true;  // the rest of a line longer than its piece
    return true;
  }
  std::string name;
  std::string value;
  if (!splitHeaderLine(line, name, value)) {
    ended_ = true;
    continued_ = nullptr;
    return false;
  }
  if (name.empty()) {
    // RFC 5322 unfolding: the line break goes, one blank stays (between two
    // encoded words decodeHeaderWords drops it). X-QB-Filename is joined
    // directly, as the Windows program reads it.
    if (continued_ != nullptr) {
      // A date folded as "Mon," and "1 Jan" becomes "Mon, 1 Jan", while a file name folded as "ab"
      // and "cd" becomes "abcd".
      if (continued_ != &headers_.filename && continued_ != &headers_.fragmentName &&
          !value.empty()) {
        *continued_ += ' ';
      }
      *continued_ += value;
    }
    return true;
  }
  // Forgetting the previous field makes the folded lines of a header that is not collected fall
  // away, instead of being added to the last one that was.
  continued_ = nullptr;
  struct Field {
    const char* name;
    std::string StoredFileHeaders::*text;
  };
  static const Field textFields[] = {
      {"X-QB-Filename", &StoredFileHeaders::filename},
      {"X-QB-LastUpdate", &StoredFileHeaders::lastUpdate},
      {"X-QB-Fragment", &StoredFileHeaders::fragment},
      {"X-QB-Fragment-Filename", &StoredFileHeaders::fragmentName},
      {"X-QB-Fragment-LastUpdate", &StoredFileHeaders::fragmentLastUpdate},
      {"Date", &StoredFileHeaders::date},
      {"Message-ID", &StoredFileHeaders::messageId},
      {"Subject", &StoredFileHeaders::subject},
      {"From", &StoredFileHeaders::from},
  };
  for (const Field& field : textFields) {
    if (equalsNoCase(name, field.name)) {
      std::string& target = headers_.*field.text;
      // A header that appears twice replaces the earlier value, and continuation lines then extend
      // the new one.
      target = value;
      continued_ = &target;
      // The presence of X-QB-Filename is what makes a mail a stored file, even when its value is
      // empty.
      if (field.text == &StoredFileHeaders::filename) {
        headers_.isStoredFile = true;
      }
      return true;
    }
  }
  if (equalsNoCase(name, "Content-Type")) {
    contentType_ = value;
    continued_ = &contentType_;
  } else if (equalsNoCase(name, "X-QB-Filesize")) {
    headers_.fileSize = parseFileSize(value);
  } else if (equalsNoCase(name, "X-QB-Crypt")) {
    headers_.encrypted = contains(value, rc4MethodName) || contains(value, aesMethodName);
    headers_.crypt = value;
  } else if (equalsNoCase(name, "X-QB-Content-Digest")) {
    headers_.contentDigest = value;
  } else if (equalsNoCase(name, "X-QB-Tag")) {
    headers_.tag = value;
  } else if (equalsNoCase(name, "X-QB-Executable")) {
    headers_.executable = equalsNoCase(value, "yes");
  }
  return true;
}

StoredFileBodyReader::StoredFileBodyReader(std::string passPhrase, size_t batchBytes,
                                           std::uint64_t ceiling, std::string folderKey)
    : passPhrase_(std::move(passPhrase)),
      batchBytes_(batchBytes),
      ceiling_(ceiling),
      folderKey_(std::move(folderKey)),
      content_(std::make_unique<Sha256>()) {}

StoredFileBodyReader::~StoredFileBodyReader() = default;

// Lets through at most what the limit still allows and hashes just those bytes. With a limit of 10
// and 8 bytes already out, a piece of 5 is cut to 2 and reading stops with a fault; a piece of
// exactly 2 is fine. produced_ grows by the cut length, so it does not run past the limit and the
// subtraction does not wrap.
std::string_view StoredFileBodyReader::bounded(std::string_view bytes) {
  const std::uint64_t room = limit_ - produced_;
  if (bytes.size() > room) {
    bytes = bytes.substr(0, static_cast<size_t>(room));
    stopped_ = true;
    overflow_ = declaredSize() >= 0 ? BodyFault::LongerThanDeclared : BodyFault::PastCeiling;
    pending_.clear();
  }
  produced_ += bytes.size();
  content_->update(bytes);
  return bytes;
}

std::string_view StoredFileBodyReader::decodePending(bool final) {
  if (pending_.empty() && !final) {
    return {};
  }
  // Inflate stops a little past the bound, so a bomb never fills memory.
  const std::uint64_t room = limit_ - produced_;
  // The one extra byte makes an overlong body visible: with room for 100, inflate may give 101,
  // which bounded recognises as too many. Stopping at exactly 100 would look like a perfect fit.
  // Taking the smaller value first keeps the cast and the addition from overflowing.
  decoder_.limitInflateOutput(static_cast<size_t>(std::min<std::uint64_t>(room, SIZE_MAX / 4)) + 1);
  decoder_.decodeBlock(pending_.data(), pending_.size(), final);
  pending_.clear();
  if (decoder_.sealFault() != StreamOpener::Fault::None) {
    // Nothing more is read from a body that failed its check.
    stopped_ = true;
    overflow_ = BodyFault::SealForged;
    return {};
  }
  return bounded(decoder_.outputText());
}

void StoredFileBodyReader::headerLine(std::string_view line) {
  std::string name;
  std::string value;
  splitHeaderLine(line, name, value);
  if (equalsNoCase(name, "X-QB-Compress") && contains(value, "zlib")) {
    logMessage(LogLevel::Debug, "zlib compressed");
    decoder_.enableDecompress();
    compressNamed_ = true;
  }
  if (place_ != Place::TopHeader) {
    return;  // the method and its parameters count in the top block only
  }
  if (equalsNoCase(name, "X-QB-Crypt") && contains(value, aesMethodName)) {
    logMessage(LogLevel::Debug, "AES-256-GCM sealed");
    sealed_ = true;
  } else if (equalsNoCase(name, "X-QB-Crypt") && contains(value, rc4MethodName)) {
    logMessage(LogLevel::Debug, "RC4 56bit encrypted");
    decoder_.enableDecrypt(passPhrase_);
  } else if (equalsNoCase(name, "X-QB-Crypt-KDF")) {
    // Each readable field sets its own bit: KDF 1, salt 2, check 4, nonce 8, segment 16. Their
    // order in the header does not matter, and startBody wants the sum of 31; without the nonce it
    // would find 23.
    sealFields_ |= parseKdfField(value, seal_) ? 1 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Salt")) {
    sealFields_ |= parseBase64Field(value, sealSaltSize, seal_.salt) ? 2 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Check")) {
    sealFields_ |= parseBase64Field(value, sealCheckSize, seal_.check) ? 4 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Nonce")) {
    sealFields_ |= parseBase64Field(value, sealNoncePrefixSize, seal_.noncePrefix) ? 8 : 0;
  } else if (equalsNoCase(name, "X-QB-Crypt-Segment")) {
    std::uint64_t size = 0;
    const std::string_view text = trimmed(value);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
    // The number must fill the whole text and fit 32 bits. "4096x" leaves the bit unset, and the
    // body is refused later as lacking a field.
    if (result.ec == std::errc() && result.ptr == text.data() + text.size() && size <= UINT32_MAX) {
      seal_.segmentSize = static_cast<std::uint32_t>(size);
      sealFields_ |= 16;
    }
  }
}

void StoredFileBodyReader::startBody() {
  place_ = Place::Body;
  if (!sealed_) {
    return;
  }
  // The key is made only now: the file part's header may still switch
  // inflate on, and the associated data says whether it is.
  const auto refuse = [this](BodyFault fault) {
    stopped_ = true;
    overflow_ = fault;
  };
  if (sealFields_ != 31 || !seal_.usable()) {
    refuse(BodyFault::SealFields);
    return;
  }
  SealKey key;
  if (!deriveSealKey(passPhrase_, seal_, key)) {
    refuse(BodyFault::SealFields);
    return;
  }
  // Comparing the check value first separates a wrong pass phrase from an altered body; without it
  // both would show up as a segment that fails to open.
  if (CRYPTO_memcmp(key.check.data(), seal_.check.data(), sealCheckSize) != 0) {
    refuse(BodyFault::SealWrongPassPhrase);
    return;
  }
  const StoredFileHeaders& headers = top_.headers();
  // The associated data is rebuilt from the header fields the writer used. A changed name, size,
  // date, Message-ID or compression mark therefore makes the segments fail to open.
  decoder_.openWith(seal_,
                    std::make_unique<StreamOpener>(
                        key, seal_,
                        sealAssociatedData(headers.filename, headers.fileSize, headers.lastUpdate,
                                           headers.messageId, compressNamed_)));
}

void StoredFileBodyReader::endTopBlock() {
  if (top_.tooLarge()) {
    stopped_ = true;
    overflow_ = BodyFault::HeaderTooLarge;
    return;
  }
  const StoredFileHeaders& headers = top_.headers();
  // A declared size, zero included, becomes the bound for the decoded bytes; the general ceiling
  // applies only when none was declared.
  limit_ = headers.fileSize >= 0 ? static_cast<std::uint64_t>(headers.fileSize) : ceiling_;
  // Only the top block's Content-Type says whether the file is a part; no
  // other header (the file's name in Subject and X-QB-Filename among them)
  // can make it one.
  const bool multipart = isMultipartMixed(top_.contentType());
  boundary_ = multipartBoundary(top_.contentType());
  if (!boundary_.empty()) {
    logMessage(LogLevel::Debug, "Multipart, boundary %s", boundary_.c_str());
  }
  // A multipart mail that never names its boundary has no part to decode.
  if (multipart || !boundary_.empty()) {
    place_ = Place::Skipped;
  } else {
    startBody();
  }
}

std::string_view StoredFileBodyReader::feedLine(std::string_view line) {
  if (stopped_) {
    return {};
  }
  // Boundaries and header fields count only at the start of a line, so a later piece of a long
  // line that happens to begin like one is not taken for it.
  const bool atStart = lineStart_;
  lineStart_ = !line.empty() && line.back() == '\n';

  if (place_ == Place::TopHeader) {
    top_.feedLine(line);
    if (atStart) {
      headerLine(line);
    }
    if (top_.ended()) {
      endTopBlock();
    }
    return {};
  }

  std::string_view ready;
  // Comparing just the prefix also catches the closing line with its trailing dashes. The first
  // boundary opens the text part, the second the file part, and the third ends the file, after
  // which lines are skipped.
  if (atStart && !boundary_.empty() && line.substr(0, boundary_.size()) == boundary_) {
    // What is pending was decoded under the steps so far.
    ready = decodePending(false);
    ++boundaryCount_;
    place_ = boundaryCount_ == 2 ? Place::PartHeader : Place::Skipped;
    return ready;
  }
  switch (place_) {
    case Place::TopHeader:
    case Place::Skipped:
      return {};
    case Place::PartHeader:
      if (atStart) {
        headerLine(line);
        if (!line.empty() && (line.front() == '\r' || line.front() == '\n')) {
          startBody();
        }
      }
      return {};
    case Place::Body:
      bodyFound_ = true;
      pending_.append(line);
      // Lines are collected and decoded in batches, so most calls return nothing and the bytes of
      // several lines come out together.
      if (pending_.size() >= batchBytes_) {
        return decodePending(false);
      }
      return {};
  }
  return {};
}

std::string_view StoredFileBodyReader::finish() {
  if (stopped_) {
    return {};
  }
  std::string_view rest;
  if (decoder_.sealActive()) {
    rest = decodePending(true);  // opens the last segment
  } else {
    rest = decodePending(false);
    if (rest.empty() && !stopped_) {
      decoder_.decodeBlock(nullptr, 0, true);
    }
  }
  // The folder's own mail (a valid tag) must bring the bytes its digest
  // names. Any other digest means nothing here: such a file lists as foreign.
  const std::string& expected = top_.headers().contentDigest;
  // content_ has hashed the bytes given out so far, so this comparison belongs after the last
  // decoding step. An unsigned or foreign mail is not measured against its digest.
  if (!expected.empty() && storedFileOrigin(top_.headers(), folderKey_, false) == FileOrigin::Own) {
    contentMismatch_ =
        !equalInConstantTime(contentDigestOf(folderKey_, content_->hexDigest()), expected);
  }
  return rest;
}

// The order of the tests picks the most telling reason. A fault that stopped the reading comes
// first, and the digest comes last because a damaged or short body would fail it too: with 1000
// bytes declared and 900 produced, the answer is ShorterThanDeclared. The verdict holds only after
// finish, which makes the digest comparison.
BodyFault StoredFileBodyReader::fault() const {
  if (overflow_ != BodyFault::None) {
    return overflow_;
  }
  if (!bodyFound_) {
    return BodyFault::NoFilePart;
  }
  if (damaged()) {
    return BodyFault::Damaged;
  }
  if (declaredSize() >= 0 && produced_ < static_cast<std::uint64_t>(declaredSize())) {
    return BodyFault::ShorterThanDeclared;
  }
  if (contentMismatch_) {
    return BodyFault::ContentMismatch;
  }
  return BodyFault::None;
}

std::string StoredFileBodyReader::faultText() const {
  const auto declared = static_cast<long long>(declaredSize());
  switch (fault()) {
    case BodyFault::None:
      return {};
    case BodyFault::HeaderTooLarge:
      return formatText(Text::BodyHeaderTooLarge,
                        static_cast<unsigned long long>(maxHeaderBlockBytes));
    case BodyFault::LongerThanDeclared:
      return formatText(Text::BodyLongerThanDeclared, declared);
    case BodyFault::PastCeiling:
      // The shift turns bytes into units of 1048576, so a ceiling of 3145728 is shown as 3.
      return formatText(Text::BodyPastCeiling, static_cast<unsigned long long>(ceiling_ >> 20));
    case BodyFault::NoFilePart:
      return textOf(Text::BodyNoFilePart);
    case BodyFault::Damaged:
      return textOf(Text::BodyDamaged);
    case BodyFault::ShorterThanDeclared:
      return formatText(Text::BodyShorterThanDeclared, static_cast<unsigned long long>(produced_),
                        declared);
    case BodyFault::SealFields:
      return textOf(Text::BodySealFields);
    case BodyFault::SealWrongPassPhrase:
      return textOf(Text::BodySealWrongPassPhrase);
    case BodyFault::SealForged:
      return textOf(Text::BodySealForged);
    case BodyFault::ContentMismatch:
      return textOf(Text::BodyContentMismatch);
  }
  return {};
}

}  // namespace qb
