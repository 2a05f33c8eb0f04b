// Memory of Arrow buffers kept for later batches. A batch's buffers are released by its consumer
// when it is done with them; the next batches take that memory again instead of new memory, whose
// pages the system must map and clear one by one as they are first written.
#pragma once

#include <cstddef>

namespace kivo {

// The most bytes the pool holds; a block given back beyond it is freed.
inline constexpr std::size_t ARROW_BUFFER_POOL_BYTES = 64u << 20;

// A block of `size` to 4 * `size` bytes from the pool, or nullptr when it holds none.
// `*capacity` receives the block's size. The block is memory of `std::malloc`.
void* take_pooled_block(std::size_t size, std::size_t* capacity);

// Gives `block` (of `capacity` bytes, from `std::malloc`) to the pool, or frees it. Both functions
// are safe from any thread.
void give_pooled_block(void* block, std::size_t capacity) noexcept;

}  // namespace kivo
