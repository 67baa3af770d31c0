// A read-only text that many objects hold as one copy.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qb {

// A string that copies share: the directory and journal paths every item
// of a listing names cost one allocation, not one per item. Reads as a
// const std::string&; assigning replaces the text, never the shared copy.
class SharedText {
 public:
  SharedText() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): takes the place of a std::string
  SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text)
      : SharedText(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  const std::string& str() const { return text_ ? *text_ : none(); }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator const std::string&() const { return str(); }
  bool empty() const { return !text_; }
  const char* c_str() const { return str().c_str(); }

 private:
  static const std::string& none() {
    static const std::string nothing;
    return nothing;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace qb
