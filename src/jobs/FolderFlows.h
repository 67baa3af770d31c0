// The folder operations of both front ends: upload, delete, rename and download preparation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folder/UnsentEdits.h"
#include "jobs/AsyncWindowJob.h"
#include "jobs/Operation.h"
#include "mail/MailItem.h"

namespace qb {

class JobOwner;
class ThreadJob;

// The answers to "a file of that name is stored already". Refuse: the
// upload fails as Exists (a front end that cannot ask).
enum class OverwriteAnswer { Overwrite, OverwriteAll, Skip, SkipAll, Cancel, Refuse };

// What the flows ask the user: the window answers with its dialogs, the
// command line on the terminal or by its options.
class FlowQuestions {
 public:
  virtual ~FlowQuestions() = default;
  // The upload of sourcePath meets a stored file of its name. onlyFile: the
  // batch holds this one file, so the question is a plain yes or no
  // (Overwrite or Skip; any other answer counts as Skip).
  virtual OverwriteAnswer askOverwrite(const std::string& sourcePath, bool onlyFile) = 0;
  // A rename was refused; the reason is in the user's language.
  virtual void reportRefusal(const std::string& reason) = 0;
  // Files of an upload batch whose names a Windows installation reading the
  // folder cannot save: one line per problem, in the user's language. Asked
  // once per batch; true uploads them too, false leaves them out.
  virtual bool uploadNamesWindowsCannotSave(const std::vector<std::string>& problems) = 0;
};

// The answers of a front end that cannot ask (a mounted folder, a script):
// each stored name is replaced, skipped or refused as Exists, as the policy
// says; names a Windows installation cannot save go up or not as it says.
// The reason of a refused rename is kept; the operation carries it too.
class PolicyQuestions : public FlowQuestions {
 public:
  enum class Overwrite { Replace, Skip, Refuse };
  explicit PolicyQuestions(Overwrite overwrite, bool uploadUnsavable = true)
      : overwrite_(overwrite), uploadUnsavable_(uploadUnsavable) {}
  OverwriteAnswer askOverwrite(const std::string& sourcePath, bool onlyFile) override;
  void reportRefusal(const std::string& reason) override { refusal = reason; }
  bool uploadNamesWindowsCannotSave(const std::vector<std::string>&) override {
    return uploadUnsavable_;
  }

  std::string refusal;

 private:
  Overwrite overwrite_;
  bool uploadUnsavable_;
};

// What a flow call prepared: the job to queue, none when the operation does
// not go ahead, and the handle of the operation's outcome (failed at once,
// with its category and the reason, when it does not go ahead).
struct PreparedJob {
  std::unique_ptr<ThreadJob> job;
  Operation operation;
};

// The problems windowsNameProblems finds in a name, one text each; none when
// a Windows installation can save a file of that name.
std::vector<std::string> windowsNameWarnings(const std::string& name);

// The flows work on the owner's views through its item operations, on the
// window's thread (the command line's thread plays it). Each prepare call
// returns the job to queue with its operation, or a refused operation when
// it does not go ahead (logged, or reported through the questions); it
// queues nothing itself.
class FolderFlows {
 public:
  FolderFlows(JobOwner& owner, FlowQuestions& questions) : owner_(owner), questions_(questions) {}

  // The overwrite decision shared by the files of one batch.
  struct Batch {
    bool onlyFile = false;
    // OverwriteAll or SkipAll once given (or preset by the caller), Cancel
    // once the batch was cancelled; none: ask for each stored name.
    std::optional<OverwriteAnswer> standing;
  };
  // Copies the file into the working directory and shows its row in
  // progress: a new row and an upload, or the stored name's row and a
  // replacement when the batch's answer says so.
  // storedName: the name to store it under (a path below an uploaded
  // directory); empty: the file's own name.
  PreparedJob prepareUpload(const std::string& sourcePath, Batch& batch,
                            const std::string& storedName = {});
  struct Uploads {
    std::vector<MailRef<MailFile>> items;  // of the queued jobs
    std::vector<Operation> operations;     // of the same jobs, in order
    bool cancelled = false;
  };
  // A batch of uploads sharing one decision (preset: OverwriteAll or SkipAll
  // answers every stored name without asking). Queued together with one
  // wake-up unless the batch is cancelled; then nothing is sent, the rows it
  // added go again, the rows it marked are settled and their replaced copies
  // given up, so the next download fetches the stored version.
  // storedNames, when given, holds the stored name of each source.
  Uploads upload(const std::vector<std::string>& sourcePaths,
                 std::optional<OverwriteAnswer> preset = std::nullopt,
                 const std::vector<std::string>& storedNames = {});

  // Whether the item can be fetched now (not while its row is in progress);
  // logs why not.
  bool downloadable(const MailBase& item);
  // The download of the item, followed by followUp on the window's thread.
  PreparedJob prepareDownload(MailBase& item, MailRef<AsyncWindowJob> followUp);
  // The deletion of a stored file or a mail.
  PreparedJob prepareDelete(MailBase& item);
  // Checks the new name and reports a refusal; on success marks the row and
  // returns the download that starts the rename (the local copy is moved
  // once it is there). The operation ends with the upload under the new
  // name (its confirmation).
  PreparedJob prepareRename(MailFile& item, const std::string& newName);

  // Sends a copy with changes from the journal of unsent changes over the
  // stored file it was edited from (a new file when that name is no longer
  // stored). Refused, with the reason in the operation, when the stored
  // file changed since (another version is there now), when its row is in
  // progress, or when another running process holds the copy.
  PreparedJob prepareUnsentUpload(const UnsentEdit& edit);

  // Queues the jobs as one action with one wake-up; null ones are left out.
  // How many were queued.
  std::size_t queue(std::vector<std::unique_ptr<ThreadJob>> jobs);

 private:
  // Makes and saves the document's folder key when it has none.
  void ensureFolderKey();
  // Reports a rename refused through the questions.
  PreparedJob refuseRename(ErrorCategory category, const std::string& reason);

  JobOwner& owner_;
  FlowQuestions& questions_;
};

}  // namespace qb
