// The header cache: what earlier listings read of each mail, kept between sessions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
//
// Each mail is kept as its line of the file form and parsed when it is
// asked for: a folder of 50,000 mails costs the file's size in memory, not
// that of 50,000 parsed header blocks.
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

  // The place of the mail's entry, for headersAt and Listing::keep; none
  // when the cache does not know it.
  std::optional<size_t> find(std::string_view uidl, std::uint64_t size) const;
  StoredFileHeaders headersAt(size_t place) const;

  // One listing's entries, replacing every earlier one when committed (so
  // the entries of vanished mails go); written out when they changed. The
  // entries kept are marked as listed from the cache (listedFromCache).
  class Listing {
   public:
    explicit Listing(HeaderCache& cache) : cache_(cache) {}
    // An entry found by find(), as it stands.
    void keep(size_t place) { kept_.push_back(place); }
    // A mail read from the server.
    void add(std::string_view uidl, std::uint64_t size, const StoredFileHeaders& headers);
    void commit();

   private:
    HeaderCache& cache_;
    std::vector<size_t> kept_;
    std::vector<std::string> added_;
    std::string scratch_;
  };

  // The headers the latest listing took from the cache for this mail (not
  // those it read from the server); none otherwise.
  std::optional<StoredFileHeaders> listedFromCache(std::string_view uidl) const;
  // The headers of the mail by UIDL alone (a listing without sizes); none
  // when the cache does not know it, or knows it at two sizes.
  std::optional<StoredFileHeaders> headersOf(std::string_view uidl) const;

  // The mails of a listing, replacing every earlier entry; written out
  // when they changed.
  void replace(const Entries& entries);
  // Forgets every entry, written out at once: for a cache the server has
  // contradicted, which is no longer believed at all.
  void discard();

  // Every entry, parsed.
  Entries entries() const;

  // The file form, for the reader and the tests.
  static std::string serialize(const std::string& account, const Entries& entries);
  // False when `text` is not a complete cache for `account`.
  static bool parse(const std::string& text, const std::string& account, Entries& entries);

 private:
  struct Line {
    std::string text;  // the file's line without its line end
    bool listedFromCache = false;
  };
  void load();
  void save();
  // Sorts the lines by key; false when two share one.
  static bool sortLines(std::vector<Line>& lines);

  std::string path_;
  std::string account_;
  std::vector<Line> lines_;  // sorted by UIDL (as written) and size
};

}  // namespace qb
