// The IMAP session and its wire parser against scripted servers, for answers a real server does not
// give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder/MailAccount.h"
#include "jobs/FileCatalog.h"
#include "net/Errors.h"
#include "net/ImapConnection.h"
#include "net/ImapMailbox.h"
#include "net/ImapParser.h"
#include "net/NetTestSupport.h"
#include "support/FakeServer.h"
#include "support/RandomBytes.h"
#include "support/ScratchDir.h"

namespace qb {
namespace {

using test::FakeServer;

// A parser over fixed text, handing out pieces as the socket reader does.
ImapParser parserOver(const std::string& text) {
  // The text is captured by reference, so the string has to outlive the parser; the tests keep it
  // in a named variable. The position lives in the lambda itself, which is why it is mutable.
  return ImapParser([&text, at = size_t{0}](std::string& piece, std::size_t limit) mutable {
    if (at == text.size()) throw ConnectionClosed();
    const size_t end = text.find('\n', at);
    // A piece ends after a newline, at the limit or at the end of the text, whichever comes first.
    // With "ab\ncd" and a limit of 2 the pieces are "ab", "\n" and "cd".
    const size_t length = std::min((end == std::string::npos ? text.size() : end + 1) - at, limit);
    piece = text.substr(at, length);
    at += length;
    // True tells the parser that the piece completes a line. In the example above only the second
    // piece does. The limit must be above zero, as back() needs a character.
    return piece.back() == '\n';
  });
}

TEST(ImapParser, ReadsLiteralsQuotedStringsSectionsAndCodes) {
  // The literal's 16 octets are "Subject: a" (10) and three line ends (6). Its blank lines must
  // not end the response, which goes on with FLAGS right after the sixteenth octet.
  std::string text =
      "* 12 FETCH (UID 7 RFC822.SIZE 44 BODY[HEADER.FIELDS (SUBJECT FROM)] {16}\r\n"
      "Subject: a\r\n\r\n\r\n FLAGS (\\Seen))\r\n"
      "* LIST (\\HasNoChildren) \"/\" \"a \\\"b\\\\\"\r\n"
      "* LIST (\\Noselect) NIL \"\"\r\n"
      "A3 OK [APPENDUID 38505 3955] APPEND completed\r\n"
      "+ go ahead\r\n";
  ImapParser parser = parserOver(text);
  ImapResponse fetch = parser.read();
  EXPECT_EQ(fetch.kind, ImapResponse::Kind::Untagged);
  EXPECT_EQ(fetch.number, 12u);
  EXPECT_EQ(fetch.name, "FETCH");
  ASSERT_EQ(fetch.data.size(), 1u);
  // Names and values alternate in one flat list: UID, 7, RFC822.SIZE, 44, the section, its
  // literal, FLAGS and the flag list make eight.
  const auto& items = fetch.data[0].items;
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].number(), 7u);
  // The section holds spaces and parentheses but stays one item up to its closing bracket; split
  // at the spaces, it would shift every value after it.
  EXPECT_EQ(items[4].text, "BODY[HEADER.FIELDS (SUBJECT FROM)]");
  EXPECT_EQ(items[5].text, "Subject: a\r\n\r\n\r\n");
  EXPECT_EQ(items[7].items[0].text, "\\Seen");

  ImapResponse list = parser.read();
  EXPECT_EQ(list.data[1].text, "/");
  EXPECT_EQ(list.data[2].text, "a \"b\\");
  list = parser.read();
  // NIL as the delimiter means that the server has no hierarchy, which is not the same as a string
  // without characters, so the kinds must differ.
  EXPECT_EQ(list.data[1].kind, ImapValue::Kind::Nil);
  EXPECT_EQ(list.data[2].kind, ImapValue::Kind::String);

  const ImapResponse done = parser.read();
  EXPECT_EQ(done.tag, "A3");
  EXPECT_EQ(done.status, "OK");
  // The bracketed code is cut at its first space: the name goes to code, the rest to codeText, and
  // what follows the bracket to text.
  EXPECT_EQ(done.code, "APPENDUID");
  EXPECT_EQ(done.codeText, "38505 3955");
  EXPECT_EQ(done.text, "APPEND completed");
  EXPECT_EQ(parser.read().kind, ImapResponse::Kind::Continuation);
}

TEST(ImapParser, StreamsABodyLiteralAndBoundsTheRest) {
  // The body has one line of 10000 characters, which must be handed on in pieces, and ends without
  // a line end. The closing parenthesis follows the last octet directly, so the parser has to
  // count octets rather than lines.
  const std::string mail = "Subject: x\r\n\r\n" + std::string(10000, 'y') + "\r\nlast line no end";
  // The text stops right after the announcement of 3000001 octets. A parser that began to read
  // them would meet ConnectionClosed, so the Refusal expected below shows that the size is turned
  // down first.
  std::string text = "* 1 FETCH (UID 5 BODY[] {" + std::to_string(mail.size()) + "}\r\n" + mail +
                     ")\r\n* 2 FETCH (BODY[HEADER] {3000001}\r\n";
  ImapParser parser = parserOver(text);
  std::string streamed;
  size_t pieces = 0;
  parser.setBodySink([&](std::string_view piece) {
    streamed += piece;
    ++pieces;
    EXPECT_LE(piece.size(), ImapParser::pieceSize);
    return true;
  });
  // Item 3 is the value that follows BODY[]. It is marked as streamed because its octets went to
  // the sink.
  const ImapResponse fetch = parser.read();
  EXPECT_TRUE(fetch.data[0].items[3].streamed);
  EXPECT_EQ(streamed, mail);
  EXPECT_GT(pieces, 3u);
  // A literal that is not a body is held, so it is bounded before it is read.
  EXPECT_EQ(test::thrownError([&] { parser.read(); }), "Refusal");

  // A line without a literal needs a bound as well, or a server that never ends its line could
  // fill the memory.
  std::string endless = "* OK " + std::string(ImapParser::maxLineBytes + 10, 'z') + "\r\n";
  ImapParser bounded = parserOver(endless);
  EXPECT_EQ(test::thrownError([&] { bounded.read(); }), "Refusal");
}

TEST(ImapParser, WritesSetsQuotedStringsAndModifiedUtf7) {
  // Neighbours merge into ranges: 1, 2, 3 becomes 1:3, the lone 7 stays a number, and 9, 10
  // becomes 9:10.
  EXPECT_EQ(imapSequenceSet({1, 2, 3, 7, 9, 10}), "1:3,7,9:10");
  EXPECT_EQ(imapQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // A quoted string cannot hold a line end, which would split the command in two, so such text
  // gets no quoted form at all.
  EXPECT_EQ(imapQuoted("line\r\nbreak"), "");
  EXPECT_EQ(imapMailboxUtf7("Quillbox"), "Quillbox");
  EXPECT_EQ(imapMailboxUtf7("A&B"), "A&-B");
  // Modified UTF-7 writes the three characters as UTF-16, six octets, and those as eight base64
  // characters between & and -. That makes & special, hence &- for a plain one above.
  EXPECT_EQ(imapMailboxUtf7("日本語"), "&ZeVnLIqe-");
}

ImapSettings settingsFor(const FakeServer& server, ImapTls tls = ImapTls::None) {
  ImapSettings settings;
  // The name has to be the one in the Localhost certificate, since the TLS cases check it.
  settings.server = "localhost";
  settings.port = static_cast<std::uint16_t>(server.port());
  settings.tls = tls;
  // The AUTHENTICATE lines in the scripts hold this login and password in encoded form; a change
  // to either has to be made there too.
  settings.login = "bob";
  settings.password = "tanstaaf";
  return settings;
}

std::vector<std::string> after(std::vector<std::string> head,
                               const std::vector<std::string>& tail) {
  // Calls are nested to build a script from blocks, so the innermost head is played first.
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A login and a selected folder on a server with the given capabilities.
std::vector<std::string> selected(const std::string& capabilities, unsigned validity,
                                  unsigned exists) {
  // The greeting offers SASL-IR, so the client sends its credentials on the AUTHENTICATE line
  // without waiting for a go-ahead. The capabilities given after the login replace those of the
  // greeting, and it is these that decide which commands the session uses later.
  return {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready",
          "C: $ AUTHENTICATE PLAIN Ym9iAGJvYgB0YW5zdGFhZg==",
          "S: $ OK [CAPABILITY IMAP4rev1 " + capabilities + "] logged in",
          "C: $ SELECT \"Quillbox\"",
          "S: * " + std::to_string(exists) + " EXISTS",
          "S: * OK [UIDVALIDITY " + std::to_string(validity) + "] ok",
          "S: $ OK [READ-WRITE] selected"};
}

// What a listing asks of each message.
const std::string listedItems =
    "(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE MESSAGE-ID CONTENT-TYPE "
    "X-QB-FILENAME X-QB-FILESIZE X-QB-LASTUPDATE X-QB-CRYPT X-QB-CONTENT-DIGEST X-QB-TAG "
    "X-QB-FRAGMENT X-QB-FRAGMENT-FILENAME X-QB-FRAGMENT-LASTUPDATE)])";

// "* n FETCH" of a stored file's UID, size and X-QB-Filename.
std::vector<std::string> fetched(unsigned number, unsigned uid, const std::string& name) {
  // The literal's length is taken from this text, as a wrong count would make the parser read into
  // the rest of the response. For the name "a" it is 15 + 1 + 4 = 20. The answer names a single
  // header field where the listing asked for many, so the session must not insist on the section
  // it sent.
  const std::string header = "X-QB-Filename: " + name + "\r\n\r\n";
  return {"S> * " + std::to_string(number) + " FETCH (UID " + std::to_string(uid) +
          " RFC822.SIZE 100 BODY[HEADER.FIELDS (X-QB-FILENAME)] {" + std::to_string(header.size()) +
          "}\r\n" + header + ")\r\n"};
}

// A login and a SELECT (CONDSTORE) on a server without QRESYNC.
std::vector<std::string> selectedCondstore(unsigned validity, unsigned exists, unsigned modseq) {
  // HIGHESTMODSEQ is the mark that the cache keeps: the next listing asks for what changed since
  // then. The validity has to match the cached one for that mark to mean anything.
  return {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready",
          "C: $ AUTHENTICATE PLAIN Ym9iAGJvYgB0YW5zdGFhZg==",
          "S: $ OK [CAPABILITY IMAP4rev1 UIDPLUS CONDSTORE] logged in",
          "C: $ SELECT \"Quillbox\" (CONDSTORE)",
          "S: * " + std::to_string(exists) + " EXISTS",
          "S: * OK [UIDVALIDITY " + std::to_string(validity) + "] ok",
          "S: * OK [HIGHESTMODSEQ " + std::to_string(modseq) + "] ok",
          "S: $ OK [READ-WRITE] selected"};
}

std::string filenames(const std::vector<ImapConnection::Entry>& entries) {
  std::string text;
  // The id is UIDVALIDITY and UID, so message 1 named "a" under validity 5 reads 5/1=a;.
  for (const auto& entry : entries) text += entry.id + '=' + entry.headers.filename + ';';
  return text;
}

// The listing cache: CONDSTORE's changes since the last listing, and a
// UIDVALIDITY change that empties it.
TEST(ImapSession, ReListsByChangedSinceAndStartsOverAfterAUidValidityChange) {
  // The runs share nothing but the cache file in this directory: each has its own server and
  // session and starts from what the run before left. Their order therefore matters. In the last
  // script, QRESYNC (6 3) carries the validity and the mod-sequence of the third run.
  test::ScratchDir dir;
  ImapSettings settings;
  auto run = [&](std::vector<std::string> script) {
    FakeServer server(after(std::move(script), {"HOLD"}));
    settings = settingsFor(server);
    settings.cacheFile = (dir.path() / "cache").string();
    ImapConnection session(settings, nullptr, nullptr);
    std::string listed;
    // An error becomes the returned text, so a failed listing shows its message in the comparison
    // and the script's result is still checked.
    try {
      listed = filenames(session.list());
    } catch (const ErrorException& error) {
      listed = error.message;
    }
    // The session closes first, because the script ends in HOLD with the connection still open.
    session.close();
    EXPECT_EQ(server.finish(), "");
    return listed;
  };
  // With no cache yet, everything is fetched and no search is needed. The second run then knows 1
  // and 2; the search finds 2 and 3, so 1 is dropped, 2 comes from the cache and only 3 is
  // fetched. Its CHANGEDSINCE 10 is the HIGHESTMODSEQ of this first run.
  EXPECT_EQ(
      run(after(after(after(selectedCondstore(5, 2, 10), {"C: $ UID FETCH 1:* " + listedItems}),
                      after(fetched(1, 1, "a"), fetched(2, 2, "b"))),
                {"S: $ OK done"})),
      "5/1=a;5/2=b;");
  // One write of two commands; only message 3 is new, message 1 is gone.
  EXPECT_EQ(run(after(after(after(selectedCondstore(5, 2, 12),
                                  {"C: $ UID SEARCH ALL", "S: * SEARCH 2 3", "S: $ OK done",
                                   "C: $ UID FETCH 1:* " + listedItems + " (CHANGEDSINCE 10)"}),
                            fetched(2, 3, "c")),
                      {"S: $ OK done"})),
            "5/2=b;5/3=c;");
  // Under validity 6 the cached UIDs name nothing any more, so the full fetch has no CHANGEDSINCE
  // and neither b nor c may turn up in the result.
  EXPECT_EQ(
      run(after(after(after(selectedCondstore(6, 1, 3), {"C: $ UID FETCH 1:* " + listedItems}),
                      fetched(1, 1, "z")),
                {"S: $ OK done"})),
      "6/1=z;");
  // A server that offers QRESYNC and then refuses it is selected plainly.
  EXPECT_EQ(
      run(after(after({"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready",
                       "C: $ AUTHENTICATE PLAIN Ym9iAGJvYgB0YW5zdGFhZg==",
                       "S: $ OK [CAPABILITY IMAP4rev1 UIDPLUS CONDSTORE QRESYNC] in",
                       "C: $ ENABLE QRESYNC", "S: $ OK enabled",
                       "C: $ SELECT \"Quillbox\" (QRESYNC (6 3))", "S: $ BAD not here",
                       "C: $ SELECT \"Quillbox\"", "S: * 1 EXISTS", "S: * OK [UIDVALIDITY 6] ok",
                       "S: $ OK selected", "C: $ UID FETCH 1:* " + listedItems},
                      fetched(1, 1, "z")),
                {"S: $ OK done"})),
      "6/1=z;");
}

bool sentAnything(const FakeServer& server, const std::string& text) {
  // Looks for the text anywhere in a line, so it matches whatever tag or UID prefix the client put
  // before the command.
  for (const std::string& line : server.received()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ImapSession, UidValidityChangeBetweenListingsLeadsToNoDeletion) {
  // The first session lists UID 3 under UIDVALIDITY 5.
  FakeServer first(after(selected("UIDPLUS", 5, 1),
                         {"C: $ UID FETCH 1:* " + listedItems,
                          "S: * 1 FETCH (UID 3 RFC822.SIZE 100 BODY[HEADER.FIELDS (FROM)] {24}",
                          "S: X-QB-Filename: a.txt", "S> \r\n)\r\n", "S: $ OK done", "HOLD"}));
  ImapConnection session(settingsFor(first), nullptr, nullptr);
  // The literal of 24 octets is made of two script lines: the 20 characters of the header with
  // their line end, then the blank line.
  const auto entries = session.list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "5/3");
  EXPECT_EQ(entries[0].headers.filename, "a.txt");
  session.close();
  EXPECT_EQ(first.finish(), "");

  // The next session finds UIDVALIDITY 6: UID 3 may be another mail now.
  FakeServer second(after(selected("UIDPLUS", 6, 1), {"HOLD"}));
  ImapConnection later(settingsFor(second), nullptr, nullptr);
  // The id still carries validity 5. Comparing it with the selected folder's 6 is what stops the
  // removal; the UID alone would match whatever mail now has number 3.
  EXPECT_EQ(test::thrownError([&] { later.remove({entries[0].id}); }), "MailNotAsListed");
  bool fetched = true;
  // Reading reports the stale id by returning false, where removing throws. The script has no step
  // after the selection, so a FETCH sent anyway would not fit it.
  EXPECT_FALSE(later.fetchMessage(entries[0].id, [&](std::string_view) { return fetched; }));
  later.close();
  EXPECT_EQ(second.finish(), "");
  // Neither half of a deletion may go out: a STORE alone would already mark a mail that another
  // client could then expunge.
  EXPECT_FALSE(sentAnything(second, "STORE"));
  EXPECT_FALSE(sentAnything(second, "EXPUNGE"));
}

struct RemoveCase {
  const char* name;
  std::string capabilities;
  std::vector<std::string> script;  // after the selection
  const char* error;
};

// GoogleTest finds this by the parameter's namespace and prints the case's name in a failure.
void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class ImapRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(ImapRemove, RemovesExactlyTheseMessagesOrRefuses) {
  const RemoveCase& c = GetParam();
  // Validity 9 matches the ids below, and of the folder's four messages one has to survive.
  FakeServer server(after(after(selected(c.capabilities, 9, 4), c.script), {"HOLD"}));
  ImapConnection session(settingsFor(server), nullptr, nullptr);
  // The ids come out of order on purpose. The scripts expect 2:4, so the session has to sort them
  // before it builds the set.
  EXPECT_EQ(test::thrownError([&] { session.remove({"9/4", "9/2", "9/3"}); }), c.error);
  session.close();
  EXPECT_EQ(server.finish(), "");
  // Never a plain EXPUNGE, which would take other clients' \Deleted too.
  for (const std::string& line : server.received()) {
    // The text searched for ends with the line, so UID EXPUNGE 2:4 does not match it while a bare
    // EXPUNGE does.
    EXPECT_EQ(line.find(" EXPUNGE\r\n"), std::string::npos) << line;
  }
}

// Untagged EXPUNGE answers count positions, which move up after each removal: once 3 is gone the
// old 4 is 3, and once 2 is gone it is 2, hence 3, 2, 2. The target of a move is found by its
// \Trash flag, not by a fixed name. Where there is neither UIDPLUS nor a known trash folder,
// nothing is sent after the selection. A refused STORE ends the removal before any EXPUNGE.
INSTANTIATE_TEST_SUITE_P(
    Net, ImapRemove,
    testing::Values(
        RemoveCase{"UidPlus",
                   "UIDPLUS",
                   {"C: $ UID STORE 2:4 +FLAGS.SILENT (\\Deleted)", "S: $ OK stored",
                    "C: $ UID EXPUNGE 2:4", "S: * 3 EXPUNGE", "S: * 2 EXPUNGE", "S: * 2 EXPUNGE",
                    "S: $ OK expunged"},
                   ""},
        // Expunging from a label frees nothing on Gmail: the mails go to \Trash.
        RemoveCase{"GmailMovesToTrash",
                   "UIDPLUS MOVE SPECIAL-USE X-GM-EXT-1",
                   {"C: $ LIST \"\" \"*\" RETURN (SPECIAL-USE)",
                    "S: * LIST (\\HasNoChildren) \"/\" \"INBOX\"",
                    "S: * LIST (\\HasNoChildren \\Trash) \"/\" \"[Gmail]/Trash\"", "S: $ OK listed",
                    "C: $ UID MOVE 2:4 \"[Gmail]/Trash\"", "S: * OK [COPYUID 3 2:4 7:9] moved",
                    "S: $ OK done"},
                   ""},
        RemoveCase{"NoUidPlusMovesToTrash",
                   "MOVE SPECIAL-USE",
                   {"C: $ LIST \"\" \"*\" RETURN (SPECIAL-USE)", "S: * LIST (\\Trash) \".\" Trash",
                    "S: $ OK listed", "C: $ UID MOVE 2:4 \"Trash\"", "S: $ OK done"},
                   ""},
        RemoveCase{"NoUidPlusNoTrashRefuses", "MOVE", {}, "Refusal"},
        RemoveCase{"StoreRefused",
                   "UIDPLUS",
                   {"C: $ UID STORE 2:4 +FLAGS.SILENT (\\Deleted)", "S: $ NO [READ-ONLY] no"},
                   "ProtocolError"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ImapSession, AppendWaitsForTheGoAheadWithoutLiteralPlusAndSearchesWithoutUidPlus) {
  // The text has no line end of its own. The announced length is two octets more for the one that
  // the session adds, and the empty C line in the script is the line end of the command itself.
  const std::string mail = "Message-ID: <m1@example.test>\r\nSubject: s\r\n\r\nbody";
  // The untagged EXISTS before the plus sign must not be taken for the go-ahead. Without UIDPLUS
  // the OK names no UID, so the session searches for the Message-ID it saw in the mail.
  FakeServer server(
      after(selected("", 4, 0),
            {"C: $ APPEND \"Quillbox\" (\\Seen) {" + std::to_string(mail.size() + 2) + "}",
             "S: * 1 EXISTS", "S: + go ahead", "R: " + std::to_string(mail.size() + 2),
             "C: ", "S: $ OK appended", "C: $ UID SEARCH HEADER Message-ID \"<m1@example.test>\"",
             "S: * SEARCH 17", "S: $ OK found", "HOLD"}));
  ImapConnection session(settingsFor(server), nullptr, nullptr);
  std::optional<std::string> id;
  ASSERT_TRUE(session.append(
      mail.size() + 2,
      [&](MailSink& sink) {
        sink.write(mail);
        return true;
      },
      id));
  // Validity 4 from the selection and UID 17 from the search form the id.
  EXPECT_EQ(id, "4/17");
  session.close();
  EXPECT_EQ(server.finish(), "");
}

// APPENDLIMIT (RFC 7889) is the store's limit as SMTP SIZE is: a file whose
// mail would pass it goes as part mails that each fit it.
TEST(ImapSession, AFileWhoseMailPassesAppendLimitGoesInPartsThatFitIt) {
  constexpr unsigned limit = 120000;  // one part of 64 KiB fits, with room
  std::vector<std::string> script =
      selected("LITERAL+ UIDPLUS APPENDLIMIT=" + std::to_string(limit), 4, 0);
  // Each round answers one APPEND. LITERAL+ lets the client send at once, so no go-ahead is
  // scripted, and the exact sizes are left open here and checked against the limit further down.
  for (unsigned uid = 1; uid <= 3; ++uid) {
    script.insert(
        script.end(),
        {"C* $", "LITERAL", "C: ", "S: $ OK [APPENDUID 4 " + std::to_string(uid) + "] appended"});
  }
  script.push_back("HOLD");
  FakeServer server(script);
  test::ScratchDir dir;
  MailAccount account;
  account.MailboxProtocol = MailProtocol::Imap;
  account.IMAPServer = "localhost";
  account.IMAPPort = static_cast<std::uint16_t>(server.port());
  account.IMAPTLS = ImapTls::None;
  account.UserName = "bob";
  account.Password = "tanstaaf";
  account.fileDirectory = dir.path().string();
  // In base64 this comes to 200000 characters, past the limit of 120000, so one mail cannot hold
  // it. A part of 65536 bytes needs 87384 characters, and 150000 bytes fill two such parts and
  // leave 18928 for the third.
  const std::string bytes = test::randomBytes(150000, 3);  // three such parts
  test::writeFileBytes(dir / "big.bin", bytes);
  auto file = makeMail<MailFile>(dir.path().string(), "big.bin");
  file->size = bytes.size();
  ImapMailbox mailbox(account, {});
  FileCatalog catalog(mailbox, nullptr, account);
  FileCatalog::PartsLeft left;
  catalog.upload(*file, left);
  // The mailbox keeps its connection after an upload, so it is dropped before the script is asked
  // for its result.
  mailbox.dropConnection();
  EXPECT_EQ(server.finish(), "");
  ASSERT_EQ(file->parts.size(), 3u);
  unsigned appends = 0;
  for (const std::string& line : server.received()) {
    const auto open = line.find("APPEND \"Quillbox\" (\\Seen) {");
    if (open == std::string::npos) continue;
    ++appends;
    // Reads the announced size after the brace; stoul stops at the first character that is not a
    // digit, so a plus sign or a closing brace does no harm.
    EXPECT_LE(std::stoul(line.substr(line.find('{') + 1)), limit) << line;
  }
  EXPECT_EQ(appends, 3u);
}

TEST(ImapSession, AMailLongerThanAnnouncedIsCutOffNotStored) {
  // Of the 12 octets announced, two are kept for the closing line end, which leaves ten for the
  // mail. The first write fills them and the second has to fail. With LITERAL+ the mail's octets
  // are already under way by then.
  FakeServer server(after(selected("LITERAL+ UIDPLUS", 4, 0),
                          {"C: $ APPEND \"Quillbox\" (\\Seen) {12+}", "R: 10", "HOLD"}));
  ImapConnection session(settingsFor(server), nullptr, nullptr);
  std::optional<std::string> id;
  EXPECT_EQ(test::thrownError([&] {
              session.append(
                  12,
                  [&](MailSink& sink) {
                    sink.write("0123456789");
                    sink.write("more");
                    return true;
                  },
                  id);
            }),
            "Refusal");
  // The server still waits for two octets, and a begun literal cannot be called back. Any further
  // command would be taken as part of the mail, so the session has to give up the connection.
  EXPECT_FALSE(session.isOpen());
  EXPECT_EQ(server.finish(), "");
  // The connection ended after exactly the announced bytes; no line end
  // made a mail of them.
  EXPECT_EQ(server.received().back(), "0123456789");
}

struct TlsCase {
  const char* name;
  ImapTls tls;
  FakeServer::Identity identity;
  std::vector<std::string> script;
  const char* error;
  const char* reason = "";  // a text the error's message holds
};

void PrintTo(const TlsCase& c, std::ostream* out) { *out << c.name; }

// The trust file is chosen in a member of the fixture, so it is in place before the test body
// opens a connection.
class ImapTlsRefusal : public testing::TestWithParam<TlsCase> {
 protected:
  // The expired certificate is trusted as such: only its age can fail it.
  test::EnvironmentGuard trust_{"SSL_CERT_FILE",
                                GetParam().identity == FakeServer::Identity::Expired
                                    ? FakeServer::expiredCaFile()
                                    : FakeServer::caFile()};
};

// Each case breaks the way to an encrypted session at another point. The error has to come out of
// ensureLoggedIn(), before any credentials are sent.
TEST_P(ImapTlsRefusal, SendsNothingInClearText) {
  const TlsCase& c = GetParam();
  FakeServer server(c.script, {.identity = c.identity});
  ImapConnection session(settingsFor(server, c.tls), nullptr, nullptr);
  std::string message;
  EXPECT_EQ(test::thrownError([&] { session.ensureLoggedIn(); }, &message), c.error);
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  EXPECT_FALSE(session.isOpen());
  // The result is not compared here, as the client breaks off in the middle of some scripts, for
  // instance when a certificate fails.
  server.finish();
  for (const std::string& line : server.received()) {
    // The password is looked for as it stands, then in its AUTHENTICATE form, and last comes the
    // LOGIN command itself, so that neither way of logging in goes unnoticed.
    EXPECT_EQ(line.find("tanstaaf"), std::string::npos) << line;
    EXPECT_EQ(line.find("Ym9iAGJvYgB0YW5zdGFhZg"), std::string::npos) << line;
    EXPECT_EQ(line.find("LOGIN"), std::string::npos) << line;
  }
}

// A missing STARTTLS is refused whether the greeting lists capabilities or the client has to ask
// for them; going on without TLS is no fallback. A certificate for another host fails both ways of
// starting TLS. PREAUTH is refused although STARTTLS is offered, because a session that counts as
// logged in can no longer start TLS.
INSTANTIATE_TEST_SUITE_P(
    Net, ImapTlsRefusal,
    testing::Values(TlsCase{"StartTlsStripped",
                            ImapTls::StartTls,
                            FakeServer::Identity::Localhost,
                            {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "HOLD"},
                            "Refusal"},
                    TlsCase{"StartTlsStrippedAfterAsking",
                            ImapTls::StartTls,
                            FakeServer::Identity::Localhost,
                            {"S: * OK ready", "C: $ CAPABILITY", "S: * CAPABILITY IMAP4rev1 LOGIN",
                             "S: $ OK done", "HOLD"},
                            "Refusal"},
                    TlsCase{"StartTlsRefused",
                            ImapTls::StartTls,
                            FakeServer::Identity::Localhost,
                            {"S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready", "C: $ STARTTLS",
                             "S: $ BAD not now", "HOLD"},
                            "ProtocolError"},
                    TlsCase{"StartTlsWrongHost",
                            ImapTls::StartTls,
                            FakeServer::Identity::OtherHost,
                            {"S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready", "C: $ STARTTLS",
                             "S: $ OK begin", "TLS", "HOLD"},
                            "SSLError"},
                    TlsCase{"ImplicitSelfSigned",
                            ImapTls::Implicit,
                            FakeServer::Identity::Untrusted,
                            {"TLS", "S: * OK ready", "HOLD"},
                            "SSLError"},
                    TlsCase{"ImplicitExpired",
                            ImapTls::Implicit,
                            FakeServer::Identity::Expired,
                            {"TLS", "S: * OK ready", "HOLD"},
                            "SSLError"},
                    TlsCase{"ImplicitWrongHost",
                            ImapTls::Implicit,
                            FakeServer::Identity::OtherHost,
                            {"TLS", "S: * OK ready", "HOLD"},
                            "SSLError"},
                    TlsCase{"PreauthInClearText",
                            ImapTls::StartTls,
                            FakeServer::Identity::Localhost,
                            {"S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome", "HOLD"},
                            "Refusal"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ImapSession, LoginQuotesAndUntaggedResponsesComeAnywhere) {
  ImapSettings settings;
  // No AUTH=PLAIN is offered, so the client falls back to LOGIN, where the quote inside the
  // password has to be escaped. EXISTS and ALERT come in the middle of other commands and must not
  // be taken for their answers.
  FakeServer server({"S: * OK ready", "C: $ CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE",
                     "S: * 3 EXISTS", "S: $ OK done", "C: $ LOGIN \"bob\" \"ta\\\"n\"",
                     "S: * OK [ALERT] hello", "S: $ OK [CAPABILITY IMAP4rev1 UIDPLUS] in",
                     "C: $ LOGOUT", "S: * BYE bye", "S: $ OK out"});
  settings = settingsFor(server);
  settings.password = "ta\"n";
  // Set up before the session, so that the log covers the login from its first line.
  test::CapturingLog log;
  ImapConnection session(settings, nullptr, nullptr);
  session.ensureLoggedIn();
  // Names compare without regard to case. IDLE was offered before the login only, and the list
  // sent with the login's OK replaces the earlier one as a whole.
  EXPECT_TRUE(session.hasCapability("uidplus"));
  EXPECT_FALSE(session.hasCapability("IDLE"));
  session.logout();
  EXPECT_EQ(server.finish(), "");
  // Searched for in its escaped form, as it went over the wire: the log must not hold the command
  // line with the password.
  EXPECT_EQ(log.fileText().find("ta\\\"n"), std::string::npos);
}

TEST(ImapSession, RefusedLoginIsALoginError) {
  // Without SASL-IR the command goes out alone and the credentials wait for the server's plus
  // sign, unlike in the shared login script.
  FakeServer server({"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready", "C: $ AUTHENTICATE PLAIN",
                     "S: + ", "C: Ym9iAGJvYgB0YW5zdGFhZg==", "S: $ NO [AUTHENTICATIONFAILED] nope",
                     "HOLD"});
  ImapConnection session(settingsFor(server), nullptr, nullptr);
  // A NO to the login has its own error, so callers can tell wrong credentials from a refused
  // command such as the STORE above, which gives a ProtocolError.
  EXPECT_EQ(test::thrownError([&] { session.ensureLoggedIn(); }), "LoginError");
  session.close();
  EXPECT_EQ(server.finish(), "");
}

}  // namespace
}  // namespace qb
