// The tree form of SHA-256: leaves hashed on worker threads, the root over their digests.
#include "core/TreeSha256.h"

#include <algorithm>
#include <cstring>

namespace qb {
namespace {

constexpr std::string_view rootPrefix = "Quillbox content tree 1\n";

Sha256Digest leafDigest(const std::vector<std::uint8_t>& bytes) {
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.finish();
}

}  // namespace

TreeSha256::TreeSha256(unsigned threads)
    : threads_(threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 1U, 4U)) {}

TreeSha256::~TreeSha256() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TreeSha256::update(const void* bytes, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  length_ += count;
  while (count > 0) {
    if (filling_.bytes.capacity() < treeLeafBytes) filling_.bytes.reserve(treeLeafBytes);
    const std::size_t room = treeLeafBytes - filling_.bytes.size();
    const std::size_t take = std::min(room, count);
    filling_.bytes.insert(filling_.bytes.end(), at, at + take);
    at += take;
    count -= take;
    if (filling_.bytes.size() == treeLeafBytes) submit();
  }
}

void TreeSha256::submit() {
  filling_.index = leaves_++;
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) {
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { run(); });
  }
  // Flat memory: the feeder waits while a leaf per thread is queued.
  changed_.wait(lock, [&] { return queue_.size() < threads_; });
  queue_.push_back(std::move(filling_));
  filling_ = Leaf();
  if (!spare_.empty()) {
    filling_.bytes = std::move(spare_.back());
    spare_.pop_back();
    filling_.bytes.clear();
  }
  lock.unlock();
  changed_.notify_all();
}

void TreeSha256::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Leaf leaf = std::move(queue_.back());
    queue_.pop_back();
    lock.unlock();
    changed_.notify_all();  // room in the queue
    const Sha256Digest digest = leafDigest(leaf.bytes);
    lock.lock();
    if (digests_.size() <= leaf.index) digests_.resize(leaf.index + 1);
    digests_[leaf.index] = digest;
    ++hashed_;
    spare_.push_back(std::move(leaf.bytes));
    changed_.notify_all();
  }
}

std::string TreeSha256::hexDigest() {
  Sha256Digest last{};
  const bool partial = !filling_.bytes.empty();
  if (partial) last = leafDigest(filling_.bytes);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return hashed_ == leaves_; });
  Sha256 root;
  root.update(rootPrefix);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(length_ >> (56 - 8 * i));
  root.update(length, sizeof length);
  for (std::size_t i = 0; i < leaves_; ++i) root.update(digests_[i].data(), digests_[i].size());
  if (partial) root.update(last.data(), last.size());
  return root.hexDigest();
}

}  // namespace qb
