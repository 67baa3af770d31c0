#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/SocketUtil.h"

namespace qb {

class FolderDocument;

// What the header block of one message (a TOP answer) says.
struct HeaderRecord {
  std::string filename;  // X-QB-Filename, as written
  std::string messageId;
  std::string date;
  std::string lastUpdate;  // X-QB-LastUpdate
  std::string subject;
  std::string from;
  int64_t fileSize = -1;   // X-QB-Filesize
  bool encrypted = false;  // X-QB-Crypt names RC4-56
};

// One header line split into name and value. False for the empty line that
// ends the block; a continuation line gives an empty name.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value);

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
  Pop3Connection(const FolderDocument& account, const std::atomic<bool>* quitFlag,
                 SessionObserver* observer);
  ~Pop3Connection() override;

  bool login() override;
  bool logout() override;

  // Removes the message with `uidl`; false when it is not on the server.
  // `maildropSize` is the mailbox size in octets after the deletion.
  bool deleteByUidl(const std::string& uidl, uint64_t& maildropSize);

  // The UIDL list of the current connection, in the server's order.
  const std::vector<std::pair<int, std::string>>& uidlList() const { return uidlList_; }

 protected:
  bool readStatus(bool raiseOnError);
  // The greeting's APOP time stamp ("<...>"), empty when there is none.
  std::string readGreeting();
  uint64_t readNumbers();
  void fetchUidlList();
  int findMessageNumber(const std::string& uidl) const;
  bool readHeaders(HeaderRecord& record);
  // A whole line, or InvalidFormat with the fragment.
  std::string readWholeLine();
  uint64_t stat();

  const FolderDocument& account_;

 private:
  std::map<std::string, int> uidlMap_;
  std::vector<std::pair<int, std::string>> uidlList_;
  bool uidlFetched_ = false;
};

}  // namespace qb
