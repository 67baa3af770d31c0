// The POP3 and SMTP sessions of a test with the folder's catalog over them, as the network thread
// pairs them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace qb::test {

// A POP3 mailbox and the catalog the jobs reach it through; the SMTP
// transport is there for uploads and connects only when one is made.
struct Pop3Catalog {
  explicit Pop3Catalog(const MailAccount& account, SessionObserver* observer = nullptr)
      : pop3(account, nullptr, observer),
        smtp(account, nullptr, observer, "quillbox-test"),
        catalog(pop3, &smtp, account, nullptr, {nullptr, observer, "quillbox-test"}) {}

  // Removes one message; whether it is gone from this session's list.
  bool remove(const MessageId& id, std::uint64_t& size) {
    size = catalog.remove({id});
    const auto& listed = pop3.uidlList();
    return std::none_of(listed.begin(), listed.end(),
                        [&](const auto& entry) { return entry.second == id; });
  }
  // Uploads as the upload job does (in parts when they are due).
  void upload(MailFile& file) {
    FileCatalog::PartsLeft left;
    catalog.upload(file, left);
  }

  Pop3Connection pop3;
  SmtpConnection smtp;
  FileCatalog catalog;
};

}  // namespace qb::test
