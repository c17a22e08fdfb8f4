/*
** reusing_memory.h: a memory table for the runtime that hands a freed
** block out again, as an allocator that reuses addresses at once does:
** each block the runtime releases is kept, by its size, and the next
** allocation of that size takes the one released last, zeroed. A freed
** block is poisoned for ASan while it is kept, so a read of it is still
** seen. Installed for the life of the object (one at a time), which then
** frees what it kept; blocks it handed out and the runtime still holds
** are freed later by the C library, as any other. Used by the tests and
** fuzz targets that force address reuse rather than hope for it.
*/
#ifndef DVZ_TESTS_SQLI_REUSING_MEMORY_H
#define DVZ_TESTS_SQLI_REUSING_MEMORY_H

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "sqli_seams.h"

namespace sqli_test {

class ReusingMemory {
 public:
  ReusingMemory() : previous_(sqli_memory) {
    state() = State {};
    sqli_memory = &table;
  }
  ~ReusingMemory() {
    sqli_memory = previous_;
    for (auto &[size, blocks] : state().kept)
      for (void *block : blocks) {
        ASAN_UNPOISON_MEMORY_REGION(block, size);
        sqli_system_memory.release(block);
      }
    state() = State {};
  }
  ReusingMemory(const ReusingMemory &) = delete;
  ReusingMemory &operator=(const ReusingMemory &) = delete;

  /* Allocations answered with a block released before. */
  static size_t reused() { return state().reused; }

 private:
  struct State {
    std::unordered_map<void *, size_t> sizes; /* blocks handed out, by size */
    std::map<size_t, std::vector<void *>> kept; /* blocks released, last at the back */
    size_t reused = 0;
  };
  static State &state() {
    static State s;
    return s;
  }
  static void *alloc(size_t size) {
    State &s = state();
    void *block = nullptr;
    if (auto it = s.kept.find(size); it != s.kept.end() && !it->second.empty()) {
      block = it->second.back();
      it->second.pop_back();
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      std::memset(block, 0, size);
      ++s.reused;
    } else {
      block = sqli_system_memory.alloc(size);
      if (block == nullptr) return nullptr;
    }
    s.sizes[block] = size;
    return block;
  }
  static void release(void *block) {
    if (block == nullptr) return;
    State &s = state();
    const auto it = s.sizes.find(block);
    if (it == s.sizes.end()) {
      sqli_system_memory.release(block); /* allocated before this table */
      return;
    }
    const size_t size = it->second;
    s.sizes.erase(it);
    s.kept[size].push_back(block);
    ASAN_POISON_MEMORY_REGION(block, size);
  }
  static void *grow(void *block, size_t size) {
    if (block == nullptr) return alloc(size);
    const auto it = state().sizes.find(block);
    if (it == state().sizes.end()) return sqli_system_memory.grow(block, size);
    void *out = alloc(size);
    if (out == nullptr) return nullptr;
    std::memcpy(out, block, it->second < size ? it->second : size);
    release(block);
    return out;
  }
  static constexpr sqli_memory_seam table = {alloc, grow, release};
  const sqli_memory_seam *previous_;
};

}  // namespace sqli_test

#endif
