/*
** The process environment of the value library's fuzz targets: the
** DOVARIZADIR tree the fuzz build prepares (FUZZ_DOVARIZADIR), the
** default client locale (en_us.8859-1) with the subsystem's variables
** unset, and the locale initialised once, in LLVMFuzzerInitialize, so that
** every input runs against loaded conventions. A failed initialisation
** stops the run: no input could then reach the code under test. Also the
** copy of an input in a heap block of its exact size, so that a read past
** the input is a sanitizer report; and the turn of client locales of the
** targets that run in several.
*/
#ifndef DVZ_FUZZ_ENVIRONMENT_H
#define DVZ_FUZZ_ENVIRONMENT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "os_context.h"
#include "os_glsenv.h"
#include "os_glsenvs.h"

namespace fuzz_environment {

inline void init() {
  setenv("DOVARIZADIR", FUZZ_DOVARIZADIR, 1);
  setenv("TZ", "UTC", 1);
  setenv("GLSLOG", "off", 1);
  setenv("GLSDEBUG", "off", 1);
  for (const char *name :
       {"CLIENT_LOCALE", "DB_LOCALE", "DBMONEY", "DBLANG", "DBNLS", "DVZ_USE_PREC_16"})
    unsetenv(name);
  int status = chkglsinit();
  if (status != 0) {
    std::fprintf(stderr, "fuzz: locale initialisation failed (%d) with DOVARIZADIR=%s\n", status,
                 FUZZ_DOVARIZADIR);
    std::abort();
  }
}

/* The input's bytes in a block of exactly size bytes, or with terminated
** size + 1 bytes ending in a NUL. */
inline std::unique_ptr<char[]> exact_copy(const uint8_t *data, size_t size,
                                          bool terminated = false) {
  std::unique_ptr<char[]> text(new char[terminated ? size + 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  if (terminated) text[size] = '\0';
  return text;
}

/* Loading a client locale costs far more than an input (seconds for the
** UTF-8 one under the sanitizers): a target that runs in several locales
** makes one environment per locale in LLVMFuzzerInitialize
** (prepare_locales) and takes them in turn, the next every `rotation`
** inputs (rotate_locale, once per input; it returns the index of the
** locale in force), unless FUZZ_LOCALE holds the index of one (to replay
** an input in the locale its report names). */
inline std::vector<gls_env *> &locale_environments() {
  static std::vector<gls_env *> environments;
  return environments;
}

inline void prepare_locales(const char *const *locales, int count) {
  for (int n = 0; n < count; ++n) {
    setenv("CLIENT_LOCALE", locales[n], 1);
    gls_env *env = nullptr;
    int status = dvz_connect_glsenv(&env);
    if (status != 0 || env == nullptr) {
      std::fprintf(stderr, "fuzz: %s does not initialise (%d)\n", locales[n], status);
      std::abort();
    }
    locale_environments().push_back(env);
  }
}

inline int rotate_locale(long rotation = 20000) {
  static long inputs = 0;
  static int current = -1;
  static const char *fixed = std::getenv("FUZZ_LOCALE");
  const int count = static_cast<int>(locale_environments().size());
  int n =
      fixed != nullptr ? std::atoi(fixed) % count : static_cast<int>(inputs++ / rotation % count);
  if (n == current) return n;
  SetGlsEnv(locale_environments()[static_cast<size_t>(n)]);
  rldctype();
  current = n;
  return n;
}

}  // namespace fuzz_environment

#endif
