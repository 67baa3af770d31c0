// The SMTP session that stores a file as a mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "folder/MailAccount.h"
#include "net/MailStore.h"
#include "net/Sasl.h"
#include "net/SocketUtil.h"

namespace qb {

// The SMTP client (RFC 5321) that sends a mail to the account's own address,
// over TLS from the first byte (RFC 8314) or with STARTTLS (RFC 3207), and
// AUTH (RFC 4954) with a password or an OAuth token: the transport side of
// the POP3 account's store.
//
// Session states on top of the connection's:
//   Greeted      220 read (after POP before SMTP when the account asks)
//   Extended     EHLO answered 250; after STARTTLS the channel is secure and
//                EHLO is asked again
//   Authenticated  AUTH accepted, skipped, or refused (MAIL then decides)
//   LoggedIn     ready for any number of MAIL/RCPT/DATA transactions
// logout (QUIT) or any close returns to Closed.
class SmtpConnection : public SocketUtil, public MailTransport {
 public:
  enum class Mechanism { Login = 1, Plain = 2, CramMd5 = 3 };

  // The session keeps its own copy of the account.
  SmtpConnection(MailAccount account, const std::atomic<bool>* quitFlag, SessionObserver* observer,
                 std::string hostName);
  ~SmtpConnection() override;

  bool login() override;
  const char* protocolName() const override { return "SMTP"; }
  bool logout() override;
  // The account of the next login (the network thread's copy for a pass).
  void setAccount(MailAccount account) override { account_ = std::move(account); }
  const MailAccount& account() const { return account_; }

  // ---- the transport side of the store (net/MailStore.h)
  std::string serviceAddress() const override { return peer(); }
  void endSession() override { disconnect(); }
  void dropConnection() override { close(); }
  void watchCancel(const std::atomic<bool>* flag) override { SocketUtil::watchCancel(flag); }
  const std::atomic<bool>* cancelFlag() const override { return SocketUtil::cancelFlag(); }
  // One MAIL/RCPT/DATA transaction (pipelined when the server offers it),
  // with the mail's size when the server takes SIZE.
  void send(const OutgoingMail& mail) override;
  // Whether the last mail got as far as its end-of-data line: after a
  // failure, whether the server may have delivered it after all.
  bool lastMailMayHaveArrived() const override { return endOfDataSent_; }
  // With PIPELINING, a mail's end of data goes out with the next mail's
  // MAIL, RCPT and DATA while more follow.
  void moreMailsFollow(bool more) override { moreMailsFollow_ = more; }
  // The SIZE limit of the EHLO reply.
  std::uint64_t maxMailSize() override;

  // One reply line: the code, whether more lines follow, and the text.
  struct ReplyLine {
    int code = 0;
    bool last = true;
    std::string text;
  };
  // Throws InvalidFormat when the code is followed by neither "-" nor a blank.
  static ReplyLine parseReplyLine(const std::string& line);

  // What the last EHLO reply announced; known once logged in. sizeLimit is
  // the largest mail the server takes in octets (RFC 1870), 0 when it named
  // no limit or does not offer SIZE.
  std::uint64_t sizeLimit() const { return offer_.sizeLimit; }
  bool offersPipelining() const { return offer_.pipelining; }

 private:
  bool expectReply(int expected, bool raiseOnError);
  // Reads a whole reply and gives its last line (and its raw text).
  ReplyLine readReply(std::string& lastLine);
  struct EhloOffer {
    bool auth = false;
    bool startTls = false;
    bool size = false;
    std::uint64_t sizeLimit = 0;
    bool pipelining = false;
    std::string authMechanisms;  // as the AUTH line named them
  };
  EhloOffer readEhloReply();
  // MAIL FROM (with the mail's size when known), RCPT TO and DATA up to 354.
  void openTransaction(const std::optional<std::uint64_t>& mailSize);
  // The three command lines of a transaction.
  std::string envelope(const std::optional<std::uint64_t>& mailSize) const;
  // Their replies: ProtocolError unless 250, 250, 354 (the connection
  // closed when DATA was taken anyway).
  void readTransactionReplies();
  void startTls();
  void authenticate();
  // AUTH with an OAuth token; Refusal when the server does not offer the
  // mechanism or refuses the token twice.
  void authenticateWithToken(SaslTokenLogin::Mechanism mechanism, const EhloOffer& offer, int port);
  bool readCramChallenge(std::string& challenge);
  const std::string& smtpUser() const;

  MailAccount account_;
  std::string hostName_;
  std::vector<Mechanism> authMechanisms_;
  EhloOffer offer_;
  bool endOfDataSent_ = false;
  bool moreMailsFollow_ = false;
  // MAIL, RCPT and DATA went out after the last mail, their replies unread.
  bool transactionOpen_ = false;
};

}  // namespace qb
