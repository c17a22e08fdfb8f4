/*
** seed_describe.h: the valid describe reply the reply targets read first
** to give a record a description: a 10-byte row of an INTEGER "id" and a
** CHAR(6) "nm" that may not be NULL, statement type 2 and id 5, in the
** narrow form or the wide one of capability 0x4.
*/
#ifndef DVZ_SQLI_FUZZ_SEED_DESCRIBE_H
#define DVZ_SQLI_FUZZ_SEED_DESCRIBE_H

#include "wire_codec.h"

namespace fuzz_seed {

inline sqli_test::Bytes describe(bool wide) {
  if (!wide)
    return sqli_test::parse_script(
        "i16(8) i16(2) i16(5) i32(7) i16(10) i16(2) u16(6) u16(0) i16(0) i16(2) i16(4)"
        " u16(3) i16(4) i16(0x100) i16(6) \"id\" 00 \"nm\" 00 i16(12)");
  return sqli_test::parse_script(
      "i16(8) i16(2) i16(5) i32(7) i16(10) i16(2) u16(6)"
      " u16(0) i32(0) i16(2) i32(0) i16(0) i16(0) i16(0) i16(0) i32(0) i32(4)"
      " u16(3) i32(4) i16(0x100) i32(0) i16(1) \"o\" 00 i16(0) i16(1) i16(2) i32(0) i32(6)"
      " \"id\" 00 \"nm\" 00 i16(12)");
}

}  // namespace fuzz_seed

#endif
