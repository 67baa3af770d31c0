// Deflate of a large body on several threads, joined into one zlib stream.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb {

class WorkBuffer;

// The input is cut into chunks that worker threads compress side by side.
// Each chunk is a raw deflate run primed with the 32 KiB of input before it
// (so it finds the matches one stream would) and ends in a sync flush, which
// closes its last block on a byte boundary; the last chunk ends the stream.
// Behind one zlib header, with the Adler-32 of the whole input combined from
// the chunks' own, the outputs in order are one zlib stream that any
// inflater reads back. It is about as small as one stream's output, but its
// bytes are not the same.
//
// Memory stays flat with the input: at most 2 chunks per thread are in
// flight (input, dictionary and output, about 300 KiB each), beside one
// deflate state per thread (about 270 KiB).
class ParallelDeflate {
 public:
  static constexpr size_t chunkSize = 128 * 1024;

  // Starts `threads` workers; throws std::system_error (or std::bad_alloc)
  // when they cannot start, with none left running.
  explicit ParallelDeflate(unsigned threads);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Takes `length` bytes of input and writes into `out` the compressed bytes
  // that are ready now, in order (waiting only while every chunk is in
  // flight); with final, everything up to the end of the stream. Returns the
  // number of bytes written; `out` is grown as needed.
  size_t deflate(const std::uint8_t* data, size_t length, bool final, WorkBuffer& out);

  // zlib's message for the first chunk it failed on; empty while none did.
  const std::string& failure() const { return failure_; }

  // The threads worth using on this machine: the processors this process
  // may run on, at most 8 (more would cost memory, not time).
  static unsigned usefulThreads();

 private:
  struct Chunk;

  void stopWorkers();
  void work();
  static void compress(z_stream& stream, Chunk& chunk);
  // An idle chunk, or a new one while fewer than maxChunks_ exist; else none.
  Chunk* freshChunk();
  // Hands the filling chunk to the workers.
  void submit(bool last);
  // Writes the finished chunks at the front of inFlight_ into `out` from
  // `used` on, waiting for the first `waitFor` of them; returns the new end.
  size_t collect(size_t waitFor, WorkBuffer& out, size_t used);

  const size_t maxChunks_;
  std::vector<std::unique_ptr<Chunk>> chunks_;  // every chunk ever made
  std::vector<Chunk*> idle_;                    // free for new input
  Chunk* filling_ = nullptr;                    // taking input
  std::deque<Chunk*> inFlight_;                 // submitted, in input order
  bool headerWritten_ = false;
  uLong adler_ = 1;  // Adler-32 of the chunks collected so far
  std::string failure_;

  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable chunkDone_;
  std::deque<Chunk*> todo_;  // submitted, not yet taken by a worker
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qb
