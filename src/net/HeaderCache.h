// The header cache: what earlier listings read of each mail, kept between sessions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "mail/StoredFileReader.h"

namespace qb {

// The parsed top headers of the mailbox's mails, keyed by UIDL and size, so
// that a listing asks the server (TOP) only for mails it has not seen. The
// file lives in the account's private working directory and is readable by
// its owner only. A file that is missing, not a plain file of this user,
// damaged, cut short or written for another account is not used; the next
// save replaces it.
//
// The cache only saves round trips: message numbers always come from the
// server's UIDL list of the running session, and a deletion checks a cached
// mail against the server first (the mailbox session, where its ids can be
// reused: Pop3Connection::remove).
class HeaderCache {
 public:
  using Key = std::pair<std::string, std::uint64_t>;  // UIDL, size in octets
  using Entries = std::map<Key, StoredFileHeaders>;

  // The account a cache belongs to: server, port and user name.
  static std::string accountKey(const std::string& server, int port, const std::string& user);

  // Makes `path` and `account` current; reads the file when either changed
  // (an empty path: no cache at all).
  void use(const std::string& path, const std::string& account);
  bool enabled() const { return !path_.empty(); }

  const StoredFileHeaders* find(const std::string& uidl, std::uint64_t size) const;
  // By UIDL alone (a listing without sizes); none when the cache has it at
  // two sizes.
  const StoredFileHeaders* find(const std::string& uidl) const;
  // The mails of the latest listing, replacing every earlier entry (so the
  // entries of vanished mails go); written out when they changed.
  void replace(Entries entries);
  // Forgets every entry, written out at once: for a cache the server has
  // contradicted, which is no longer believed at all.
  void discard();

  const Entries& entries() const { return entries_; }

  // The file form, for the reader and the tests.
  static std::string serialize(const std::string& account, const Entries& entries);
  // False when `text` is not a complete cache for `account`.
  static bool parse(const std::string& text, const std::string& account, Entries& entries);

 private:
  void load();
  void save();

  std::string path_;
  std::string account_;
  Entries entries_;
};

}  // namespace qb
