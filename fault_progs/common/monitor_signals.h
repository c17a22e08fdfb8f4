/*
** Termination signals of the monitor: SIGTERM and SIGQUIT, and SIGHUP,
** SIGINT, SIGUSR1 and SIGUSR2, which would otherwise kill it without
** deregistering. The handler only records the signal and writes one byte
** to a self-pipe; waits poll that pipe, and the main line checks the flag
** after every RPC call and every command, then runs fault_mon_exit
** synchronously. Nothing unsafe ever runs in the handler.
**
** The probe child gets a handler and a self-pipe of its own
** (install_child_handlers): it records the signal the same way and arms a
** 2 s alarm that bounds the child's exit.
*/
#ifndef DVZ_MONITOR_SIGNALS_H
#define DVZ_MONITOR_SIGNALS_H

#include <csignal>

#include <sys/types.h>

/* 0, or the first termination signal received. */
extern volatile sig_atomic_t termination_signal;

/* The signals that end the monitor (and its probe child) in order. */
inline constexpr int termination_signals[] = {SIGTERM, SIGQUIT, SIGHUP, SIGINT, SIGUSR1, SIGUSR2};

/* Creates the self-pipe (non-blocking, close-on-exec), ignores SIGPIPE and
** routes the termination signals to the recording handler. Returns 0, or -1
** when the pipe cannot be made. */
int install_termination_handlers();

/* Read end of the self-pipe, for poll; -1 before installation. */
int termination_fd();

/* Sleeps until fd (none when negative) has input or an error, a
** termination signal is recorded, or timeout_ms passed (at once for 0 or
** less). Returns 1 when fd is ready, else 0: the caller looks at
** termination_signal and its own deadline. A byte left in the self-pipe
** with no signal recorded is drained, so it cannot wake later waits. */
int wait_for_input(int fd, int timeout_ms);

/* When a termination signal was recorded, runs fault_mon_exit with it. */
void check_termination();

/* Asks pid (a process group when negative) to end with sig, SIGCONT first
** so that a stopped process runs to take it. Sent after sig, SIGCONT could
** reach a process that already ends and discard the SIGSTOP with which a
** tracer (a debugger, a sanitizer's leak check at exit) is attaching to
** it: the tracer would then wait for a stop that never comes, and the
** process for the tracer. */
void send_end_signal(pid_t pid, int sig);

/* Seconds the probe child has to end once a termination signal came: its
** handler's alarm. */
inline constexpr unsigned child_exit_bound = 2;

/* In the probe child, with the termination signals blocked: forgets the
** monitor's signal and self-pipe and makes the child's own. They then
** only record the signal (termination_fd, check_termination)
** and arm alarm(2), with SIGALRM at its default action: the child must
** reach check_termination within 2 s or be ended by the alarm. */
void install_child_handlers();

#endif
