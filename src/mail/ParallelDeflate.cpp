// Deflate of a large body on several threads, joined into one zlib stream.
#include "mail/ParallelDeflate.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include "mail/WorkBuffer.h"

namespace qb {
namespace {

constexpr size_t window = 32 * 1024;  // what deflate can look back on
constexpr unsigned maxThreads = 8;
// What deflateInit writes for the default level and the 32 KiB window.
constexpr std::uint8_t zlibHeader[2] = {0x78, 0x9C};

const char* zlibMessage(const z_stream& stream, int result) {
  if (stream.msg != nullptr) {
    return stream.msg;
  }
  const char* text = zError(result);
  return text != nullptr && *text != '\0' ? text : "???";
}

// Appends bytes at `used`, keeping what is there and growing by doubling.
void append(WorkBuffer& out, size_t& used, const std::uint8_t* bytes, size_t length) {
  if (used + length > out.capacity()) {
    out.grow(std::max(used + length, 2 * out.capacity()));
  }
  std::memcpy(out.data() + used, bytes, length);
  used += length;
}

}  // namespace

struct ParallelDeflate::Chunk {
  // The dictionary (the input just before the chunk), then the chunk.
  std::unique_ptr<std::uint8_t[]> input{new std::uint8_t[window + chunkSize]};
  size_t dictionary = 0;
  size_t length = 0;
  bool last = false;
  // Written by the worker; read once `done` is seen under the lock.
  WorkBuffer output;
  size_t produced = 0;
  uLong adler = 1;
  std::string error;
  bool done = false;

  void reset() {
    dictionary = length = produced = 0;
    last = done = false;
    error.clear();
  }
};

ParallelDeflate::ParallelDeflate(unsigned threads) : maxChunks_(2 * std::max(threads, 1u) + 1) {
  try {
    filling_ = freshChunk();
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (...) {
    stopWorkers();
    throw;
  }
}

ParallelDeflate::~ParallelDeflate() { stopWorkers(); }

void ParallelDeflate::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workReady_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
  threads_.clear();
}

unsigned ParallelDeflate::usefulThreads() {
  unsigned count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&set));
  }
  if (count == 0) {
    count = std::thread::hardware_concurrency();
  }
  return std::clamp(count, 1u, maxThreads);
}

void ParallelDeflate::work() {
  z_stream stream{};
  const int started = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8,
                                   Z_DEFAULT_STRATEGY);  // raw deflate: no header, no trailer
  const std::string startFailure = started == Z_OK ? "" : zlibMessage(stream, started);
  for (;;) {
    Chunk* chunk = nullptr;
    {
      std::unique_lock lock(mutex_);
      workReady_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      if (stop_) {
        break;
      }
      chunk = todo_.front();
      todo_.pop_front();
    }
    if (started == Z_OK) {
      compress(stream, *chunk);
    } else {
      chunk->error = startFailure;
    }
    {
      std::lock_guard lock(mutex_);
      chunk->done = true;
    }
    chunkDone_.notify_all();
  }
  if (started == Z_OK) {
    deflateEnd(&stream);
  }
}

void ParallelDeflate::compress(z_stream& stream, Chunk& chunk) {
  std::uint8_t* data = chunk.input.get() + chunk.dictionary;
  const auto length = static_cast<uInt>(chunk.length);
  chunk.adler = adler32(1, data, length);
  int result = deflateReset(&stream);
  if (result == Z_OK && chunk.dictionary != 0) {
    result = deflateSetDictionary(&stream, chunk.input.get(), static_cast<uInt>(chunk.dictionary));
  }
  if (result != Z_OK) {
    chunk.error = zlibMessage(stream, result);
    return;
  }
  // The bound covers a finished stream; a sync flush adds an empty stored
  // block of at most 6 bytes.
  chunk.output.reserve(deflateBound(&stream, length) + 16);
  stream.next_in = data;
  stream.avail_in = length;
  const int flush = chunk.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (chunk.produced == chunk.output.capacity()) {
      chunk.output.grow(2 * chunk.output.capacity());
    }
    stream.next_out = chunk.output.data() + chunk.produced;
    stream.avail_out = static_cast<uInt>(chunk.output.capacity() - chunk.produced);
    result = ::deflate(&stream, flush);
    chunk.produced = chunk.output.capacity() - stream.avail_out;
    if (result == Z_STREAM_END) {
      return;
    }
    if (result != Z_OK) {
      chunk.error = zlibMessage(stream, result);
      return;
    }
    if (!chunk.last && stream.avail_out != 0) {
      return;  // the flush is complete
    }
  }
}

ParallelDeflate::Chunk* ParallelDeflate::freshChunk() {
  Chunk* chunk = nullptr;
  if (!idle_.empty()) {
    chunk = idle_.back();
    idle_.pop_back();
  } else if (chunks_.size() < maxChunks_) {
    chunks_.push_back(std::make_unique<Chunk>());
    chunk = chunks_.back().get();
  } else {
    return nullptr;
  }
  chunk->reset();
  return chunk;
}

void ParallelDeflate::submit(bool last) {
  Chunk* chunk = filling_;
  filling_ = nullptr;
  chunk->last = last;
  inFlight_.push_back(chunk);
  {
    std::lock_guard lock(mutex_);
    todo_.push_back(chunk);
  }
  workReady_.notify_one();
}

size_t ParallelDeflate::collect(size_t waitFor, WorkBuffer& out, size_t used) {
  while (!inFlight_.empty()) {
    Chunk* chunk = inFlight_.front();
    {
      std::unique_lock lock(mutex_);
      if (!chunk->done) {
        if (waitFor == 0) {
          break;
        }
        chunkDone_.wait(lock, [chunk] { return chunk->done; });
      }
    }
    waitFor = waitFor == 0 ? 0 : waitFor - 1;
    if (!headerWritten_) {
      append(out, used, zlibHeader, sizeof zlibHeader);
      headerWritten_ = true;
    }
    if (!chunk->error.empty() && failure_.empty()) {
      failure_ = chunk->error;
    }
    append(out, used, chunk->output.data(), chunk->produced);
    adler_ = adler32_combine(adler_, chunk->adler, static_cast<z_off_t>(chunk->length));
    if (chunk->last) {
      const std::uint8_t trailer[4] = {
          static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
          static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
      append(out, used, trailer, sizeof trailer);
    }
    inFlight_.pop_front();
    idle_.push_back(chunk);
  }
  return used;
}

size_t ParallelDeflate::deflate(const std::uint8_t* data, size_t length, bool final,
                                WorkBuffer& out) {
  size_t used = 0;
  if (filling_ == nullptr) {
    return used;  // the stream has ended
  }
  while (length > 0) {
    const size_t n = std::min(length, chunkSize - filling_->length);
    std::memcpy(filling_->input.get() + filling_->dictionary + filling_->length, data, n);
    filling_->length += n;
    data += n;
    length -= n;
    if (filling_->length < chunkSize) {
      break;
    }
    // The next chunk starts with the last window of this one as its
    // dictionary; when every chunk is in flight, the oldest is waited for.
    Chunk* next = freshChunk();
    if (next == nullptr) {
      used = collect(1, out, used);
      next = freshChunk();
    }
    const size_t total = filling_->dictionary + filling_->length;
    next->dictionary = std::min(window, total);
    std::memcpy(next->input.get(), filling_->input.get() + total - next->dictionary,
                next->dictionary);
    submit(false);
    filling_ = next;
  }
  if (final) {
    submit(true);
    return collect(inFlight_.size(), out, used);
  }
  return collect(0, out, used);
}

}  // namespace qb
