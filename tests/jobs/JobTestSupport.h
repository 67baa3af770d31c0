// Helpers for the job tests: short timings, an idle session, scratch folders and downloaded items.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Timing.h"
#include "folder/FolderDocument.h"
#include "jobs/FileCatalog.h"
#include "jobs/FolderFlows.h"
#include "mail/MailItem.h"
#include "support/MemoryStore.h"
#include "support/ScratchDir.h"

namespace qb::test {

// Short waits for the duration of a test; the old settings come back after.
class ShortTiming {
 public:
  ShortTiming() : saved_(timing()) {
    using namespace std::chrono_literals;
    timing().tick = 20ms;
    // The socket waits stay about as long as the program's own (30 s): a
    // server on a loaded machine may take seconds to answer a large mail.
    timing().pop3TimeoutTicks = 1500;
    timing().smtpTimeoutTicks = 1500;
    timing().networkWait = 200ms;
    timing().retryInterval = 300ms;
    timing().settleTime = 300ms;
    timing().shutdownTicks = 250;  // 5 s
    timing().completionWait = 200ms;
  }
  ~ShortTiming() { timing() = saved_; }

 private:
  TimingSettings saved_;
};

// A store that never reaches a server (an empty in-memory mailbox) and the
// catalog over it: for jobs that must not.
struct IdleStore {
  IdleStore() : mailbox(std::make_shared<MemoryMailboxData>()), catalog(mailbox, nullptr, {}) {}
  MemoryMailbox mailbox;
  FileCatalog catalog;
};

// A document whose working directory for files is a scratch directory.
struct ScratchFolder {
  ScratchDir dir;
  FolderDocument document;
  ScratchFolder() {
    document.account.fileDirectory = dir.path().string();
    document.account.mailDirectory = dir.path().string();
  }
  std::string pathOf(const std::string& name) const { return (dir / name).string(); }
};

// A stored file whose local copy exists and is watched (Downloaded).
inline MailRef<MailFile> downloadedFile(const ScratchFolder& folder, const std::string& name,
                                        const std::string& content, const std::string& uidl) {
  writeFileBytes(folder.pathOf(name), content);
  auto item = makeMail<MailFile>(folder.document.account.fileDirectory, name);
  item->uidl = uidl;
  item->setState(MailState::Downloaded);
  return item;
}

// The flows' questions answered by the test: `answer` for each overwrite
// question (none: Cancel), refusals kept in order, each batch's Windows name
// problems kept and answered with `uploadUnsavable`.
struct ScriptedQuestions : FlowQuestions {
  OverwriteAnswer askOverwrite(const std::string& sourcePath, bool onlyFile) override {
    ++asked;
    return answer ? answer(sourcePath, onlyFile) : OverwriteAnswer::Cancel;
  }
  void reportRefusal(const std::string& reason) override { refusals.push_back(reason); }
  bool uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) override {
    windowsNameQuestions.push_back(problems);
    return uploadUnsavable;
  }

  std::function<OverwriteAnswer(const std::string& sourcePath, bool onlyFile)> answer;
  int asked = 0;
  std::vector<std::string> refusals;
  bool uploadUnsavable = true;
  std::vector<std::vector<std::string>> windowsNameQuestions;
};

// How often `what` occurs in text.
inline int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Waits (with a time-out) until done() holds.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qb::test
