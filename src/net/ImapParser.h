// The IMAP wire format: responses read into values, strings and sets written for commands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// One value of a response (RFC 9051 section 4): an atom or number, a string
// (quoted or literal), NIL, or a parenthesised list. A section such as
// BODY[HEADER.FIELDS (A B)] is one atom, brackets and all.
struct ImapValue {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Atom;
  std::string text;              // Atom, String
  std::vector<ImapValue> items;  // List
  // A literal the parser handed to the body sink instead of keeping it.
  bool streamed = false;

  bool isAtom(std::string_view name) const;
  // The number an atom spells, or none.
  std::optional<std::uint64_t> number() const;
};

// One whole response: its first line and every line a literal continued it with.
struct ImapResponse {
  enum class Kind { Untagged, Tagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;  // Tagged
  // OK, NO, BAD, PREAUTH, BYE (upper case) of a status response; empty for
  // data ("* 3 EXISTS", "* CAPABILITY ...").
  std::string status;
  // "* n NAME ...": the number; none for "* NAME ...".
  std::optional<std::uint64_t> number;
  // The data's name in upper case: EXISTS, FETCH, CAPABILITY, LIST, SEARCH,
  // ESEARCH, VANISHED, FLAGS, ENABLED ...
  std::string name;
  // A status response's code in brackets: its name in upper case
  // (UIDVALIDITY, APPENDUID, CAPABILITY ...) and what follows it inside.
  std::string code;
  std::string codeText;
  // The human text after the code (status responses, continuations).
  std::string text;
  // The values after the name (data responses).
  std::vector<ImapValue> data;
  // The first line without its line end, control characters shown, for
  // error reports.
  std::string line;

  bool isStatus(std::string_view word) const { return status == word; }
};

// Where the parser reads from: a whole line with its LF, or a piece of at
// most `limit` bytes (false) of a longer one. Throws when nothing comes.
using ImapLineSource = std::function<bool(std::string& piece, std::size_t limit)>;

// Reads responses through the source. Lines and literals are bounded: a
// response line longer than maxLineBytes or a kept literal longer than
// maxLiteralBytes throws InvalidFormat / Refusal before it is held. A
// literal that follows the atom BODY[] goes to the body sink piece by
// piece (lines as the source gives them) and is never held.
class ImapParser {
 public:
  static constexpr std::size_t maxLineBytes = 8 * 1024 * 1024;
  static constexpr std::size_t maxLiteralBytes = 2 * 1024 * 1024;
  static constexpr std::size_t pieceSize = 4096;

  explicit ImapParser(ImapLineSource source) : source_(std::move(source)) {}

  // Receives a BODY[] literal: each piece as it comes, `size` the literal's
  // announced length. False stops the transfer (the parser throws
  // ImapParser::Stopped, as the rest is unread).
  using BodySink = std::function<bool(std::string_view piece)>;
  void setBodySink(BodySink sink) { bodySink_ = std::move(sink); }
  struct Stopped {};

  ImapResponse read();

 private:
  // The next whole line (pieces joined, bounded) without its line end.
  std::string readLineWhole();
  void readLiteral(std::uint64_t size, bool toSink, ImapValue& value);

  ImapLineSource source_;
  BodySink bodySink_;
  friend class ImapCursor;
};

// Command syntax (RFC 9051 section 9): an astring as an atom when it is one,
// else quoted; empty when only a literal can carry it (8-bit or line break).
std::string imapQuoted(std::string_view text);
// A mailbox name in modified UTF-7 (RFC 3501 section 5.1.3), for servers
// that take no UTF-8 names.
std::string imapMailboxUtf7(std::string_view utf8);
// "1:3,7,9:12" of sorted UIDs; an empty list gives "".
std::string imapSequenceSet(const std::vector<std::uint32_t>& uids);

}  // namespace qb
