/*
** fresh_memory.h: a memory table for the runtime that never hands an
** address out twice for blocks of one size, as an allocator that reuses
** nothing would: those come one after another from a region reserved at
** the start, and a page whose blocks were all released gives its memory
** back (madvise) but keeps its addresses; every other size goes to the C
** library. A released block is poisoned for ASan, so a read of it is still
** seen. Installed for the life of the object (one at a time); the region
** is unmapped at the end unless a block of it is still held. Used by the
** tests that make many blocks of the runtime's and must see each at an
** address of its own.
*/
#ifndef DVZ_TESTS_SQLI_FRESH_MEMORY_H
#define DVZ_TESTS_SQLI_FRESH_MEMORY_H

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sqli_seams.h"

namespace sqli_test {

class FreshMemory {
 public:
  /* Room for count blocks of size bytes (at most a page each). */
  FreshMemory(size_t size, size_t count) : previous_(sqli_memory) {
    State &s = state();
    s = State {};
    s.size = size;
    s.stride = 16; /* a power of two: no block crosses a page */
    while (s.stride < size && s.stride < page)
      s.stride *= 2;
    s.bytes = (s.stride * count + page - 1) / page * page;
    void *at = mmap(nullptr, s.bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    s.base = at != MAP_FAILED ? static_cast<char *>(at) : nullptr;
    s.live.assign(s.base != nullptr ? s.bytes / page : 0, 0);
    sqli_memory = &table;
  }
  ~FreshMemory() {
    sqli_memory = previous_;
    State &s = state();
    bool held = false;
    for (uint32_t n : s.live)
      held = held || n != 0;
    if (s.base != nullptr && !held) {
      ASAN_UNPOISON_MEMORY_REGION(s.base, s.bytes);
      munmap(s.base, s.bytes);
    }
    s = State {};
  }
  FreshMemory(const FreshMemory &) = delete;
  FreshMemory &operator=(const FreshMemory &) = delete;

  /* Whether the region was reserved; blocks of the size handed out from it. */
  static bool ready() { return state().base != nullptr; }
  static size_t handed_out() { return state().next; }

 private:
  static constexpr size_t page = 4096;
  struct State {
    char *base = nullptr;
    size_t size = 0, stride = 0, bytes = 0, next = 0;
    std::vector<uint32_t> live; /* blocks held, by page */
  };
  static State &state() {
    static State s;
    return s;
  }
  static bool in_region(const void *block) {
    const State &s = state();
    const char *p = static_cast<const char *>(block);
    return s.base != nullptr && p >= s.base && p < s.base + s.bytes;
  }
  static void *alloc(size_t size) {
    State &s = state();
    if (size != s.size || s.base == nullptr) return sqli_system_memory.alloc(size);
    if ((s.next + 1) * s.stride > s.bytes) return nullptr;
    char *block = s.base + s.next++ * s.stride;
    ++s.live[static_cast<size_t>(block - s.base) / page];
    return block;
  }
  static void release(void *block) {
    if (block == nullptr) return;
    if (!in_region(block)) {
      sqli_system_memory.release(block);
      return;
    }
    State &s = state();
    ASAN_POISON_MEMORY_REGION(block, s.size);
    const size_t at = static_cast<size_t>(static_cast<char *>(block) - s.base) / page;
    /* A page no block will come from again, its last block released. */
    if (--s.live[at] == 0 && (at + 1) * page <= s.next * s.stride)
      madvise(s.base + at * page, page, MADV_DONTNEED);
  }
  static void *grow(void *block, size_t size) {
    if (!in_region(block)) return sqli_system_memory.grow(block, size);
    void *out = alloc(size);
    if (out == nullptr) return nullptr;
    std::memcpy(out, block, state().size < size ? state().size : size);
    release(block);
    return out;
  }
  static constexpr sqli_memory_seam table = {alloc, grow, release};
  const sqli_memory_seam *previous_;
};

}  // namespace sqli_test

#endif
