/*
** host_vars.h: host variables and descriptors as a program hands them to
** the runtime, for the tests that drive its entry points: one host
** variable of a type and length over the program's data, and a
** descriptor over such entries, current or of the version-7 layout.
*/
#ifndef DVZ_TESTS_SQLI_HOST_VARS_H
#define DVZ_TESTS_SQLI_HOST_VARS_H

#include <cstdint>

#include "sqli_compat7.h"
#include "sqli_descriptors.h"

namespace sqli_test {

/* One host variable of type and length over data. */
inline sqlvar_struct host(int type, int len, void *data) {
  sqlvar_struct v {};
  v.sqltype = static_cast<int16_t>(type);
  v.sqllen = len;
  v.sqldata = static_cast<char *>(data);
  return v;
}

/* A descriptor over count entries. */
inline sqlda over(int count, sqlvar_struct *entries) {
  sqlda da {};
  da.sqld = static_cast<int16_t>(count);
  da.sqlvar = entries;
  return da;
}

/* A version-7 descriptor of n entries at vars, as a program builds one. */
inline sqlda7 descriptor7(int16_t n, sqlvar7 *vars) {
  sqlda7 da {};
  da.sqld = n;
  da.sqlvar = vars;
  return da;
}

}  // namespace sqli_test

#endif
