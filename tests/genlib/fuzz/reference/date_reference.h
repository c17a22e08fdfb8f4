/*
** date_reference.h: the DATE writer dtofmtasc as it stood before the
** direct writer of numeric formats: every format through the locale
** library's formatter (gl_mbsftime), which widens the format and narrows
** the text back. The differential fuzz target holds dtofmtasc to it.
*/
#ifndef DVZ_FUZZ_DATE_REFERENCE_H
#define DVZ_FUZZ_DATE_REFERENCE_H

#include <cstdint>

#include "date_internal.h"
#include "gen_date.h"
#include "gen_datetime.h"
#include "gl_locale.h"
#include "gl_time.h"

namespace date_reference {

inline int dtofmtasc(int32_t date, const char *format, char *buffer, int size) {
  if (date == DATE_NULL) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  int16_t mdy[3];
  int status = rjulmdy(date, mdy);
  if (status != 0) return status;
  gl_locale *loc = dvz_genlib::date_locale();
  if (loc == nullptr || format == nullptr || buffer == nullptr) return gls_err_date_argument;
  int16_t jan1[3] = {1, 1, mdy[2]};
  int32_t first = 0;
  rmdyjul(jan1, &first);
  gl_time_rec rec {};
  rec.tm_mday = mdy[1];
  rec.tm_mon = mdy[0] - 1;
  rec.tm_year = mdy[2] - 1900;
  rec.tm_wday = rdayofweek(date);
  rec.tm_yday = date - first;
  *_gl_ext_errno(loc) = 0;
  int written = gl_mbsftime(loc, reinterpret_cast<unsigned char *>(buffer), size,
                            reinterpret_cast<const unsigned char *>(format), &rec);
  int error = *_gl_ext_errno(loc);
  if (written < 0 || (written == 0 && error != 0)) return dvz_genlib::date_locale_error(error);
  return 0;
}

}  // namespace date_reference

#endif
