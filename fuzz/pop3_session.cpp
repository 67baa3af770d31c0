// Fuzz target: the POP3 session reading a server's answers (the input, as
// the whole stream the server sends) under the folder's catalog: log-in,
// listing, downloads of stored files and mails through the body rules,
// deletion and confirmation.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "mail/MailItem.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static qb::fuzz::SessionBench bench;
  if (size == 0) return 0;
  qb::MailAccount account = bench.account();
  account.APOP = (data[0] & 1) != 0;
  account.APOPFallback = (data[0] & 2) != 0;
  bench.peer.serve(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  {
    qb::Pop3Connection session(account, nullptr, nullptr);
    qb::FileCatalog catalog(session, nullptr, account);
    try {
      std::vector<qb::MailRef<qb::MailFile>> files;
      std::vector<qb::MailRef<qb::Eml>> mails;
      std::uint64_t maildrop = 0;
      catalog.list(files, mails, maildrop);
      for (size_t i = 0; i < files.size() && i < 2; ++i) catalog.download(*files[i]);
      if (!mails.empty()) catalog.download(*mails.front());
      if (!files.empty()) {
        catalog.confirmUpload(*files.back(), maildrop);
        catalog.remove({files.front()->uidl});
      }
      session.logout();
    } catch (const qb::ErrorException&) {
      // Every fault of the server's answers is one of these.
    }
    session.close();
  }
  bench.peer.finish();
  bench.scratch.clear();
  return 0;
}
