/*
** conversion_reference.h: the table converter as it was before it got
** direct tables, kept as the reference the differential tests and the
** fuzz target compare the library's converter with. Not part of the
** library.
*/
#ifndef DVZ_TESTS_GLSLIB_CONVERSION_REFERENCE_H
#define DVZ_TESTS_GLSLIB_CONVERSION_REFERENCE_H

#include "gl_conv.h"

namespace glsref {

/* The stateless table converter walking the base table for every
** character; the contract of mb_miconv. */
int mb_miconv(gl_cv_desc *cd, const unsigned char **in, int *inleft, unsigned char **out,
              int *outleft, int *lossy);

}  // namespace glsref

#endif
