// The libfuse callbacks of a mounted folder, each one translated onto MountedFolder.
#define FUSE_USE_VERSION 35
#include "mount/FuseMount.h"

#include <fcntl.h>
#include <fuse3/fuse.h>
#include <linux/fs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mount/MountedFolder.h"

namespace qb {
namespace {

MountedFolder& mounted() { return *static_cast<MountedFolder*>(fuse_get_context()->private_data); }

// The name a path stands for: one component below the root; ENOTSUP for a
// path below a sub-directory (the folder has none).
int nameOf(const char* path, std::string& name) {
  if (path == nullptr || path[0] != '/') {
    return -ENOENT;
  }
  name = path + 1;
  if (name.find('/') != std::string::npos) {
    return -ENOTSUP;
  }
  return 0;
}

#define QB_NAME_OR_FAIL(path, name) \
  std::string name;                 \
  if (const int bad = nameOf(path, name)) return bad

void* initMount(fuse_conn_info* connection, fuse_config* config) {
  // The folder's own rules say what is there: no hidden renames of open
  // files, attributes the kernel may keep one second, inodes of its own.
  config->hard_remove = 1;
  config->attr_timeout = 1.0;
  config->entry_timeout = 1.0;
  config->negative_timeout = 0;
  config->use_ino = 0;
  connection->max_write = 1024 * 1024;
  return fuse_get_context()->private_data;
}

int getAttributes(const char* path, struct stat* st, fuse_file_info*) {
  if (std::strcmp(path, "/") == 0) {
    *st = {};
    st->st_mode = S_IFDIR | (mounted().readOnly() ? 0555 : 0755);
    st->st_nlink = 2;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    return 0;
  }
  QB_NAME_OR_FAIL(path, name);
  return mounted().attributes(name, *st);
}

int readDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) {
    return -ENOTSUP;
  }
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, st] : mounted().entries()) {
    if (fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
      break;
    }
  }
  return 0;
}

int openFile(const char* path, fuse_file_info* info) {
  QB_NAME_OR_FAIL(path, name);
  std::uint64_t handle = 0;
  const int result = mounted().open(name, info->flags, handle);
  info->fh = handle;
  return result;
}

int createFile(const char* path, mode_t, fuse_file_info* info) {
  QB_NAME_OR_FAIL(path, name);
  std::uint64_t handle = 0;
  const int result = mounted().create(name, handle);
  info->fh = handle;
  return result;
}

int readFile(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  return static_cast<int>(mounted().read(info->fh, buffer, size, offset));
}

int writeFile(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* info) {
  return static_cast<int>(mounted().write(info->fh, bytes, size, offset));
}

int truncateFile(const char* path, off_t size, fuse_file_info* info) {
  QB_NAME_OR_FAIL(path, name);
  return mounted().truncate(name, size, info != nullptr ? info->fh : 0);
}

int setTimes(const char* path, const timespec times[2], fuse_file_info*) {
  QB_NAME_OR_FAIL(path, name);
  return mounted().setTimes(name, times);
}

int releaseFile(const char*, fuse_file_info* info) { return mounted().release(info->fh); }

int syncFile(const char* path, int, fuse_file_info*) {
  QB_NAME_OR_FAIL(path, name);
  return mounted().fsync(name);
}

int unlinkFile(const char* path) {
  QB_NAME_OR_FAIL(path, name);
  return mounted().unlink(name);
}

int renameFile(const char* from, const char* to, unsigned int flags) {
  QB_NAME_OR_FAIL(from, fromName);
  QB_NAME_OR_FAIL(to, toName);
  if ((flags & RENAME_EXCHANGE) != 0) {
    return -EINVAL;
  }
  return mounted().rename(fromName, toName, (flags & RENAME_NOREPLACE) != 0);
}

// Modes and owners are the folder's, not the files': accepted and kept as they are.
int changeMode(const char* path, mode_t, fuse_file_info*) {
  QB_NAME_OR_FAIL(path, name);
  struct stat st {};
  return mounted().attributes(name, st);
}

int changeOwner(const char* path, uid_t, gid_t, fuse_file_info*) {
  return changeMode(path, 0, nullptr);
}

int noDirectories(const char*, mode_t) { return -ENOTSUP; }
int noDirectoryRemoval(const char*) { return -ENOTSUP; }
int noLinks(const char*, const char*) { return -ENOTSUP; }
int noNodes(const char*, mode_t, dev_t) { return -ENOTSUP; }

int fileSystemStatus(const char*, struct statvfs* st) {
  *st = {};
  // The server's total, as used space; a server that states no quota
  // leaves nothing free to count on, so as much again is shown free.
  const std::int64_t used = mounted().usedBytes();
  constexpr unsigned long block = 4096;
  const auto usedBlocks = static_cast<fsblkcnt_t>(used > 0 ? (used + block - 1) / block : 0);
  st->f_bsize = block;
  st->f_frsize = block;
  st->f_blocks = usedBlocks * 2 + 1;
  st->f_bfree = usedBlocks + 1;
  st->f_bavail = usedBlocks + 1;
  st->f_namemax = 255;
  return 0;
}

// An extended attribute's answer: its length when size is 0 (the caller
// asks how much room it needs), else the bytes.
int answer(const std::string& bytes, char* into, size_t size) {
  if (size == 0) {
    return static_cast<int>(bytes.size());
  }
  if (size < bytes.size()) {
    return -ERANGE;
  }
  std::copy(bytes.begin(), bytes.end(), into);
  return static_cast<int>(bytes.size());
}

int getFact(const char* path, const char* key, char* value, size_t size) {
  if (std::strcmp(path, "/") == 0) {
    return -ENODATA;  // the directory has no facts of its own
  }
  QB_NAME_OR_FAIL(path, name);
  std::string fact;
  if (const int failed = mounted().fact(name, key, fact)) {
    return failed;
  }
  return answer(fact, value, size);
}

int listFacts(const char* path, char* list, size_t size) {
  if (std::strcmp(path, "/") == 0) {
    return 0;
  }
  QB_NAME_OR_FAIL(path, name);
  std::vector<std::string> names;
  if (const int failed = mounted().factNames(name, names)) {
    return failed;
  }
  std::string joined;
  for (const std::string& key : names) {
    joined += key;
    joined.push_back('\0');
  }
  return answer(joined, list, size);
}

int setFact(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = initMount;
  ops.getattr = getAttributes;
  ops.readdir = readDirectory;
  ops.open = openFile;
  ops.create = createFile;
  ops.read = readFile;
  ops.write = writeFile;
  ops.truncate = truncateFile;
  ops.utimens = setTimes;
  ops.release = releaseFile;
  ops.fsync = syncFile;
  ops.unlink = unlinkFile;
  ops.rename = renameFile;
  ops.chmod = changeMode;
  ops.chown = changeOwner;
  ops.mkdir = noDirectories;
  ops.rmdir = noDirectoryRemoval;
  ops.symlink = noLinks;
  ops.link = noLinks;
  ops.mknod = noNodes;
  ops.statfs = fileSystemStatus;
  ops.getxattr = getFact;
  ops.listxattr = listFacts;
  ops.setxattr = setFact;
  return ops;
}

}  // namespace

std::string FuseMount::unavailableReason() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse: ") + std::strerror(errno);
  }
  ::close(fd);
  return {};
}

bool FuseMount::mount(const std::string& directory, std::string& failure) {
  std::vector<std::string> words = {"quillbox-cli", "-o", "fsname=quillbox,subtype=quillbox"};
  if (folder_.readOnly()) {
    words.insert(words.end(), {"-o", "ro"});
  }
  std::vector<char*> argv;
  argv.reserve(words.size());
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_operations ops = operations();
  fuse* made = fuse_new(&args, &ops, sizeof ops, &folder_);
  fuse_opt_free_args(&args);
  if (made == nullptr) {
    failure = "fuse_new";
    return false;
  }
  if (fuse_mount(made, directory.c_str()) != 0) {
    failure = unavailableReason();
    if (failure.empty()) {
      failure = directory;
    }
    fuse_destroy(made);
    return false;
  }
  fuse_ = made;
  loop_ = std::thread([this, made] {
    fuse_loop_config config{};
    config.clone_fd = 0;
    config.max_idle_threads = 10;
    fuse_loop_mt(made, &config);
    ended_ = true;
  });
  return true;
}

void FuseMount::unmount() {
  if (fuse_ == nullptr) {
    return;
  }
  auto* made = static_cast<fuse*>(fuse_);
  fuse_exit(made);
  // Unmounting ends the loop's reads of the device.
  fuse_unmount(made);
  if (loop_.joinable()) {
    loop_.join();
  }
  fuse_destroy(made);
  fuse_ = nullptr;
}

FuseMount::~FuseMount() { unmount(); }

}  // namespace qb
