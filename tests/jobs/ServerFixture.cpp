#include "ServerFixture.h"

#include "core/AsciiCase.h"
#include "jobs/MailboxJobs.h"
#include "net/Errors.h"
#include "net/ImapMailbox.h"
#include "net/MailStore.h"
#include "support/ImapAppend.h"

namespace qb::test {

using namespace std::chrono_literals;

namespace {
// The sessions' waits are ticks; real servers under a sanitizer build need
// more than the unit tests' ticks give.
void serverTiming() {
  timing().tick = 100ms;
  timing().pop3TimeoutTicks = 300;  // 30 s, as with the short timing
  timing().smtpTimeoutTicks = 300;
  timing().networkWait = 300ms;
  timing().retryInterval = 400ms;
  timing().settleTime = 500ms;
  timing().shutdownTicks = 100;
}
}  // namespace

void ServerFixture::SetUp() {
  QB_SERVER_FIXTURE_SETUP();
  shortTiming_ = std::make_unique<ShortTiming>();
  serverTiming();
  log = std::make_unique<CapturingLog>();
  user = server->createUser("jobs");
  pop3Proxy = std::make_unique<FaultProxy>(server->pop3Port());
  smtpProxy = std::make_unique<FaultProxy>(server->smtpNoStartTlsPort());
  server->useAccount(folder.document.account, user, pop3Proxy->port(), smtpProxy->port());
  folder.document.account.PassPhrase = "a pass phrase";
  owner = std::make_unique<HeadlessFolder>(folder.document);
  owner->setJobObserver([this](const ThreadJob& job, int result) {
    std::lock_guard lock(endedLock_);
    ended_.push_back({job.kind(), result, owner->passes(), job.operation().outcome()});
  });
  flows = std::make_unique<FolderFlows>(*owner, questions);
}

std::vector<ServerFixture::EndedJob> ServerFixture::endedJobs() const {
  std::lock_guard lock(endedLock_);
  return ended_;
}

std::optional<ServerFixture::EndedJob> ServerFixture::waitForUploadEnd(std::size_t since) {
  std::optional<EndedJob> end;
  const bool ended = owner->waitUntil(
      [&] {
        const auto done = endedJobs();
        for (std::size_t i = since; i < done.size(); ++i) {
          const bool upload = done[i].kind == JobKind::Upload || done[i].kind == JobKind::Replace ||
                              done[i].kind == JobKind::Rename;
          if (done[i].kind == JobKind::Confirm || (upload && done[i].result < 0)) {
            end = done[i];
            return owner->passes() > done[i].passesBefore;
          }
        }
        return false;
      },
      30s);
  EXPECT_TRUE(ended) << "no upload ended";
  return ended ? end : std::nullopt;
}

void ServerFixture::TearDown() {
  threads.reset();
  flows.reset();
  owner.reset();
  imapProxy.reset();
  smtpProxy.reset();
  pop3Proxy.reset();
  log.reset();
  shortTiming_.reset();
}

void ServerFixture::startThreads(bool withMonitor, bool withWatch) {
  threads = std::make_unique<WorkerThreads>(*owner, withMonitor, withWatch);
}

void ServerFixture::queue(std::vector<std::unique_ptr<ThreadJob>> jobs) {
  for (auto& job : jobs) {
    ASSERT_NE(job, nullptr);
    owner->queueJob(std::move(job));
  }
  owner->jobEvent.set();
}

Operation ServerFixture::rename(const std::string& from, const std::string& to) {
  const auto item = owner->findFileByName(from);
  EXPECT_TRUE(item);
  if (!item) {
    return {};
  }
  PreparedJob step = flows->prepareRename(*item, to);
  EXPECT_EQ(questions.refusals, std::vector<std::string>{});
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::move(step.job));
  queue(std::move(jobs));
  return step.operation;
}

void ServerFixture::refresh() {
  std::vector<std::unique_ptr<ThreadJob>> jobs;
  jobs.push_back(std::make_unique<GetFileListJob>(*owner));
  const Operation listing = jobs.back()->operation();
  queue(std::move(jobs));
  ASSERT_TRUE(owner->waitUntil([&] { return listing.outcome().settled(); }, 30s));
}

std::string ServerFixture::sourcePath(const std::string& name, const std::string& content) {
  writeFileBytes(sources / name, content);
  return (sources / name).string();
}

int ServerFixture::rowOf(const std::string& name) const {
  const auto rows = owner->fileRows();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (equalsNoCase(rows[row].item->fileName(), name)) {
      return static_cast<int>(row);
    }
  }
  return -1;
}

MailRef<MailFile> ServerFixture::upload(const std::string& name, const std::string& content) {
  const auto uploads = flows->upload({sourcePath(name, content)}, OverwriteAnswer::OverwriteAll);
  if (uploads.items.empty()) {
    return {};
  }
  lastUpload = waitForOutcome(uploads.operations.front());
  return uploads.items.front();
}

Outcome ServerFixture::waitForOutcome(const Operation& operation) {
  const bool ended = owner->waitUntil([&] { return operation.outcome().settled(); }, 30s);
  EXPECT_TRUE(ended) << "no outcome";
  return operation.outcome();
}

void ServerFixture::waitUntilQuiet() {
  // Quiet at the end of a pass: a job that answered "not yet" (a
  // confirmation whose connection was cut) is back in its queue then, and
  // runs again on a later pass.
  for (int round = 0; round < 20; ++round) {
    const bool quiet = owner->waitUntil(
        [&] {
          if (owner->queue.pending() != 0) {
            return false;
          }
          for (const auto& row : owner->fileRows()) {
            if (row.inProgress) {
              return false;
            }
          }
          return true;
        },
        60s);
    ASSERT_TRUE(quiet);
    // Let the pass that ran the last job end (QUIT included).
    const int passes = owner->passes();
    owner->jobEvent.set();
    ASSERT_TRUE(owner->waitUntil([&] { return owner->passes() > passes; }, 30s));
    // A job that answered "not yet" may already be under way again in the
    // next pass: it counts until that batch ends.
    if (owner->queue.pending() == 0) {
      return;
    }
  }
  FAIL() << "jobs keep coming back";
}

MailAccount ServerFixture::directAccount() const {
  MailAccount account = folder.document.account;
  account.POP3Port = static_cast<uint16_t>(server->pop3Port());
  account.SMTPPort = static_cast<uint16_t>(server->smtpNoStartTlsPort());
  account.IMAPPort = static_cast<uint16_t>(server->imapPort());
  account.fileDirectory = readBack.path().string();
  account.mailDirectory = readBack.path().string();
  return account;
}

void ServerFixture::useMemoryStore() {
  memory = std::make_shared<MemoryStoreAccount>();
  owner->useStore(memory);
}

void ServerFixture::useImap() {
  imapProxy = std::make_unique<FaultProxy>(server->imapPort());
  MailAccount& account = folder.document.account;
  account.MailboxProtocol = MailProtocol::Imap;
  account.IMAPServer = server->host();
  account.IMAPPort = static_cast<uint16_t>(imapProxy->port());
  account.IMAPTLS = ImapTls::None;  // loopback: the proxy relays plain text
  owner->setDocument(folder.document);
}

void ServerFixture::useStore(StoreKind kind) {
  if (kind == StoreKind::InMemory) useMemoryStore();
  if (kind == StoreKind::Imap) useImap();
}

void ServerFixture::injectMail(const std::string& text) {
  if (!memory && !imapProxy) {
    server->injectRawMail(user, text);
    return;
  }
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (memory) {
    memory->data->deliver(crlf);
    return;
  }
  // Another client's APPEND to the folder's mailbox.
  ImapConnection other(imapSettingsOf(directAccount()), nullptr, nullptr);
  appendText(other, crlf);
  other.disconnect();
}

std::vector<StoredFile> ServerFixture::storedFiles() const {
  const MailAccount account = directAccount();
  const std::shared_ptr<const MailStoreAccount> store =
      memory ? std::shared_ptr<const MailStoreAccount>(memory) : storeAccountFor(account);
  const auto mailbox = store->openMailbox(account, {});
  FileCatalog catalog(*mailbox, nullptr, account);
  std::vector<MailRef<MailFile>> files;
  std::vector<MailRef<Eml>> mails;
  uint64_t total = 0;
  catalog.list(files, mails, total);
  std::vector<StoredFile> result;
  for (auto& file : files) {
    StoredFile stored{file->fileName(), file->uidl, {}};
    try {
      if (catalog.download(*file)) {
        stored.content = readFileBytes(file->fullPath());
      }
    } catch (const ErrorException&) {
      // A set with a part missing: no content.
      stored.content.clear();
    }
    result.push_back(stored);
  }
  mailbox->endSession();
  return result;
}

}  // namespace qb::test
