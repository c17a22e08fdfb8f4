/*
** The C library's locales compiled at test time (see peer_locales.h).
*/
#include "peer_locales.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

/* newlocale keeps its LOCPATH list for good; not a leak of ours. */
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }

namespace glstest {

namespace {

/* A directory name the C library takes as it stands: no "_", "." or "@"
** (which it would read as the parts of a locale name) and no alias of
** locale.alias. */
std::string directory_name(std::string_view source, std::string_view charmap) {
  std::string name = "glspeer-" + std::string(source) + "-" + std::string(charmap);
  for (char &c : name) {
    if (c == '_' || c == '.' || c == '@') c = '-';
  }
  return name;
}

/* localedef -i source -f charmap out: true when it compiled (exit status 1
** means warnings only: POSIX and SHIFT_JIS have some). */
bool compile(std::string_view source, std::string_view charmap, const std::string &out) {
  const std::string cmd = "localedef -i '" + std::string(source) + "' -f '" + std::string(charmap) +
                          "' '" + out + "' >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
  EXPECT_TRUE(ok) << cmd;
  return ok;
}

/* Compiles into dir/name unless a finished compile is there. Under an
** exclusive lock of the name, so that the processes of a run that want one
** locale at once compile it once; a compile goes to name.new and is renamed
** when done, so that dir/name is always whole (one a killed process left
** half-written is redone). */
void compile_shared(std::string_view source, std::string_view charmap, const std::string &dir,
                    const std::string &name) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string target = dir + "/" + name;
  const int lock = open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_GE(lock, 0) << target << ".lock: " << std::strerror(errno);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {}
  }
  if (!std::filesystem::is_directory(target, ec)) {
    const std::string partial = target + ".new";
    std::filesystem::remove_all(partial, ec);
    if (compile(source, charmap, partial) && rename(partial.c_str(), target.c_str()) != 0) {
      ADD_FAILURE() << "rename " << partial << ": " << std::strerror(errno);
    }
  }
  if (lock >= 0) close(lock);
}

}  // namespace

PeerLocales::~PeerLocales() {
  for (const auto &[name, loc] : locales_) {
    if (loc != nullptr) freelocale(loc);
  }
}

locale_t PeerLocales::get(std::string_view source, std::string_view charmap) {
  const std::string name = directory_name(source, charmap);
  if (auto it = locales_.find(name); it != locales_.end()) return it->second;
  const char *shared = std::getenv("DVZ_PEER_LOCALE_CACHE");
  std::string dir;
  if (shared != nullptr && *shared != '\0') {
    dir = shared;
    compile_shared(source, charmap, dir, name);
  } else {
    dir = dir_.path();
    compile(source, charmap, dir_.file(name));
  }
  const char *previous = std::getenv("LOCPATH");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("LOCPATH", dir.c_str(), 1);
  locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (previous != nullptr) {
    setenv("LOCPATH", saved.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  EXPECT_NE(loc, nullptr) << "newlocale " << dir << "/" << name;
  locales_.emplace(name, loc);
  return loc;
}

locale_t peer_locale(std::string_view source, std::string_view charmap) {
  static PeerLocales peers;
  return peers.get(source, charmap);
}

PeerChar peer_decode(locale_t loc, const unsigned char *s, std::size_t n) {
  locale_t previous = uselocale(loc);
  std::mbstate_t state {};
  wchar_t wc = 0;
  const std::size_t rc = mbrtowc(&wc, reinterpret_cast<const char *>(s), n, &state);
  uselocale(previous);
  PeerChar c;
  if (rc == static_cast<std::size_t>(-1)) return c;
  if (rc == static_cast<std::size_t>(-2)) {
    c.length = -2;
    return c;
  }
  c.length = static_cast<int>(rc);
  c.ucs = static_cast<uint32_t>(wc);
  return c;
}

int peer_encode(locale_t loc, uint32_t ucs, unsigned char *out) {
  locale_t previous = uselocale(loc);
  std::mbstate_t state {};
  char bytes[MB_LEN_MAX];
  const std::size_t rc = wcrtomb(bytes, static_cast<wchar_t>(ucs), &state);
  uselocale(previous);
  if (rc == static_cast<std::size_t>(-1) || rc > 8) return -1;
  std::memcpy(out, bytes, rc);
  return static_cast<int>(rc);
}

}  // namespace glstest
