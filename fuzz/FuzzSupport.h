// What the fuzz harnesses share: a scratch directory and a loopback peer that plays the fuzz input
// as a server.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "folder/MailAccount.h"

namespace qb::fuzz {

// A private directory for one harness process: TMPDIR points into it, so
// the working directories a document makes stay inside; emptied on request.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return path_; }
  // Removes everything below the directory.
  void clear() const;

 private:
  std::string path_;
};

// A server on 127.0.0.1 that, for each connection, sends the bytes it was
// given, ends its side and reads whatever the client sends until the client
// closes. The client under test sees the fuzz input as the whole of the
// server's answers; no wait is ever longer than the kernel's loopback.
class LoopbackPeer {
 public:
  LoopbackPeer();
  ~LoopbackPeer();
  int port() const { return port_; }
  // The bytes the next connection gets.
  void serve(std::string bytes);
  // Waits until the connection of the last serve() has ended.
  void finish();

 private:
  void run();

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string bytes_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// What a session harness needs, made once per process: a scratch directory,
// the peer and short waits.
struct SessionBench {
  SessionBench();
  // Both servers are the peer; user "fuzz", password "secret", PassPhrase
  // "fuzz", working directories in the scratch directory, a 1 MiB download
  // ceiling.
  MailAccount account() const;

  Scratch scratch;
  LoopbackPeer peer;
};

}  // namespace qb::fuzz
