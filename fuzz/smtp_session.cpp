// Fuzz target: the SMTP session reading a server's replies (the input, as the
// whole stream the server sends): greeting, EHLO, STARTTLS, AUTH and the
// upload of a small stored file.
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/SmtpConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static qb::fuzz::SessionBench bench;
  if (size == 0) return 0;
  qb::MailAccount account = bench.account();
  account.SMTPauth = (data[0] & 1) != 0;
  account.SMTPSSL = (data[0] & 2) != 0;
  account.SendAsAttachment = (data[0] & 4) != 0;
  account.CompressFile = (data[0] & 8) != 0;
  const std::string directory = bench.scratch.path();
  std::ofstream(directory + "/f.txt", std::ios::binary | std::ios::trunc) << "fuzzed file\n";
  bench.peer.serve(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  {
    qb::SmtpConnection session(account, nullptr, nullptr, "fuzz.example.test");
    try {
      auto file = qb::makeMail<qb::MailFile>(directory, "f.txt");
      file->deleteLocalOnRelease = false;
      session.ensureLoggedIn();
      session.send(qb::storedFileMail(*file, qb::StoredFileSettings::fromAccount(account)));
      session.logout();
    } catch (const qb::ErrorException&) {
      // Every fault of the server's replies is one of these.
    }
    session.close();
  }
  bench.peer.finish();
  return 0;
}
