// The free space of the file system a download writes into.
#pragma once

#include <cstdint>
#include <string>

namespace qb {

// Asked before each piece of a download is written: whether the file system
// still has room for it. The free space is looked up before the first piece
// and again after every `checkEvery` bytes, so a mail that inflates without
// end stops while `reserve` bytes are still free, before the disk is full.
class DiskRoom {
 public:
  static constexpr std::uint64_t defaultReserve = std::uint64_t{16} << 20;
  static constexpr std::uint64_t checkEvery = std::uint64_t{8} << 20;

  // `path`: the file being written or its directory.
  explicit DiskRoom(std::string path, std::uint64_t reserve = defaultReserve);

  // `more` bytes are about to be written, `stillToCome` more are known to
  // follow (a declared size; 0 when unknown). False when they do not fit
  // above the reserve; freeBytes() then says what there was.
  bool allows(std::uint64_t more, std::uint64_t stillToCome = 0);
  std::uint64_t freeBytes() const { return free_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::uint64_t reserve_;
  std::uint64_t free_ = 0;
  std::uint64_t sinceCheck_ = 0;
  bool checked_ = false;
};

}  // namespace qb
