// [Section] and key=value settings files, read and written as Windows profiles are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// A settings file of "[Section]" lines and "key=value" lines, read and
// written the way the Windows private-profile functions do it, so that files
// written by either side read the same on both:
// - section and key names match ignoring (ASCII) case; the first of
//   duplicates wins;
// - LF or CR LF is read, CR LF is written; blanks around names and values are
//   dropped, and one pair of matching quotes around a value is removed;
// - a new key goes to the end of its section, a new section to the end of
//   the file; writing no value removes the key;
// - lines that are not key lines (comments) are kept as they stand.
class ProfileFile {
 public:
  // Parses a file image; never fails.
  static ProfileFile parse(std::string_view image);

  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // Replaces or adds the key; std::nullopt removes it. Returns false for a
  // name or value that a line cannot hold (a line break or NUL).
  bool setValue(std::string_view section, std::string_view key,
                const std::optional<std::string>& value);
  // Every key line of the section as "key=value", in file order.
  std::vector<std::string> sectionLines(std::string_view section) const;
  std::string serialize() const;

 private:
  struct Entry {
    std::string name;
    std::optional<std::string> value;  // none: a line without "="
  };
  struct Section {
    std::string name;  // empty: the lines before the first section
    std::vector<Entry> entries;
  };

  Section* findSection(std::string_view name);
  const Section* findSection(std::string_view name) const;

  std::vector<Section> sections_;
};

}  // namespace qb
