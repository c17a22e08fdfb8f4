/*
** The process environment of a runtime fuzz target that writes files: a
** fresh DOVARIZADIR of its own whose gls/ links to the project's copy of
** the locale data (so that the runtime's locale check passes), with an
** empty message directory, and none of the variables that name a server
** or a language; set once in LLVMFuzzerInitialize, removed at exit. A
** target that writes no files reads the project's copy directly
** (init_locale). Also the checks every reply target makes of the status
** a run leaves.
*/
#ifndef DVZ_SQLI_FUZZ_ENVIRONMENT_H
#define DVZ_SQLI_FUZZ_ENVIRONMENT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "asf_call.h"
#include "fake_asf.h"
#include "os_glsenv.h"
#include "sqli_context.h"
#include "sqli_seams.h"
#include "sqli_status.h"
#include "sqli_wire.h"
#include "test_connection.h"

namespace fuzz_environment {

/* The message directory of the fresh tree, set by init. */
inline std::string &message_dir() {
  static std::string dir;
  return dir;
}

/* The one file every name of a server's file request or a file host leads
** to (jail_files below), in the fresh tree. */
inline std::string &jail_file() {
  static std::string file;
  return file;
}

inline void init() {
  const char *tmp = std::getenv("TMPDIR");
  std::string dir =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/sqli-fuzz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("fuzz: mkdtemp");
    std::abort();
  }
  message_dir() = dir + "/msg/en_us/0333";
  jail_file() = dir + "/jail";
  /* The tree goes when the process ends normally. */
  static std::string tree;
  tree = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(tree, ignored);
  });
  if (symlink(FUZZ_DOVARIZADIR "/gls", (dir + "/gls").c_str()) != 0 ||
      mkdir((dir + "/msg").c_str(), 0700) != 0 || mkdir((dir + "/msg/en_us").c_str(), 0700) != 0 ||
      mkdir(message_dir().c_str(), 0700) != 0) {
    std::perror("fuzz: DOVARIZADIR");
    std::abort();
  }
  setenv("DOVARIZADIR", dir.c_str(), 1);
  setenv("GLSLOG", "off", 1);
  setenv("GLSDEBUG", "off", 1);
  for (const char *name : {"DOVARIZASERVER", "DOVARIZASQLHOSTS", "CLIENT_LOCALE", "DB_LOCALE",
                           "DBLANG", "LANG", "LC_ALL", "DBNLS", "DBAPICODE"})
    unsetenv(name);
}

/* The runtime's file calls for fuzz input: a server's file request (reply
** 98) reaches the file seam from any reply loop, and no input may name a
** real path. The jail file stops growing at 64 KiB, so that a read of the
** rest of it stays small. */
inline int jail_open(const char *, int flags, mode_t mode) {
  return open(jail_file().c_str(),
              flags & (O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | O_EXCL | O_CLOEXEC),
              (mode & 0777) | 0600);
}
inline int jail_open_client(const char *name, int flags) { return jail_open(name, flags, 0600); }
inline int jail_create_client(const char *name, mode_t mode) {
  return jail_open(name, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
inline int jail_close(int fd) { return close(fd); }
inline ssize_t jail_read(int fd, void *buffer, size_t count) { return read(fd, buffer, count); }
inline ssize_t jail_write(int fd, const void *buffer, size_t count) {
  constexpr off_t cap = 64 * 1024;
  struct stat st {};
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if ((fstat(fd, &st) == 0 && st.st_size >= cap) || at < 0 ||
      count > static_cast<size_t>(cap - std::min(at, cap))) {
    errno = EFBIG;
    return -1;
  }
  return write(fd, buffer, count);
}
inline off_t jail_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
inline int jail_fstat(int fd, struct stat *st) { return fstat(fd, st); }
inline const sqli_file_seam jail_files = {jail_open,  jail_open_client, jail_create_client,
                                          jail_close, jail_read,        jail_write,
                                          jail_lseek, jail_fstat};

/* init, then the runtime's context under the single-byte client locale,
** its file calls in the jail; target names the fuzz target in the message
** of a failure. */
inline void init_runtime(const char *target) {
  init();
  sqli_files = &jail_files;
  setenv("CLIENT_LOCALE", "en_us.8859-1", 1);
  if (CheckGlobInit() == nullptr) {
    std::fprintf(stderr, "%s: runtime context\n", target);
    std::abort();
  }
}

/* For a target that writes no files: the project's locale data, none of
** the variables that name a language, a code set or the delimited
** identifiers, CLIENT_LOCALE client_locale (null: the default locale);
** then the locale check, or with context the runtime's context (which
** makes it). Aborts, naming target, when that fails. */
inline void init_locale(const char *target, const char *client_locale, bool context) {
  setenv("DOVARIZADIR", FUZZ_DOVARIZADIR, 1);
  setenv("GLSLOG", "off", 1);
  setenv("GLSDEBUG", "off", 1);
  for (const char *name :
       {"DB_LOCALE", "DBLANG", "DBNLS", "DBAPICODE", "DELIMIDENT", "CLIENT_LOCALE"})
    unsetenv(name);
  if (client_locale != nullptr) setenv("CLIENT_LOCALE", client_locale, 1);
  const int status = context ? (CheckGlobInit() == nullptr ? -1 : 0) : chkglsinit();
  if (status != 0) {
    std::fprintf(stderr, "%s: %s (%d)\n", target, context ? "runtime context" : "locale check",
                 status);
    std::abort();
  }
}

/* What is wrong with the status a reply run left (the message text
** terminated, SQLSTATE five characters, no request left in progress, a
** dropped connection with an error and aborted once), or null. */
inline const char *status_fault(const sqli_tcb *tcb, const sqli_test::FakeAsf &fake) {
  if (strnlen(sqlca.sqlerrm, sizeof sqlca.sqlerrm) > 71) return "sqlerrm not terminated";
  if (std::strlen(SQLSTATE) != 5) return "SQLSTATE not 5 characters";
  if (tcb->request_active != 0) return "request flag left set";
  if (tcb->curconn == nullptr && sqlca.sqlcode >= 0) return "dropped without an error";
  if (tcb->curconn == nullptr && fake.calls(asf_svc_abort) != 1) return "not aborted";
  return nullptr;
}

/* A connection with capabilities caps over a fresh fake, the context's
** current one while the object lives, answered by reply in received
** buffers of cut bytes; running out of reply is a receive failure. */
struct ScriptedConnection {
  sqli_test::FakeAsf fake;
  sqli_test::TestConnection t;
  sqli_tcb *tcb;
  ScriptedConnection(sqli_tcb *context, int32_t caps, const sqli_test::Bytes &reply, int cut)
      : t(caps), tcb(context) {
    t.pipe.request_active = &tcb->request_active;
    if (initpipevbles(&t.pipe) != 0) {
      std::fprintf(stderr, "fuzz: initpipevbles\n");
      std::abort();
    }
    tcb->curconn = &t.conn;
    fake.script_reply(reply, {cut});
    fake.fail_after(reply.size(), -25580, 0, "end of the scripted reply");
  }
  ~ScriptedConnection() { tcb->curconn = nullptr; }
  ScriptedConnection(const ScriptedConnection &) = delete;
  ScriptedConnection &operator=(const ScriptedConnection &) = delete;
};

}  // namespace fuzz_environment

#endif
