#include "kivol/arrow_buffer_pool.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

#include <pthread.h>

namespace kivo {

namespace {

// The blocks are few and large: a batch has a handful of buffers per column.
constexpr std::size_t kMaxBlocks = 256;

struct Block {
  void* data;
  std::size_t capacity;
};

struct Pool {
  std::mutex mutex;
  std::array<Block, kMaxBlocks> blocks;
  std::size_t count = 0;
  std::size_t bytes = 0;
};

// Never destroyed: a consumer may release its last batch while the process exits. A fork waits
// for the pool's lock, so that the child does not start with it held by a thread it lacks.
Pool& pool() {
  static Pool* const instance = [] {
    auto* made = new Pool;
    pthread_atfork([] { pool().mutex.lock(); }, [] { pool().mutex.unlock(); },
                   [] { pool().mutex.unlock(); });
    return made;
  }();
  return *instance;
}

}  // namespace

void* take_pooled_block(std::size_t size, std::size_t* capacity) {
  Pool& p = pool();
  const std::lock_guard lock(p.mutex);
  // The smallest block that is large enough and not much larger.
  std::size_t best = p.count;
  for (std::size_t i = 0; i < p.count; ++i) {
    const std::size_t held = p.blocks[i].capacity;
    if (held >= size && held / 4 <= size && (best == p.count || held < p.blocks[best].capacity)) {
      best = i;
    }
  }
  if (best == p.count) return nullptr;
  const Block block = p.blocks[best];
  p.blocks[best] = p.blocks[--p.count];
  p.bytes -= block.capacity;
  *capacity = block.capacity;
  return block.data;
}

void give_pooled_block(void* block, std::size_t capacity) noexcept {
  if (block == nullptr) return;
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    if (p.count < kMaxBlocks && capacity <= ARROW_BUFFER_POOL_BYTES - p.bytes) {
      p.blocks[p.count++] = Block{block, capacity};
      p.bytes += capacity;
      return;
    }
  }
  std::free(block);
}

}  // namespace kivo
