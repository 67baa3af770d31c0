// The libfuse side of a mounted folder: the mount point, its request loop and the unmount.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace qb {

class MountedFolder;

// Mounts the folder on a directory and serves its requests on threads of
// its own until unmount() or until the mount goes away (fusermount3 -u).
// Each callback is a thin translation onto MountedFolder.
class FuseMount {
 public:
  explicit FuseMount(MountedFolder& folder) : folder_(folder) {}
  ~FuseMount();  // unmounts
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Why a mount cannot work here (/dev/fuse cannot be opened); empty when it can.
  static std::string unavailableReason();

  // Mounts and starts serving; false with the reason in `failure`.
  bool mount(const std::string& directory, std::string& failure);
  // The mount went away (unmounted from outside) or its loop ended.
  bool ended() const { return ended_.load(); }
  // Stops serving and unmounts; waits for the loop to end.
  void unmount();

 private:
  MountedFolder& folder_;
  void* fuse_ = nullptr;
  std::thread loop_;
  std::atomic<bool> ended_{false};
};

}  // namespace qb
