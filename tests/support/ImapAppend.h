// A test's own IMAP APPEND of a mail, as another client of the mailbox makes it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/ImapConnection.h"

namespace qb::test {

// Appends a mail of CR LF lines: composed without its last line end, which
// the session adds. The new message's id, none when the append failed.
inline std::optional<std::string> appendText(ImapConnection& session, const std::string& mail) {
  std::optional<std::string> id;
  EXPECT_TRUE(session.append(
      mail.size(),
      [&](MailSink& sink) {
        sink.write(std::string_view(mail).substr(0, mail.size() - 2));
        return true;
      },
      id));
  return id;
}

}  // namespace qb::test
