/*
** Fuzz target: the row copy into host variables (`_iqupdtargs`) on a
** random description and random row bytes, for each host-type family
** (character, integer, floating, DECIMAL, opaque, collection, BYTE/TEXT).
**
** The input's layout is updtargs_case.h's (the converters are the build's
** generated ones). The row lies in a heap block of exactly its length and
** every host buffer is exactly what its host type promises the runtime,
** so a read or write past either is a sanitizer report. The cursor's row
** size is the row's length: the runtime must place every field inside it
** or give the protocol error. Each row goes through the general copy and
** through the copy a cursor plans for its common rows, twice each: both
** must leave the same status and host bytes.
*/
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_environment.h"
#include "gl_conv.h"
#include "os_glsenv.h"
#include "updtargs_case.h"

namespace {

[[noreturn]] void fail(const char *what, long value) {
  std::fprintf(stderr, "fuzz_updtargs: %s (%ld)\n", what, value);
  std::abort();
}

/* The converters and the scratch directory, made once. */
updtargs_case::Setting setting;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz_environment::init_locale("fuzz_updtargs", nullptr, true);
  const char *tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/updtargs-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) fail("scratch directory", errno);
  setting.scratch_dir = dir;
  if (gl_cv_load(&setting.converters[1], "en_US.utf8", "en_US.8859-1", nullptr, nullptr) != 1 ||
      gl_cv_load(&setting.converters[2], "en_US.8859-1", "en_US.utf8", nullptr, nullptr) != 1)
    fail("converters", 0);
  gls_env *env = CheckGlsEnv();
  if (env == nullptr || env->state == nullptr) fail("locale environment", 0);
  return 0;
}

/* The row copied twice into the same hosts through the general copy, and
** as many times into hosts of their own through the planned one (the
** second copy reusing the plan the first made): each pair must leave the
** same status and host bytes. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  updtargs_case::Case general;
  updtargs_case::Case planned;
  if (!general.make(data, size, setting) || !planned.make(data, size, setting)) return 0;
  for (int round = 0; round < 2; ++round) {
    const int code = general.run(false);
    if (code > 0) fail("positive code", code);
    const std::string expected = general.outcome();
    if (planned.run(true) != code || planned.outcome() != expected)
      fail("the planned copy differs from the general one, round", round);
  }
  return 0;
}
