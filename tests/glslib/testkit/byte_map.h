/*
** The testkit's tables keyed by character bytes (a multi-level table's
** keys, a locale section's rows, a conversion's entries): std::map in byte
** order, the order std::vector's operator< gives, written out. GCC 12 sees
** an impossible length in the memcmp of that operator wherever a map's
** lookup is inlined (-Wstringop-overread); std::lexicographical_compare
** gives it nothing to misread.
*/
#ifndef DVZ_TESTS_GLSLIB_BYTE_MAP_H
#define DVZ_TESTS_GLSLIB_BYTE_MAP_H

#include <algorithm>
#include <map>
#include <vector>

namespace glstest {

/* Byte strings in byte order; a prefix before the longer string. */
struct ByteOrder {
  bool operator()(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

template <typename Value>
using ByteMap = std::map<std::vector<unsigned char>, Value, ByteOrder>;

}  // namespace glstest

#endif
