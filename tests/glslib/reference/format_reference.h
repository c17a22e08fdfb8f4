/*
** format_reference.h: the format engine's pieces as they were before the
** single-byte path lost its allocations and copies, kept as the reference
** the differential fuzz target compares the library with. Each has the
** contract of the library function it is named after. Not part of the
** library.
*/
#ifndef DVZ_TESTS_GLSLIB_FORMAT_REFERENCE_H
#define DVZ_TESTS_GLSLIB_FORMAT_REFERENCE_H

#include <cstdarg>
#include <cstdint>

#include "gl_locale.h"
#include "gl_time.h"

namespace glsref {

/* _gl_scan_format_modifiers, _gl_format_decimal, _gl_get_mbstring. */
int scan_format_modifiers(gl_locale *loc, const gl_wchar **cursor, int *justification,
                          gl_wchar *fill, int *width, int *precision, uint32_t *flags,
                          int *position, va_list *args);
int format_decimal(gl_locale *loc, uint32_t magnitude, int negative, int base, int *count, int size,
                   gl_wchar **out, int width, int precision, uint32_t flags);
int get_mbstring(gl_locale *loc, unsigned char *out, int size, const gl_wchar *wcs);
/* The monetary rounding text (glslib::round_dval). */
bool round_dval(double magnitude, int r, char *whole, char *fraction);

/* gl_wcsfnum with eight pointer and eight double arguments, gl_wcsfmon
** with eight doubles, gl_wcsftime: the former wide formatters. */
int wcsfnum8(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format, void *const *pointers,
             const double *doubles);
int wcsfmon8(gl_locale *loc, gl_wchar *out, int size, const gl_wchar *format,
             const double *doubles);
int wcsftime(gl_locale *loc, gl_wchar *buffer, int size, const gl_wchar *format, gl_time_rec *time);

/* gl_mbsfnum, gl_mbsfmon and gl_mbsftime on the same terms: the former
** multibyte routes around those wide formatters. */
int mbsfnum(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            void *const *pointers, const double *doubles);
int mbsfmon(gl_locale *loc, unsigned char *out, int size, const unsigned char *format,
            const double *doubles);
int mbsftime(gl_locale *loc, unsigned char *buffer, int size, const unsigned char *format,
             gl_time_rec *time);

}  // namespace glsref

#endif
