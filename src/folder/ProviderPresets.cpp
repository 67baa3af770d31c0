#include "folder/ProviderPresets.h"

#include "core/AsciiCase.h"

namespace qb {

// As the providers document them for 2025-2026. Token logins use
// OAUTHBEARER where the provider takes it, XOAUTH2 where only that is
// documented (Gmail, Microsoft). The IMAP presets keep the POP3 and SMTP
// servers too, for a document switched to POP3. The size limits are
// conservative figures (what each provider names for a message it sends or
// takes in; a folder's parts stay below them), not measured ones.
const std::vector<ProviderPreset>& providerPresets() {
  static const std::vector<ProviderPreset> presets = {
      {"gmail",
       "Gmail",
       {{"MailboxProtocol", "IMAP"},
        {"IMAPServer", "imap.gmail.com"},
        {"IMAPPort", "993"},
        {"IMAPTLS", "TLS"},
        {"IMAPAuthMechanism", "xoauth2"},
        {"POP3Server", "pop.gmail.com"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "smtp.gmail.com"},
        {"SMTPPort", "465"},
        {"SmtpTls", "implicit"},
        {"Pop3AuthMechanism", "xoauth2"},
        {"SmtpAuthMechanism", "xoauth2"},
        {"OAuthProvider", "google"},
        {"Fragmentation", "true"}},
       25,
       Text::PresetNeedsGmail,
       false},
      {"outlook",
       "Outlook.com / Microsoft 365",
       {{"MailboxProtocol", "IMAP"},
        {"IMAPServer", "outlook.office365.com"},
        {"IMAPPort", "993"},
        {"IMAPTLS", "TLS"},
        {"IMAPAuthMechanism", "xoauth2"},
        {"POP3Server", "outlook.office365.com"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "smtp-mail.outlook.com"},
        {"SMTPPort", "587"},
        {"SmtpTls", "starttls"},
        {"Pop3AuthMechanism", "xoauth2"},
        {"SmtpAuthMechanism", "xoauth2"},
        {"OAuthProvider", "microsoft"},
        {"Fragmentation", "true"}},
       20,
       Text::PresetNeedsOutlook,
       false},
      {"fastmail",
       "Fastmail",
       {{"POP3Server", "pop.fastmail.com"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "smtp.fastmail.com"},
        {"SMTPPort", "465"},
        {"SmtpTls", "implicit"},
        {"SMTPauth", "true"},
        {"Fragmentation", "true"}},
       50,
       Text::PresetNeedsFastmail,
       true},
      {"yahoo",
       "Yahoo Mail",
       {{"POP3Server", "pop.mail.yahoo.com"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "smtp.mail.yahoo.com"},
        {"SMTPPort", "465"},
        {"SmtpTls", "implicit"},
        {"SMTPauth", "true"},
        {"Fragmentation", "true"}},
       25,
       Text::PresetNeedsYahoo,
       true},
      {"gmx",
       "GMX",
       {{"POP3Server", "pop.gmx.net"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "mail.gmx.net"},
        {"SMTPPort", "465"},
        {"SmtpTls", "implicit"},
        {"SMTPauth", "true"},
        {"Fragmentation", "true"}},
       20,
       Text::PresetNeedsGmx,
       false},
      {"webde",
       "WEB.DE",
       {{"POP3Server", "pop3.web.de"},
        {"POP3Port", "995"},
        {"Pop3Tls", "implicit"},
        {"SMTPServer", "smtp.web.de"},
        {"SMTPPort", "587"},
        {"SmtpTls", "starttls"},
        {"SMTPauth", "true"},
        {"Fragmentation", "true"}},
       20,
       Text::PresetNeedsGmx,
       false},
      {"icloud",
       "iCloud Mail",
       {{"MailboxProtocol", "IMAP"},
        {"IMAPServer", "imap.mail.me.com"},
        {"IMAPPort", "993"},
        {"IMAPTLS", "TLS"},
        {"SMTPServer", "smtp.mail.me.com"},
        {"SMTPPort", "587"},
        {"SmtpTls", "starttls"},
        {"SMTPauth", "true"},
        {"Fragmentation", "true"}},
       20,
       Text::PresetNeedsICloud,
       true},
  };
  return presets;
}

const ProviderPreset* findProviderPreset(std::string_view id) {
  for (const ProviderPreset& preset : providerPresets()) {
    if (equalsNoCase(preset.id, id)) return &preset;
  }
  return nullptr;
}

Text pop3ServerWarning(std::string_view pop3Server) {
  return equalsNoCase(pop3Server, "pop.gmail.com") ? Text::PresetWarnGmailPop3 : Text::Count_;
}

}  // namespace qb
