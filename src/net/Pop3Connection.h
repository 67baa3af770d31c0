// The POP3 session of the folder's mailbox.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "folder/MailAccount.h"
#include "mail/MailItem.h"
#include "net/SocketUtil.h"
#include "net/StoredFileMail.h"

namespace qb {

// The POP3 client (RFC 1939) of the mailbox that holds the folder. Messages
// are addressed by UIDL; their numbers are valid on one connection only.
//
// Session states on top of the connection's:
//   Greeted      connected (over TLS from the first byte with POP3SSL) and
//                "+OK" read
//   LoggedIn     APOP or USER/PASS accepted
//   UidlFetched  the UIDL list of this connection is known (first operation)
// logout (QUIT) or any close returns to Closed and forgets the list.
class Pop3Connection : public SocketUtil {
 public:
  // The session keeps its own copy of the account.
  Pop3Connection(MailAccount account, const std::atomic<bool>* quitFlag, SessionObserver* observer);
  ~Pop3Connection() override;

  bool login() override;
  bool logout() override;
  // The account of the next login (the network thread's copy for a pass).
  void setAccount(MailAccount account) { account_ = std::move(account); }

  // Lists every message: stored files into `files`, other mails into
  // `mails`. Returns the number of stored files; `maildropSize` is the
  // mailbox size in octets.
  int getFileList(std::vector<MailRef<MailFile>>& files, std::vector<MailRef<Eml>>& mails,
                  uint64_t& maildropSize);

  // Retrieves the item's message into its local copy: a stored file decoded,
  // an ordinary mail as it is. False when the message is gone, the local
  // file cannot be written or the stored file arrives damaged.
  bool download(MailBase& item);

  // Removes the message with `uidl`; false when it is not on the server.
  // `maildropSize` is the mailbox size in octets after the deletion.
  bool deleteByUidl(const std::string& uidl, uint64_t& maildropSize);

  // Looks for the uploaded file's Message-ID, newest message first; on a
  // match the file takes the message's UIDL, dates and encryption.
  bool confirmUpload(MailFile& file, uint64_t& maildropSize);

  // The UIDL list of the current connection, in the server's order.
  const std::vector<std::pair<int, std::string>>& uidlList() const { return uidlList_; }

 protected:
  bool readStatus(bool raiseOnError);
  // The greeting's APOP time stamp ("<...>"), empty when there is none.
  std::string readGreeting();
  uint64_t readNumbers();
  void fetchUidlList();
  int findMessageNumber(const std::string& uidl) const;
  // The top header block of message `number` (TOP n 0).
  StoredFileHeaders readHeaders(int number);
  bool retrieveBody(MailBase& item);
  // A whole line, or InvalidFormat with the fragment.
  std::string readWholeLine();
  uint64_t stat();

  MailAccount account_;

 private:
  std::map<std::string, int> uidlMap_;
  std::vector<std::pair<int, std::string>> uidlList_;
  bool uidlFetched_ = false;
};

}  // namespace qb
