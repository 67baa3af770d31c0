#include "folder/MailAccount.h"

#include "folder/FolderDocument.h"

namespace qb {

MailAccount::MailAccount(const FolderDocument& document)
    : POP3Server(document.POP3Server),
      SMTPServer(document.SMTPServer),
      POP3Port(document.POP3Port),
      SMTPPort(document.SMTPPort),
      UserName(document.UserName),
      Password(document.Password),
      MailAddress(document.MailAddress),
      SmtpUserName(document.SmtpUserName),
      SmtpPassword(document.SmtpPassword),
      PassPhrase(document.PassPhrase),
      APOP(document.APOP),
      APOPFallback(document.APOPFallback),
      POPbeforeSMTP(document.POPbeforeSMTP),
      SMTPauth(document.SMTPauth),
      POP3SSL(document.POP3SSL),
      SMTPSSL(document.SMTPSSL),
      SmtpUser(document.SmtpUser),
      SendAsAttachment(document.SendAsAttachment),
      CompressFile(document.CompressFile),
      EncryptFile(document.EncryptFile),
      EncryptionMethod(document.EncryptionMethod),
      Fragmentation(document.Fragmentation),
      FragmentUnit(document.FragmentUnit),
      MaxDownloadMB(document.MaxDownloadMB),
      FolderKey(document.FolderKey),
      RequireSigned(document.RequireSigned),
      fileDirectory(document.fileDirectory),
      mailDirectory(document.mailDirectory),
      headerCacheFile(document.headerCacheFile),
      unsentEditsFile(document.unsentEditsFile) {}

}  // namespace qb
