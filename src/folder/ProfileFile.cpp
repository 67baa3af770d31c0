#include "folder/ProfileFile.h"

#include <algorithm>

#include "core/AsciiCase.h"

namespace qb {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

bool fitsOnLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

ProfileFile ProfileFile::parse(std::string_view image) {
  ProfileFile file;
  file.sections_.push_back(Section{});
  if (image.substr(0, 3) == "\xEF\xBB\xBF") {
    image.remove_prefix(3);
  }
  while (!image.empty()) {
    const size_t end = image.find('\n');
    std::string_view line = trim(image.substr(0, end));
    image.remove_prefix(end == std::string_view::npos ? image.size() : end + 1);

    if (!line.empty() && line.front() == '[') {
      const size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        file.sections_.push_back(Section{std::string(trim(line.substr(1, close - 1))), {}});
        continue;
      }
    }
    Entry entry;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      entry.name = std::string(line);
    } else {
      entry.name = std::string(trim(line.substr(0, equals)));
      entry.value = std::string(trim(line.substr(equals + 1)));
    }
    file.sections_.back().entries.push_back(std::move(entry));
  }
  return file;
}

ProfileFile::Section* ProfileFile::findSection(std::string_view name) {
  for (Section& section : sections_) {
    if (!section.name.empty() && equalsNoCase(section.name, name)) {
      return &section;
    }
  }
  return nullptr;
}

const ProfileFile::Section* ProfileFile::findSection(std::string_view name) const {
  return const_cast<ProfileFile*>(this)->findSection(name);
}

std::optional<std::string> ProfileFile::value(std::string_view section,
                                              std::string_view key) const {
  const Section* found = findSection(section);
  if (found == nullptr) {
    return std::nullopt;
  }
  for (const Entry& entry : found->entries) {
    if (entry.value && equalsNoCase(entry.name, key)) {
      std::string_view text = *entry.value;
      if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
          text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
      }
      return std::string(text);
    }
  }
  return std::nullopt;
}

bool ProfileFile::setValue(std::string_view section, std::string_view key,
                           const std::optional<std::string>& value) {
  if (section.empty() || key.empty() || !fitsOnLine(section) || !fitsOnLine(key) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      (value && !fitsOnLine(*value))) {
    return false;
  }
  Section* target = findSection(section);
  if (target == nullptr) {
    if (!value) {
      return true;
    }
    sections_.push_back(Section{std::string(section), {}});
    target = &sections_.back();
  }
  auto& entries = target->entries;
  const auto match = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.value && equalsNoCase(entry.name, key);
  });
  if (match != entries.end()) {
    if (value) {
      match->value = *value;
    } else {
      entries.erase(match);
    }
    return true;
  }
  if (value) {
    // After the last line with text, so blank lines that end the section stay
    // between it and the next one.
    auto last = std::find_if(entries.rbegin(), entries.rend(),
                             [](const Entry& entry) { return !entry.name.empty(); });
    entries.insert(last.base(), Entry{std::string(key), *value});
  }
  return true;
}

std::vector<std::string> ProfileFile::sectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* found = findSection(section)) {
    for (const Entry& entry : found->entries) {
      if (entry.value) {
        lines.push_back(entry.name + "=" + *entry.value);
      }
    }
  }
  return lines;
}

std::string ProfileFile::serialize() const {
  std::string text;
  for (const Section& section : sections_) {
    if (!section.name.empty()) {
      text += "[" + section.name + "]\r\n";
    }
    for (const Entry& entry : section.entries) {
      text += entry.name;
      if (entry.value) {
        text += "=" + *entry.value;
      }
      text += "\r\n";
    }
  }
  return text;
}

}  // namespace qb
