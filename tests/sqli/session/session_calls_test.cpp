/*
** The session calls against the SQLI server double over real loopback
** TCP, through the association services: server information and the
** owner name as each profile answers them, the version text and word the
** handshake settled, the interrupt of sqlbreak (and its failure inside a
** signal handler, which must not allocate), and a session started by
** sqlstart and ended by sqldetach and sqlexit. Each test leaves no
** connection behind.
*/
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>

#include "asf_call.h"
#include "double_server.h"
#include "os_context.h"
#include "runtime_fixture.h"
#include "runtime_session.h"
#include "sqli_conn.h"
#include "sqli_connect.h"
#include "sqli_context.h"
#include "sqli_diag_internal.h"
#include "sqli_seams.h"
#include "sqli_session.h"
#include "sqli_status.h"

namespace {

using sqli_test::DoubleServer;

class SessionCalls : public sqli_test::RuntimeSessionTest {
 protected:
  /* CONNECT TO hatest, which must succeed. */
  void connect(const DoubleServer &d) {
    RuntimeSessionTest::connect(d);
    ASSERT_EQ(sqlca.sqlcode, 0) << sqlca.sqlerrm;
  }
};

TEST_F(SessionCalls, TheMinimalProfileAnswersInformationButHasOneOwner) {
  const std::string text(100, 'v');
  DoubleServer d({"--profile", "minimal"}, R"({"info": {"version": 910, "text": ")" + text +
                                               R"(", "flags1": [16, 3], "flags2": [256]}})");
  connect(d);
  EXPECT_STREQ(sqli_server_version(), "8.00");
  EXPECT_EQ(dvz_isuvs(), 0);

  sqli_srvinfo info;
  ASSERT_EQ(dvz_srvinfo(&info), 0) << sqlca.sqlcode;
  EXPECT_EQ(info.version, 910);
  EXPECT_EQ(info.flags1, 0x13);
  EXPECT_EQ(info.flags2, 0x100);
  EXPECT_EQ(std::string(info.text), text.substr(0, 83));
  ASSERT_FALSE(d.messages(81).empty());
  EXPECT_EQ(d.messages(81).back().get("raw"), "0051000100000000");

  char owner[129];
  EXPECT_EQ(dvz_getserowner(owner), 0);
  EXPECT_STREQ(owner, "dovariza");
  EXPECT_TRUE(d.messages(109).empty());
  /* The connection still works after the exchanges. */
  ASSERT_EQ(dvz_srvinfo(&info), 0);
}

TEST_F(SessionCalls, TheModernProfileNamesItsOwner) {
  std::string name(200, 'o');
  for (size_t i = 0; i < name.size(); ++i)
    name[i] = static_cast<char>('a' + i % 26);
  DoubleServer d({"--profile", "modern"}, R"({"owner": ")" + name + R"("})");
  connect(d);
  EXPECT_STREQ(sqli_server_version(), "9.0310");
  EXPECT_EQ(dvz_isuvs(), 9);
  EXPECT_TRUE(d.messages(53).empty());
  char owner[129];
  EXPECT_EQ(dvz_getserowner(owner), 0) << sqlca.sqlerrm;
  EXPECT_EQ(std::string(owner), name.substr(0, 128));
  ASSERT_EQ(d.messages(109).size(), 1u);
  EXPECT_EQ(d.messages(109).at(0).get("raw"), "006d");
  EXPECT_EQ(sqldone(), 0);
}

TEST_F(SessionCalls, SqlbreakInterruptsTheCurrentAssociation) {
  EXPECT_EQ(sqlbreak(), 1);
  DoubleServer d({"--profile", "minimal"});
  connect(d);
  EXPECT_EQ(sqlbreak(), 0);
  ASSERT_TRUE(d.wait_for_what("urgent"));
  EXPECT_EQ(d.entries("urgent").at(0).get("byte"), "B");
}

/* Every allocation of the process while counting is on, through the
** sanitizer's allocation hooks (the test build runs under ASan). */
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));
std::atomic<bool> counting {false};
std::atomic<int> allocations {0};
void count_malloc(const volatile void *, size_t) {
  if (counting) ++allocations;
}
void ignore_free(const volatile void *) {}

/* The association services with the interrupt failing. */
int refuse_resync(asfsvcctl *ctl, asfsvcreq *req) {
  if (static_cast<int>(req->word[0]) != asf_svc_resync) return sqli_system_asf.call(ctl, req);
  ctl->asfcode = -25580;
  ctl->oserr = 104;
  std::strcpy(ctl->errstr, "reset");
  return -1;
}
const sqli_asf_seam resync_fails = {refuse_resync, sqli_system_asf.free_nsreg,
                                    sqli_system_asf.sig_switch};

int32_t break_result = 0;
void break_in_handler(int) {
  counting = true;
  break_result = sqlbreak();
  counting = false;
}

/* sqlbreak from a real signal handler, the interrupt failing: the failure
** is recorded without a single allocation (no SQLSTATE map loaded there).
** With a break callback the map was loaded when it was installed and the
** state is set at once; without, the state follows at the next call. */
TEST_F(SessionCalls, AFailedInterruptInASignalHandlerAllocatesNothing) {
  if (__sanitizer_install_malloc_and_free_hooks != nullptr)
    __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
  sqli_test::copy_build_file(txtblname);
  DoubleServer d({"--profile", "minimal"});
  connect(d);
  struct sigaction action = {};
  struct sigaction saved = {};
  action.sa_handler = break_in_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  const sqli_asf_seam *system = sqli_asf;
  for (bool callback : {false, true}) {
    SCOPED_TRACE(callback ? "with a break callback" : "without a callback");
    freextbl();
    if (callback) {
      ASSERT_EQ(sqlbreakcallback(100, [](int) {}), 0);
    }
    sqli_asf = &resync_fails;
    allocations = 0;
    ASSERT_EQ(raise(SIGUSR1), 0);
    sqli_asf = system;
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(break_result, -25580);
    EXPECT_EQ(sqlca.sqlcode, -25580);
    EXPECT_EQ(sqlca.sqlerrd[1], 104);
    EXPECT_STREQ(sqlca.sqlerrm, "reset");
    const std::string in_handler = SQLSTATE;
    EXPECT_EQ(tcb->sqlstate_deferred, callback ? 0 : 1);
    /* The state the same status gets outside a handler. */
    CheckGlobInit();
    EXPECT_EQ(tcb->sqlstate_deferred, 0);
    const std::string later = SQLSTATE;
    _sqsetsqlstate(tcb);
    EXPECT_EQ(later, std::string(SQLSTATE));
    if (callback) {
      EXPECT_EQ(in_handler, later);
      ASSERT_EQ(sqlbreakcallback(-1, nullptr), 0);
    }
  }
  ASSERT_EQ(sigaction(SIGUSR1, &saved, nullptr), 0);
  if (__sanitizer_install_malloc_and_free_hooks != nullptr)
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
}

TEST_F(SessionCalls, AStartedSessionEndsWithDetachOrExit) {
  DoubleServer d({"--profile", "modern"});
  EXPECT_EQ(sqlstart(), 0) << sqlca.sqlerrm;
  ASSERT_NE(tcb->curconn, nullptr);
  EXPECT_EQ(get_forkflag(), 1);
  ASSERT_FALSE(d.entries("connect").empty());
  EXPECT_EQ(d.entries("connect").back().get("kind"), "6");
  EXPECT_EQ(sqldetach(), 0);
  EXPECT_EQ(tcb->curconn, nullptr);
  EXPECT_EQ(get_forkflag(), 0);

  connect(d);
  EXPECT_EQ(get_forkflag(), 1);
  EXPECT_EQ(sqlexit(), 0);
  EXPECT_EQ(tcb->curconn, nullptr);
  EXPECT_EQ(get_forkflag(), 0);
}

}  // namespace
