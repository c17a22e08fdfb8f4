/*
** Seams between the monitor and the world it drives: time, framework
** commands and the dorvexd RPC client. Production binds the real calls;
** tests install doubles. Each is a table of functions, set once before use.
*/
#ifndef DVZ_MONITOR_SEAMS_H
#define DVZ_MONITOR_SEAMS_H

#include <cstdint>
#include <ctime>

#include <rpc/rpc.h>

/* The clocks, and a wait that a termination signal cuts short. */
struct monitor_clock {
  /* Wall-clock seconds: only for the times the monitor writes down. */
  time_t (*now)(void);
  /* Seconds of a clock that never steps (CLOCK_MONOTONIC): every interval
  ** the monitor measures, so that a step of the wall clock (NTP, an
  ** operator's date -s) neither stretches nor cuts one. */
  time_t (*monotonic)(void);
  /* Waits `seconds`; returns 0 when the time passed, 1 when a termination
  ** signal arrived (the caller then runs the exit path). */
  int (*wait)(int seconds);
};
extern const monitor_clock system_clock;
extern const monitor_clock *clock_seam;

/* How a framework command run through the command seam ended. */
enum command_end {
  command_finished = 0, /* it ended by itself: the raw status tells how */
  command_timed_out = 1, /* its limit passed: its process group was ended */
  command_interrupted = 2, /* a termination signal came: its group was ended */
};

/* Framework commands: "/bin/sh -c command" in a process group of its own,
** waited for at most limit_seconds (at least 1). Past the limit, or as soon
** as a termination signal is recorded, the group gets SIGTERM, then
** SIGKILL after framework_command_limits.grace_ms, and the shell is
** reaped; *end says which. Returns the shell's raw wait status, -1 when
** no shell could be run. */
struct command_runner {
  int (*run)(const char *command, int limit_seconds, command_end *end);
};
extern const command_runner system_runner;
extern const command_runner *command_seam;

/* The limits of framework commands. Production: 300 s for an action
** command (a database restart or a service takeover fits in it) and 1 s
** between SIGTERM and SIGKILL; only the monitor's test build changes the
** first, before start-up. The public-network check is bounded by the
** probe's time-out instead. */
struct command_limits {
  int action_seconds;
  int grace_ms;
};
extern command_limits framework_command_limits;

/* The dorvexd RPC client (version 1 of the program in dorvexd_rpc). Each
** call returns a pointer to its result, or NULL when the RPC failed. */
struct dorvexd_client {
  CLIENT *(*create)(const char *host); /* clnt_create(host, ..., "netpath") */
  void (*destroy)(CLIENT *client);
  int32_t *(*get_status)(const char *instance, CLIENT *client);
  int32_t *(*set_status)(const char *instance, int32_t pid, int32_t key, CLIENT *client);
  void *(*shutdown_db)(const char *instance, const char *service, CLIENT *client);
  int32_t *(*update_dbms_status)(const char *instance, const char *status, int32_t dbms_error,
                                 CLIENT *client);
  /* clnt_sperror(client, header) and clnt_spcreateerror(header). */
  const char *(*sperror)(CLIENT *client, const char *header);
  const char *(*spcreateerror)(const char *header);
};
extern const dorvexd_client rpc_dorvexd_client;
extern const dorvexd_client *dorvexd_seam;

/* What rpc_dorvexd_client's create binds a client to: the program number
** and the time-out of each call (set with CLSET_TIMEOUT). Production keeps
** dorvexd's program 100222 and 25 seconds; only the monitor's test build
** changes them, before start-up, to reach its own dorvexd double. */
struct dorvexd_binding {
  uint32_t program;
  int call_timeout_seconds;
};
extern dorvexd_binding dorvexd_rpc;

/* Milliseconds of CLOCK_MONOTONIC: for time-outs that a step of the wall
** clock must not stretch or cut. */
int64_t monotonic_ms();

#endif
