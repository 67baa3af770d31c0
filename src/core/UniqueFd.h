// An owned POSIX file descriptor and a complete write to one.
#pragma once

#include <string_view>

namespace qb {

// Closes its descriptor when it goes. Closing keeps errno as it was, so a
// failure reported just before still tells why.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1);
  // Closes now and tells whether that worked: a deferred write error shows
  // here, and errno says why.
  bool close();

 private:
  int fd_;
};

// Writes every byte, retrying after signals; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes);

}  // namespace qb
