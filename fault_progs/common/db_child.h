/*
** The probe child: a process forked by the monitor that holds the database
** connection and serves one db_info request at a time over a pipe pair.
** The monitor writes requests on its write descriptor and reads replies on
** its read descriptor; the child does the opposite.
*/
#ifndef DVZ_DB_CHILD_H
#define DVZ_DB_CHILD_H

#include <sys/types.h>

#include "db_info.h"
#include "monitor_signals.h"

extern "C" {

/* Creates both pipes and forks. Returns the child's pid in the monitor, 0
** in the child (which then has db_proc_pid 0 and its own signal handlers),
** -1 after logging 4150 or 4160; on -1 no descriptor is left open. Each
** process receives its own write and read descriptors; the monitor's write
** descriptor is non-blocking, so a request to a child that stopped reading
** fails (4120) instead of blocking. */
pid_t fork_db_process(int *write_fd, int *read_fd);

/* The body of the probe child: serves requests until a pipe fails, then
** logs 2140 and exits 0, or until a termination signal, which it takes
** through fault_mon_exit between operations. Never returns. */
__attribute__((noreturn)) void ha_db_thread(int write_fd, int read_fd);

/* 1 when all 16 bytes were written (the request is then outstanding), else
** 0 after logging 4120. */
int send_db_info(const db_info *record, int fd);

/* 1 when 16 bytes were read (nothing is outstanding any more), else 0 after
** logging 4130. */
int receive_db_info(db_info *record, int fd);

/* Sends SIGQUIT (SIGCONT first, so that a stopped child ends too) to pid
** when it is above 1, closes both descriptors (those not negative), reaps
** that child (reap_probe_child) and clears the outstanding mark; with no
** pid it reaps one ended child without waiting. Returns 1. The caller
** sets db_proc_pid to -1. */
int disconnect_db_thread(pid_t pid, int write_fd, int read_fd);

/* A child that stopped answering: SIGKILL (a stopped child ends too),
** closes both descriptors, reaps it and clears the outstanding mark. The
** caller sets db_proc_pid to -1. */
void end_hung_db_thread(pid_t pid, int write_fd, int read_fd);

int outstanding_message(void); /* 1 while a request waits for its reply */
void reset_outstanding_message(void);

/* SIGCHLD handler of the probe child: reaps one ended child. */
void child_died(int signal);
}

/* Milliseconds a probe child that was asked to end (SIGQUIT, or the
** monitor's own termination signal) gets before it is killed: a second
** past its own alarm, so that a child running its exit path (its log
** lines, its exit) is not cut short; only one that cannot take the alarm
** meets the SIGKILL. */
constexpr int probe_child_end_ms = (child_exit_bound + 1) * 1000;

/* Waits for the probe child pid to end, at most probe_child_end_ms, then
** kills it (SIGKILL) and reaps it: no child of the monitor outlives it or
** stays a zombie. */
void reap_probe_child(pid_t pid);

/* The fork that fork_db_process uses: fork1 in production. Tests replace it
** to make a fork fail. */
extern pid_t (*db_child_fork)(void);

#endif
