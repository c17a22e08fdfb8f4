/*
** heap_held.h: the bytes the heap holds for the program, to see that a
** loop of the runtime's calls stays flat: the sanitizer's count of live
** blocks when the build has one (freed blocks waiting in its quarantine
** are not counted, as process memory would count them), else the C
** library's.
*/
#ifndef DVZ_TESTS_SQLI_HEAP_HELD_H
#define DVZ_TESTS_SQLI_HEAP_HELD_H

#include <malloc.h>

#include <cstddef>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace sqli_test {

inline size_t heap_held() {
  if (__sanitizer_get_current_allocated_bytes != nullptr)
    return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

}  // namespace sqli_test

#endif
