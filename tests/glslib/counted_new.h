/*
** The replaced global operator new of the glslib suites' executable
** (counted_new.cpp), and the counter allocation_route_test reads: while
** `counting` is set, every call of operator new adds one to `calls`. Only
** allocation_route_test's counted window writes `counting` and resets
** `calls`.
*/
#ifndef DVZ_TESTS_GLSLIB_COUNTED_NEW_H
#define DVZ_TESTS_GLSLIB_COUNTED_NEW_H

#include <atomic>

namespace counted_new {

extern std::atomic<bool> counting;
extern std::atomic<long> calls;

}  // namespace counted_new

#endif
