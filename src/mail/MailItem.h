// The items of the folder (stored files and other mails) and their local copies.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/HeapOptional.h"
#include "core/SharedText.h"
#include "core/UniqueFd.h"
#include "folder/CryptMethod.h"
#include "mail/MailDate.h"

namespace qb {

// Download state of an item. Only Downloaded items are watched for changes.
enum class MailState : int {
  NotDownloaded = 0,  // freshly listed, or a file being uploaded
  Downloading = 1,
  Downloaded = 2,  // the local copy holds the stored content
  DownloadFailed = 3,
};

// Whether a stored file is the folder's own (signed with its key), one the
// folder cannot tell (not signed, as the Windows program sends them) or
// someone else's (foreign). Name look-ups prefer them in this order.
enum class FileOrigin : int { Foreign = 0, NotSigned = 1, Own = 2 };

// One entry of the folder window: what the server holds (UIDL, Message-ID,
// size, date), what the window shows and the local copy in the working
// directory. Shared by the window, the network thread and the update monitor:
// the reference count starts at 1 for the creator, and the holder that
// releases the last reference destroys the item (create items with new, or
// with makeMail). Only the count is atomic (and the state, which the monitor
// reads while the network thread writes it); the other fields belong to the
// thread working on the item at the time.
class MailBase {
 public:
  MailBase(const MailBase&) = delete;
  MailBase& operator=(const MailBase&) = delete;

  // Return the new count; release destroys the item at 0.
  int addRef();
  int release();

  virtual void setState(MailState newState);
  virtual int getImageIndex() const;
  MailState state() const { return state_.load(); }

  const std::string& directory() const { return directory_; }
  // The directory as the items of one listing share it.
  const SharedText& sharedDirectory() const { return directory_; }
  const std::string& fileName() const { return fileName_; }
  // directory "/" fileName; empty while either is empty.
  const std::string& fullPath() const { return fullPath_; }

  // A part of a larger file: reading opens `path` and gives the `length`
  // bytes from `offset` on (fewer when the file is shorter) as the local
  // copy; size becomes their count. Writing is not meant for such an item.
  void readRange(std::string path, std::uint64_t offset, std::uint64_t length);

  // Reading needs the file and sets `size`; writing first removes an existing
  // local copy and then creates the file anew (never through a link). False,
  // logged, when the file cannot be opened.
  bool openLocal(bool forWriting);
  void closeLocal();
  void deleteLocal();
  // A listed item has no local copy of its own until a download writes one,
  // a copy is made there (noteLocalCopy) or it leaves NotDownloaded: until
  // then deleteLocal, and so its release, looks at no file (the window and
  // the command line release every row of a large listing).
  void noLocalCopyYet() { mayHaveLocalCopy_ = false; }
  void noteLocalCopy() { mayHaveLocalCopy_ = true; }
  bool isLocalOpen() const { return localFile_.valid(); }
  bool writeLocal(const void* bytes, size_t count);
  // Bytes read, 0 at the end of the file, -1 on failure (logged).
  ssize_t readLocal(void* buffer, size_t count);
  // The last-write time of the open local file; false when it cannot be read.
  bool localWriteTime(timespec& time) const;

  // A MailFile's file size in bytes; an Eml's mail size in octets;
  // unknownSize for a stored file whose mail does not say its size.
  static constexpr std::uint64_t unknownSize = UINT64_MAX;
  std::uint64_t size = 0;
  bool sizeKnown() const { return size != unknownSize; }
  SystemTime date;   // the Date header in local time; zero when absent
  std::string uidl;  // empty until the mail is known to be on the server
  std::string messageId;
  // The From header, decoded (UTF-8).
  void setFrom(std::string_view headerText);
  const std::string& from() const { return from_; }
  // When the last reference goes, the local copy goes too.
  bool deleteLocalOnRelease = true;
  // The account's journal of copies with unsent changes
  // (folder/UnsentEdits.h): a copy it names is never deleted through the
  // item, neither when it is released nor before a download. Empty: none.
  SharedText unsentEditsJournal;

 protected:
  explicit MailBase(SharedText directory);
  virtual ~MailBase();

  // Sets fileName and recomputes fullPath.
  void setLocalName(std::string name);
  static std::string joinPath(const std::string& directory, const std::string& name);

 private:
  std::atomic<int> refCount_{1};
  std::atomic<MailState> state_{MailState::NotDownloaded};
  SharedText directory_;
  std::string fileName_;
  std::string fullPath_;
  std::string from_;
  UniqueFd localFile_;
  bool mayHaveLocalCopy_ = true;
  struct Range {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t left = 0;
    std::uint64_t length = 0;
  };
  std::unique_ptr<Range> range_;  // null: the local copy is the whole file
};

// What a part mail of a file stored in parts says about the set.
struct FragmentOf {
  std::string setId;    // random, the same on every part of one upload
  unsigned number = 0;  // from 1
  unsigned count = 0;
  std::uint64_t wholeSize = 0;
  std::string sha256;           // of the whole file, lower-case hex
  std::string wholeName;        // header form of the whole file's name
  std::string wholeLastUpdate;  // mail date text

  bool operator==(const FragmentOf&) const = default;
};

// One stored part mail of a file kept in parts.
struct StoredPart {
  std::string uidl;  // empty until the part is confirmed
  std::string messageId;
  std::uint64_t size = 0;  // bytes of the file it holds
};

// A file stored as a mail; its local copy carries the file's own name, which
// is also the name shown. Every name an item takes is made safe first
// (mail/SafeFileName.h).
class MailFile : public MailBase {
 public:
  explicit MailFile(SharedText directory);
  MailFile(SharedText directory, std::string_view fileName);

  // A name from the user's side (upload, rename); encodes it for the headers.
  void setFileName(std::string_view name);
  // The X-QB-Filename value of a listed mail. A name that is safe as it
  // decodes keeps this header text for later uploads; a name that had to be
  // changed is shown, stored and re-sent under its safe form.
  void setEncodedFileName(std::string_view headerText);
  // encodedFileName becomes the header form of fileName.
  void encodeFileName();
  const std::string& encodedFileName() const { return encodedFileName_; }

  // Downloaded also notes the local copy's last-write time.
  void setState(MailState newState) override;
  int getImageIndex() const override { return imageIndex; }

  // For a watched (Downloaded) file: whether its last-write time moved since
  // it was last noted; notes the new time.
  bool hasChanged();
  // The same question without noting the time (the sweep asks it before the
  // settle wait); none when the copy's time cannot be read.
  std::optional<bool> writtenSinceNoted() const;
  const timespec& lastWriteTime() const { return lastWriteTime_; }

  // "<YYYYMMDD.hhmmss.XXXXXXXXXXXX@user.server>" for an upload (twelve random
  // letters or digits), with every "@" of the user name turned into ".".
  void generateMessageId(std::string_view userName, std::string_view pop3Server);

  // A rename in two steps: the target, then swapNames (once to put it into
  // effect, once more to revert it), then clearRenameTarget.
  void setRenameTarget(std::string_view name);
  void swapNames();
  void clearRenameTarget();
  const std::string& newFileName() const { return renamed_ ? renamed_->fileName : noName(); }
  const std::string& newFullPath() const { return renamed_ ? renamed_->fullPath : noName(); }

  int imageIndex = 0;    // set by the window
  std::string typeName;  // set by the window
  // X-QB-LastUpdate in local time: the file's own last-write time when it was
  // uploaded; a download gives the local copy this time.
  SystemTime lastUpdate;
  bool encrypted = false;                      // the stored body is encrypted
  CryptMethod cryptMethod = CryptMethod::Rc4;  // of an encrypted body
  // The file is executable (X-QB-Executable); a download of the folder's own
  // file gives its copy the executable bits.
  bool executable = false;
  // X-QB-Content-Digest as listed: the folder key's digest of the bytes.
  std::string contentDigest;
  // Set by the listing and the confirmation; an upload of this folder is its own.
  FileOrigin origin = FileOrigin::Own;
  // The mail carries a folder tag (X-QB-Tag), valid or not: a foreign file
  // that has one was signed by a folder key this document does not hold
  // (another folder's, or this folder's own once its key was lost), one
  // without it is an unsigned stranger's.
  bool signedFile = false;
  // Foreign but signed: by a key this document does not hold.
  bool signedByAnotherKey() const { return signedFile && origin == FileOrigin::Foreign; }

  // A file kept in parts: every part mail in order (of an incomplete set,
  // the parts there are). Empty for a file stored as one mail.
  std::vector<StoredPart> parts;
  std::string setId;
  std::string wholeSha256;
  // A set with a part missing or parts that disagree: it can be deleted,
  // never downloaded whole.
  bool incompleteSet = false;
  // Of a part mail: its place in its set (as listed, or to be sent).
  HeapOptional<FragmentOf> fragment;
  // Set by a download that kept a body whose length differs from its
  // X-QB-Filesize: the warning naming both sizes; empty otherwise.
  std::string downloadWarning;

 protected:
  ~MailFile() override;

 private:
  std::string encodedFileName_;
  timespec lastWriteTime_{};
  // The other name of a rename under way; null without one.
  struct RenameTarget {
    std::string fileName;
    std::string fullPath;
  };
  std::unique_ptr<RenameTarget> renamed_;
  static const std::string& noName();
};

// Any other mail of the mailbox, kept as its raw text under a random name.
class Eml : public MailBase {
 public:
  explicit Eml(SharedText directory);

  // Store the header text decoded (UTF-8).
  void setSubject(std::string_view headerText);
  const std::string& subject() const { return subject_; }

  // Ten lower-case letters or digits and ".eml".
  void makeTempFileName();

 protected:
  ~Eml() override;

 private:
  std::string subject_;
};

// One counted reference to an item, given back when the holder goes.
template <typename T>
class MailRef {
 public:
  MailRef() = default;
  // Takes a reference of its own.
  explicit MailRef(T* item) : item_(item) {
    if (item_ != nullptr) {
      item_->addRef();
    }
  }
  // Takes over a reference the caller holds (the creator's first one).
  static MailRef adopt(T* item) {
    MailRef ref;
    ref.item_ = item;
    return ref;
  }
  MailRef(const MailRef& other) : MailRef(other.item_) {}
  MailRef(MailRef&& other) noexcept : item_(std::exchange(other.item_, nullptr)) {}
  // A reference to a derived item serves as one to its base.
  template <typename Derived>
  requires std::is_convertible_v<Derived*, T*> MailRef(MailRef<Derived>&& other)
  noexcept : item_(other.detach()) {}
  template <typename Derived>
  requires std::is_convertible_v<Derived*, T*> MailRef(const MailRef<Derived>& other)
      : MailRef(other.get()) {}
  MailRef& operator=(MailRef other) noexcept {
    std::swap(item_, other.item_);
    return *this;
  }
  ~MailRef() {
    if (item_ != nullptr) {
      item_->release();
    }
  }

  T* get() const { return item_; }
  T* operator->() const { return item_; }
  T& operator*() const { return *item_; }
  explicit operator bool() const { return item_ != nullptr; }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(item_, nullptr); }

 private:
  T* item_ = nullptr;
};

template <typename T, typename... Args>
MailRef<T> makeMail(Args&&... args) {
  return MailRef<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace qb
