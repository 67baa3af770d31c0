// Stored files with local copies in a scratch directory, for the desktop tests.
#pragma once

#include <string>
#include <vector>

#include "mail/MailItem.h"
#include "shell/ComTypes.h"
#include "support/ScratchDir.h"

namespace qb::test {

// Stored files whose local copies hold the given contents, in a scratch
// working directory.
struct LocalFiles {
  ScratchDir dir;
  std::vector<MailRef<MailBase>> items;

  MailFile& add(const std::string& name, const std::string& contents) {
    auto file = makeMail<MailFile>(dir.path().string(), name);
    writeFileBytes(file->fullPath(), contents);
    file->size = contents.size();
    items.emplace_back(file.get());
    return *file;
  }
};

// Releases a counted object when the test ends.
template <typename T>
struct Released {
  T* object;
  ~Released() {
    if (object != nullptr) {
      object->Release();
    }
  }
  T* operator->() const { return object; }
};

}  // namespace qb::test
