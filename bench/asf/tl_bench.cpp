/*
** A 1 KiB round trip over loopback TCP through the transport layer
** (tlSend, tlRecv over the TLI driver) against plain send and recv on a
** connected TCP socket, both against the same echo thread, in one run.
** RESULTS.md gives the command and the figures.
*/
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>

#include "asf_al.h"
#include "echo_peer.h"
#include "tl_records.h"

namespace {

constexpr size_t message_size = 1024;

using asf_bench::EchoPeer;
using asf_bench::no_delay;

void BM_PlainSocket(benchmark::State &state) {
  EchoPeer peer;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&peer.addr()), sizeof(sockaddr_in)) != 0) {
    state.SkipWithError("connect");
    close(fd);
    return;
  }
  no_delay(fd);
  char out[message_size];
  std::memset(out, 'x', sizeof out);
  char in[message_size];
  for (auto _ : state) {
    if (send(fd, out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) {
      state.SkipWithError("send");
      break;
    }
    size_t got = 0;
    while (got < sizeof in) {
      ssize_t n = recv(fd, in + got, sizeof in - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < sizeof in) {
      state.SkipWithError("recv");
      break;
    }
    benchmark::DoNotOptimize(in);
  }
  close(fd);
}

/* One message out through tlSend and back through tlRecv: null, or the
** call that failed (a round trip that failed has nothing to time). */
const char *round_trip(asfsvcctl &ctl, Assocctl *assoc) {
  rscbufctl *b = nullptr;
  if (bufGet(assoc, 9, &b) != 0) return "bufGet";
  b->size = message_size;
  if (tlSend(&ctl, b) != 0) return "tlSend";
  size_t got = 0;
  while (got < message_size) {
    rscbufctl *r = nullptr;
    if (tlRecv(&ctl, &r) != 0) return "tlRecv";
    got += static_cast<size_t>(r->size);
    benchmark::DoNotOptimize(r->p);
    bufReg(assoc, 10, r);
  }
  return nullptr;
}

void BM_TransportLayer(benchmark::State &state) {
  EchoPeer peer;
  asfsvcctl ctl {};
  ctl.flags = 1;
  ctl.timeout = -1;
  char status[4] = {};
  Assocctl *assoc = alCSalloc(&ctl, asf_kind_requester, status);
  ctl.ascid = assoc;
  std::string text = peer.text();
  tlreqaddr addr {1, text.data()};
  SqlhOptions options {};
  tlconnreq parms {};
  parms.addr = &addr;
  parms.options = &options;
  if (assoc == nullptr || tlConnect(&ctl, &parms) != 0) {
    state.SkipWithError("tlConnect");
    if (assoc != nullptr) {
      tlDiscon(&ctl, 0x8000);
      alCSfree(assoc);
    }
    return;
  }
  /* The message is written once, as the plain loop writes its own: a send
  ** leaves the buffer's bytes as they were. */
  rscbufctl *b = nullptr;
  if (bufGet(assoc, 9, &b) != 0) {
    state.SkipWithError("bufGet");
    tlDiscon(&ctl, 0);
    alCSfree(assoc);
    return;
  }
  std::memset(b->p, 'x', message_size);
  bufReg(assoc, 9, b);
  for (auto _ : state) {
    if (const char *failed = round_trip(ctl, assoc)) {
      state.SkipWithError(failed);
      break;
    }
  }
  tlDiscon(&ctl, 0);
  alCSfree(assoc);
}

BENCHMARK(BM_PlainSocket)->MinTime(2.0);
BENCHMARK(BM_TransportLayer)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
