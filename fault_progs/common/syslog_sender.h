/*
** The monitor's own syslog sender (syslog_sender.cpp), the production
** syslog sink of hasyslog: one datagram per message to the syslog socket,
** never blocking the monitor for more than about a second a message.
*/
#ifndef DVZ_SYSLOG_SENDER_H
#define DVZ_SYSLOG_SENDER_H

#include "monitor_log.h"

/* The sink: it keeps glibc's rules (the mask drops a level it does not
** hold, the facility of the last open goes into PRI, %m is the caller's
** errno) and sends "<PRI>Mmm dd hh:mm:ss <ident>: <text>". A message waits
** at most syslog_send_limit_ms for room in the socket's queue, and not at
** all while the last one waited in vain or once a termination signal is
** recorded; a message that cannot be sent (queue full, nobody bound at the
** path) is dropped and counted. */
extern const syslog_sink daemon_syslog_sink;

/* Where the sink sends: "/dev/log"; only the monitor's test build changes
** it, before start-up, to a socket of its own. */
extern const char *syslog_socket_path;

constexpr int syslog_send_limit_ms = 1000;

/* The number of messages syslog did not take before the last one it took,
** once; 0 when there is nothing to report. */
int take_syslog_losses();

/* Forgets every count: the probe child's losses are its own, not those it
** inherited at the fork. */
void forget_syslog_losses();

#endif
