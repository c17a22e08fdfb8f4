/*
** The global operator new and delete of allocation_route_test's program:
** malloc and free, with a count of the calls of operator new while
** counted_new::counting is set.
**
** A source of its own, compiled outside the unity batch of the glslib
** suites: where GCC sees these definitions in the unit that holds
** GoogleTest's `new TestClass`, it inlines the free of this operator
** delete into every test's factory and cannot pair it with the operator
** new there (-Wmismatched-new-delete, once a test).
*/
#include "counted_new.h"

#include <cstdlib>
#include <new>

namespace counted_new {

std::atomic<bool> counting {false};
std::atomic<long> calls {0};

}  // namespace counted_new

void *operator new(std::size_t size) {
  if (counted_new::counting.load()) ++counted_new::calls;
  void *block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
