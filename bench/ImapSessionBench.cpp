// The IMAP mailbox side as bench/imap_latency_bench.sh drives it: one listing, or one upload until
// the server named the new mail.
//   ImapSessionBench list HOST PORT USER PASSWORD CACHEFILE
//   ImapSessionBench upload HOST PORT USER PASSWORD FILE [compress]
// Clear text (the bench's proxy sits on loopback). Prints what it did on one
// line: "listed N (qresync|condstore|full)" or "stored ID (N bytes)".
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "folder/MailAccount.h"
#include "mail/MailItem.h"
#include "mail/StoredFileWriter.h"
#include "net/Errors.h"
#include "net/ImapMailbox.h"

namespace {

using namespace qb;

int usage() {
  std::fprintf(stderr,
               "usage: ImapSessionBench list HOST PORT USER PASSWORD CACHEFILE\n"
               "       ImapSessionBench upload HOST PORT USER PASSWORD FILE [compress]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return usage();
  const std::string mode = argv[1];
  MailAccount account;
  account.MailboxProtocol = MailProtocol::Imap;
  account.IMAPServer = argv[2];
  account.IMAPPort = static_cast<std::uint16_t>(std::stoi(argv[3]));
  account.IMAPTLS = ImapTls::None;
  account.UserName = argv[4];
  account.MailAddress = argv[4];
  account.Password = argv[5];
  try {
    ImapMailbox mailbox(account, SessionContext{});
    if (mode == "list") {
      ImapSettings settings = imapSettingsOf(account);
      settings.cacheFile = argv[6];
      mailbox.session().setSettings(settings);
      const MailboxListing listing = mailbox.list();
      std::printf("listed %zu (%s)\n", listing.entries.size(), mailbox.session().lastListingKind());
    } else if (mode == "upload") {
      account.CompressFile = argc > 7 && std::strcmp(argv[7], "compress") == 0;
      const std::filesystem::path path(argv[6]);
      auto file = makeMail<MailFile>(path.parent_path().string(), path.filename().string());
      file->deleteLocalOnRelease = false;
      const StoredFileSettings settings = StoredFileSettings::fromAccount(account);
      OutgoingMail mail;
      mail.size = [&] {
        // The headers are sized with the Message-ID the mail will carry.
        file->generateMessageId(settings.userName, settings.pop3Server);
        return storedFileMailSize(*file, settings);
      };
      mail.compose = [&](MailSink& sink) { return composeStoredFileMail(sink, *file, settings); };
      const auto id = mailbox.append(mail);
      std::printf("stored %s\n", id ? id->c_str() : "(no id)");
    } else {
      return usage();
    }
    mailbox.endSession();
  } catch (const ErrorException& error) {
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 1;
  }
  return 0;
}
