/*
** Production binding of the dorvexd client seam (monitor_seams.h):
** libtirpc's client calls with the XDR filters rpcgen makes of dorvexd.x.
** The monitor reaches dorvexd only through `dorvexd_seam`; tests bind
** doubles there. (rpcgen's own client stubs stay in the build for the
** tests of the double.)
**
** A call is given up as soon as a termination signal is recorded, so a
** dorvexd that does not answer cannot hold the monitor's end for the
** call's whole time-out; only the deregistration keeps its own limit.
** libtirpc blocks every signal while it waits inside a call, so the wait
** for the reply is ours: over a datagram transport (the "netpath" default)
** the request is sent by a call whose own limit is a millisecond, the
** monitor sleeps on the client's socket (and, but for the deregistration,
** the termination self-pipe), and a datagram that arrives is looked at:
** a reply to an earlier request, one given up or timed out, is dropped
** (libtirpc's own call ends with "Timed out" when it meets one, and its
** reply read would take it), the reply to this request goes to libtirpc's
** reply read (a call with nothing to send). The request is sent again,
** with the same transaction id, after the client's retry time-out, as
** libtirpc's own call would. A connection-oriented transport (a NETPATH
** that puts tcp first) has no reply read of its own: its calls wait their
** whole limit, and the signal is acted on after them.
**
** The program number and the call time-out come from dorvexd_rpc: the
** protocol's own (100222, 25 s) unless the monitor's test build points
** them elsewhere.
*/
#include "monitor_seams.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "dorvexd.h"
#include "monitor_signals.h"

namespace {

/* A client of version 1 of dorvexd_rpc.program on `host` over the first
** "netpath" transport that works, each call bounded by
** dorvexd_rpc.call_timeout_seconds; nullptr (reason in clnt_spcreateerror)
** on failure. */
CLIENT *create_client(const char *host) {
  CLIENT *client = clnt_create(host, dorvexd_rpc.program, DORVEXD_VERS, "netpath");
  if (!client) return nullptr;
  /* Overrides the stubs' own time-out (the same 25 s in production). */
  timeval limit {dorvexd_rpc.call_timeout_seconds, 0};
  clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&limit));
  /* libtirpc leaves the socket inheritable: every framework command, and a
  ** database restarted by one, would keep the connection to dorvexd. */
  int fd = -1;
  if (clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)) && fd >= 0)
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return client;
}

void destroy_client(CLIENT *client) { clnt_destroy(client); }

int64_t milliseconds(const timeval &t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

/* Sets the limit of the client's next calls. */
void set_call_limit(CLIENT *client, int64_t ms) {
  timeval limit {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  clnt_control(client, CLSET_TIMEOUT, reinterpret_cast<char *>(&limit));
}

/* The reply read of a datagram client: a call with nothing to send takes
** the next reply that comes within a millisecond. It does not look at the
** transaction id: take_reply has. */
clnt_stat read_reply(CLIENT *client, rpcproc_t procedure, xdrproc_t decode, void *result) {
  int on = 1;
  const timeval unused {}; /* the client's own limit applies */
  clnt_control(client, CLSET_ASYNC, reinterpret_cast<char *>(&on));
  clnt_stat status =
      clnt_call(client, procedure, nullptr, nullptr, decode, static_cast<caddr_t>(result), unused);
  int off = 0;
  clnt_control(client, CLSET_ASYNC, reinterpret_cast<char *>(&off));
  return status;
}

/* Takes what woke the wait on a datagram client's socket `fd`: a reply to
** an earlier request (transaction id other than `xid`) is dropped, since
** libtirpc's reply read would take it for this one; the reply to this
** request, or an error the socket reports, goes to libtirpc's reply read.
** RPC_TIMEDOUT when the wait is to go on. */
clnt_stat take_reply(CLIENT *client, int fd, uint32_t xid, rpcproc_t procedure, xdrproc_t decode,
                     void *result) {
  uint32_t head = 0;
  ssize_t n;
  do {
    n = recv(fd, &head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RPC_TIMEDOUT;
  if (n == static_cast<ssize_t>(sizeof head) && ntohl(head) != xid) {
    char byte;
    ssize_t dropped = recv(fd, &byte, 1, MSG_DONTWAIT); /* the whole datagram goes */
    (void)dropped;
    return RPC_TIMEDOUT;
  }
  return read_reply(client, procedure, decode, result);
}

/* Sends the request with transaction id `xid` (the next one when
** `resend` is false) and takes the reply if it comes within a millisecond;
** RPC_TIMEDOUT when it does not. *xid is the id sent. */
clnt_stat send_request(CLIENT *client, rpcproc_t procedure, xdrproc_t encode, void *args,
                       xdrproc_t decode, void *result, bool resend, uint32_t *xid) {
  if (resend) clnt_control(client, CLSET_XID, reinterpret_cast<char *>(xid));
  set_call_limit(client, 1);
  const timeval unused {}; /* the client's own limit applies */
  clnt_stat status = clnt_call(client, procedure, encode, static_cast<caddr_t>(args), decode,
                               static_cast<caddr_t>(result), unused);
  clnt_control(client, CLGET_XID, reinterpret_cast<char *>(xid));
  return status;
}

/* True when fd has input or an error within timeout_ms; a signal (EINTR)
** only shortens the wait. */
bool socket_ready(int fd, int timeout_ms) {
  pollfd ready {fd, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) > 0;
}

/* One call of `procedure` within the client's limit. When
** `ends_on_signal`, a termination signal recorded before the reply ends
** the wait at once: RPC_INTR, and the caller runs the exit path. Else as
** clnt_call, but a late reply to an earlier call does not end it; the
** reason of a failure is left for clnt_sperror. */
clnt_stat call_dorvexd(CLIENT *client, rpcproc_t procedure, xdrproc_t encode, void *args,
                       xdrproc_t decode, void *result, bool ends_on_signal) {
  timeval limit {};
  if (!clnt_control(client, CLGET_TIMEOUT, reinterpret_cast<char *>(&limit)) ||
      milliseconds(limit) <= 0)
    limit = {dorvexd_rpc.call_timeout_seconds, 0};
  timeval retry {};
  int fd = -1;
  int type = 0;
  socklen_t type_size = sizeof type;
  int off = 0; /* a library without the asynchronous reply read refuses it */
  const bool datagram =
      clnt_control(client, CLSET_ASYNC, reinterpret_cast<char *>(&off)) &&
      clnt_control(client, CLGET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry)) &&
      clnt_control(client, CLGET_FD, reinterpret_cast<char *>(&fd)) &&
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 && type == SOCK_DGRAM;
  if (!datagram) {
    return clnt_call(client, procedure, encode, static_cast<caddr_t>(args), decode,
                     static_cast<caddr_t>(result), limit);
  }
  if (ends_on_signal && termination_signal != 0) return RPC_INTR;

  const int64_t limit_ms = milliseconds(limit);
  const int64_t retry_ms = milliseconds(retry) > 0 ? milliseconds(retry) : limit_ms;
  const int64_t deadline = monotonic_ms() + limit_ms;
  uint32_t xid = 0;
  clnt_stat status = send_request(client, procedure, encode, args, decode, result, false, &xid);
  int64_t next_send = monotonic_ms() + retry_ms;
  while (status == RPC_TIMEDOUT) {
    if (ends_on_signal && termination_signal != 0) {
      status = RPC_INTR;
      break;
    }
    const int64_t now = monotonic_ms();
    if (now >= deadline) break;
    if (now >= next_send) {
      status = send_request(client, procedure, encode, args, decode, result, true, &xid);
      next_send = now + retry_ms;
      continue;
    }
    const int64_t wake = (next_send < deadline ? next_send : deadline) - now;
    const int wake_ms = wake > INT_MAX ? INT_MAX : static_cast<int>(wake);
    if (ends_on_signal ? wait_for_input(fd, wake_ms) == 1 : socket_ready(fd, wake_ms))
      status = take_reply(client, fd, xid, procedure, decode, result);
  }
  set_call_limit(client, limit_ms);
  return status;
}

/* An XDR filter as clnt_call takes it (xdr_void's prototype has no
** parameters; the cast through void (*)() says the type is meant). */
template <class F>
xdrproc_t filter(F *f) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

/* Each procedure's result area, cleared before its call and overwritten by
** the next. */
int32_t get_status_result;
int32_t set_status_result;
char shutdown_db_result;
int32_t update_dbms_status_result;

int32_t *call_get_status(const char *instance, CLIENT *client) {
  get_status_result = 0;
  char *arg = const_cast<char *>(instance);
  return call_dorvexd(client, GET_STATUS, filter(xdr_wrapstring), &arg, filter(xdr_int),
                      &get_status_result, true) == RPC_SUCCESS
             ? &get_status_result
             : nullptr;
}

/* The deregistration (pid 0) is the exit path's own call: a signal that
** is already recorded does not end it; its limit does. */
int32_t *call_set_status(const char *instance, int32_t pid, int32_t key, CLIENT *client) {
  set_status_result = 0;
  set_status_1_argument arg {const_cast<char *>(instance), pid, key};
  return call_dorvexd(client, SET_STATUS, filter(xdr_set_status_1_argument), &arg, filter(xdr_int),
                      &set_status_result, pid != 0) == RPC_SUCCESS
             ? &set_status_result
             : nullptr;
}

void *call_shutdown_db(const char *instance, const char *service, CLIENT *client) {
  shutdown_db_result = 0;
  shutdown_db_1_argument arg {const_cast<char *>(instance), const_cast<char *>(service)};
  return call_dorvexd(client, SHUTDOWN_DB, filter(xdr_shutdown_db_1_argument), &arg,
                      filter(xdr_void), &shutdown_db_result, true) == RPC_SUCCESS
             ? &shutdown_db_result
             : nullptr;
}

int32_t *call_update_dbms_status(const char *instance, const char *status, int32_t dbms_error,
                                 CLIENT *client) {
  update_dbms_status_result = 0;
  update_dbms_status_1_argument arg {const_cast<char *>(instance), const_cast<char *>(status),
                                     dbms_error};
  return call_dorvexd(client, UPDATE_DBMS_STATUS, filter(xdr_update_dbms_status_1_argument), &arg,
                      filter(xdr_int), &update_dbms_status_result, true) == RPC_SUCCESS
             ? &update_dbms_status_result
             : nullptr;
}

/* Both return libtirpc's static text, overwritten by the next call. */
const char *call_sperror(CLIENT *client, const char *header) {
  return clnt_sperror(client, header);
}

const char *call_spcreateerror(const char *header) { return clnt_spcreateerror(header); }

static_assert(sizeof(int) == sizeof(int32_t), "the protocol's int is the seam's int32_t");

}  // namespace

dorvexd_binding dorvexd_rpc = {DORVEXD_PROG, 25};

const dorvexd_client rpc_dorvexd_client = {
    create_client,    destroy_client,          call_get_status, call_set_status,
    call_shutdown_db, call_update_dbms_status, call_sperror,    call_spcreateerror,
};
