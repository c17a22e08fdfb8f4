/*
** CPU per probe of the Dovariza probe on the real runtime: a statistics
** probe, and a statistics probe followed by the test transaction, against
** the SQLI server double, set against the same round trips over a plain
** loopback socket. CPU is that of the calling thread (the doubles are
** other processes). Target: probe / baseline at most 2. See RESULTS.md.
**
** The peer both sides face is a double replaying what the engine double
** answered (replay_session.h). The engine double (a `sysprofile` of 60
** rows: the 40 watched counters, flat, and 20 names not watched) answers
** each request in Python, far more slowly than a replay, and waking from
** those longer waits costs the waiting thread CPU that is the peer's
** doing, not the probe's. So before timing, one probe of each kind is
** recorded byte for byte through a relay to the engine, with what the
** runtime sends after its connect request (its session environment,
** played once a connection); a second probe must send requests of the
** same sizes. Each kind gets a replaying double of its own (it plays its
** file round and round, so it serves one kind only), checked first: two
** probes through a relay send exactly the recorded bytes and find no
** activity, and its raw replay port gives the recorded replies.
**
**   BM_Probe*        the probe against the replaying double of its kind
**   BM_Probe*Engine  the probe against the engine double
**   BM_Raw*          the recorded requests, one send each, on the raw port
**                    of the same replaying double, each reply read whole
**
** At the end: probe CPU / raw CPU against either peer (the medians when
** repetitions are asked for).
*/
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "double_server.h"
#include "dovariza_probe.h"
#include "monitor_log.h"
#include "replay_session.h"
#include "sysprofile_rows.h"
#include "temp_dir.h"
#include "testbed_support.h"

namespace {

using sqli_bench::Exchange;

/* The monitor's syslog seam, silent: the probe logs only its failures
** (2540), and the last one is kept for the message of a failed run. */
char last_message[1024];
void quiet_open(const char *, int, int) {}
int quiet_mask(int) { return 0; }
void quiet_vlog(int, const char *format, va_list args) {
  vsnprintf(last_message, sizeof last_message, format, args);
}
void quiet_close() {}
const syslog_sink quiet_sink = {quiet_open, quiet_mask, quiet_vlog, quiet_close};

int loopback_socket(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

int internal_error = 0;
int dbms_error = 0;

/* What a probe failed at, with its DBMS error and its last message. */
char failure[1200];
const char *probe_failure(const char *what) {
  std::snprintf(failure, sizeof failure, "%s: %d %s", what, dbms_error, last_message);
  return failure;
}

/* One probe of each kind: null, or what failed. Activity is a failure:
** the counters are flat and a replay gives the same rows every time. */
const char *statistics_probe() {
  dbms_error = 0;
  const int activity = dovariza_probe_ops.dbms_statistics(&internal_error, &dbms_error);
  if (dbms_error != 0) return probe_failure("statistics");
  return activity == 0 ? nullptr : "statistics: activity on flat counters";
}
const char *transaction_probe() {
  if (const char *failed = statistics_probe()) return failed;
  if (dovariza_probe_ops.dbms_test_transaction(nullptr, &internal_error, &dbms_error) != 1)
    return probe_failure("test transaction");
  return nullptr;
}

/* Connects the probe to server as the monitor does (db_main reading
** DB_LOGIN=hatest@server, then dbms_connect), the current connection
** aborted first: a DISCONNECT or CONNECT would ask the current server
** whether a transaction is open, which a replaying double cannot answer.
** False, with the probe's message on stderr, when it fails. */
bool connect_probe(const std::string &server) {
  sqli_bench::runtime_abort();
  setenv("DB_LOGIN", ("hatest@" + server).c_str(), 1);
  if (dovariza_probe_ops.db_main("bench_probe_cycle", "dvz1", 0, nullptr) == 1 &&
      dovariza_probe_ops.dbms_connect(nullptr, &internal_error, &dbms_error) == 1)
    return true;
  std::fprintf(stderr, "connect to %s failed: %d %s\n", server.c_str(), dbms_error, last_message);
  return false;
}

/* One kind of probe, its recorded bytes and the double replaying them. */
struct ProbeKind {
  ProbeKind(const char *kind, const char *(*one_probe)()) : name(kind), probe(one_probe) {}
  const char *name; /* its servers' sqlhosts names begin with it */
  const char *(*probe)();
  std::vector<Exchange> prologue; /* after the connect request, once a connection */
  std::vector<Exchange> round; /* one probe */
  std::string replay_file;
  std::unique_ptr<sqli_test::DoubleServer> replay;

  std::string replay_server() const { return std::string(name) + "replay"; }
};

/* Destroyed in reverse order: the engine double (made last, its sqlhosts
** file names every server) first, then the replaying doubles, then their
** files. */
std::unique_ptr<dvz_test::TempDir> work_dir;
ProbeKind kinds[] = {{"statistics", statistics_probe}, {"transaction", transaction_probe}};
std::unique_ptr<sqli_test::DoubleServer> engine;
ProbeKind &statistics = kinds[0];
ProbeKind &transaction = kinds[1];

/* "REQUEST/REPLY" sizes of each exchange, for the start-up lines and a
** refusal. */
std::string sizes(const std::vector<Exchange> &exchanges) {
  std::string out;
  for (const Exchange &e : exchanges)
    out += ' ' + std::to_string(e.request.size()) + '/' + std::to_string(e.reply.size());
  return out;
}

std::vector<size_t> request_sizes(const std::vector<Exchange> &exchanges) {
  std::vector<size_t> out;
  for (const Exchange &e : exchanges)
    out.push_back(e.request.size());
  return out;
}

bool refuse(const ProbeKind &k, const std::string &why) {
  std::fprintf(stderr, "refusing to run: %s probe: %s\n", k.name, why.c_str());
  return false;
}

/* One connection of the probe through a relay to port (named tap_name in
** the engine's sqlhosts file), aborted after `count` probes of kind k:
** what followed the connect request before the first probe, then each
** probe's exchanges. Empty, with the reason on stderr, when the relay,
** the connect or a probe fails. */
std::vector<std::vector<Exchange>> tapped_probes(const ProbeKind &k, int port,
                                                 const std::string &tap_name, int count) {
  sqli_bench::WireTap tap(port);
  if (tap.port() == 0) {
    refuse(k, "no relay");
    return {};
  }
  engine->add_server(tap_name, tap.port());
  if (!connect_probe(tap_name)) return {};
  std::vector<Exchange> before = tap.exchanges();
  if (before.empty()) {
    sqli_bench::runtime_abort();
    refuse(k, "no connect recorded");
    return {};
  }
  std::vector<std::vector<Exchange>> parts(1,
                                           std::vector<Exchange>(before.begin() + 1, before.end()));
  for (int i = 0; i < count; ++i) {
    if (const char *failed = k.probe()) {
      sqli_bench::runtime_abort();
      refuse(k, std::string("probe through ") + tap_name + ": " + failed);
      return {};
    }
    std::vector<Exchange> after = tap.exchanges();
    parts.push_back(sqli_bench::since(before, after));
    before = std::move(after);
  }
  sqli_bench::runtime_abort();
  return parts;
}

/* A plain connection to the raw replay port of kind k's double. The
** double plays the prologue on each connection's first pass, so open()
** plays it before any round. */
class RawPeer {
 public:
  explicit RawPeer(const ProbeKind &k)
      : kind_(k), fd_(loopback_socket(k.replay->process().raw_port())) {
    size_t largest = 0;
    for (const auto *part : {&k.prologue, &k.round})
      for (const Exchange &e : *part)
        largest = std::max(largest, e.reply.size());
    in_.resize(largest);
  }
  RawPeer(const RawPeer &) = delete;
  RawPeer &operator=(const RawPeer &) = delete;
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }

  /* Null, or what failed; with check, every reply must be the recorded
  ** bytes. */
  const char *open(bool check) {
    if (fd_ < 0) return "no raw replay port";
    return play(kind_.prologue, check);
  }
  const char *round(bool check = false) { return play(kind_.round, check); }

 private:
  /* Each request in one send, then receives until its reply is whole. */
  const char *play(const std::vector<Exchange> &exchanges, bool check) {
    for (const Exchange &e : exchanges) {
      if (!write_all(fd_, e.request.data(), e.request.size())) return "raw send";
      for (size_t got = 0; got < e.reply.size();) {
        ssize_t k = recv(fd_, in_.data() + got, e.reply.size() - got, 0);
        if (k <= 0) return "raw receive";
        got += static_cast<size_t>(k);
      }
      if (check && std::memcmp(in_.data(), e.reply.data(), e.reply.size()) != 0)
        return "the raw port replied other bytes";
    }
    return nullptr;
  }

  const ProbeKind &kind_;
  int fd_;
  std::vector<char> in_;
};

/* Records kind k against the engine double (a first probe and a second
** whose requests must have the same sizes), writes k's replay file, and
** checks that two probes against k's replaying double send the recorded
** bytes and succeed, and that its raw port answers a round with the
** recorded replies. False, with the reason on stderr, when any fails:
** the benchmarks must not run. */
bool prepare(ProbeKind &k) {
  const auto recorded = tapped_probes(k, engine->port(), std::string(k.name) + "tap", 2);
  if (recorded.empty()) return false;
  k.prologue = recorded[0];
  k.round = recorded[1];
  if (k.round.empty()) return refuse(k, "a probe sent nothing");
  if (request_sizes(recorded[2]) != request_sizes(k.round))
    return refuse(k, "two probes sent requests of other sizes:" + sizes(k.round) + " then" +
                         sizes(recorded[2]));
  if (!testbed::replace_file(k.replay_file, sqli_bench::replay_text(k.prologue, k.round)))
    return refuse(k, "cannot write " + k.replay_file);

  const auto replayed = tapped_probes(k, k.replay->port(), std::string(k.name) + "replaytap", 2);
  if (replayed.empty()) return false;
  if (!sqli_bench::same_bytes(replayed[0], k.prologue))
    return refuse(k, "the connect to the replaying double sent other bytes:" + sizes(replayed[0]));
  for (size_t i = 1; i < replayed.size(); ++i)
    if (!sqli_bench::same_bytes(replayed[i], k.round))
      return refuse(k, "a replayed probe sent other bytes:" + sizes(replayed[i]));

  RawPeer raw(k);
  const char *failed = raw.open(true);
  if (failed == nullptr) failed = raw.round(true);
  return failed == nullptr || refuse(k, failed);
}

/* Round trips and bytes each way of one probe, as counters. */
void count_exchanges(benchmark::State &state, const std::vector<Exchange> &exchanges) {
  size_t out = 0, in = 0;
  for (const Exchange &e : exchanges) {
    out += e.request.size();
    in += e.reply.size();
  }
  state.counters["round_trips"] = static_cast<double>(exchanges.size());
  state.counters["bytes_out"] = static_cast<double>(out);
  state.counters["bytes_in"] = static_cast<double>(in);
}

/* Probes of kind k against server, on a connection made before the
** timing; the first failure ends the benchmark with its reason. */
void time_probes(benchmark::State &state, const ProbeKind &k, const std::string &server) {
  if (!connect_probe(server)) return state.SkipWithError("connect");
  sqli_bench::time_rounds(state, k.probe);
  count_exchanges(state, k.round);
}

/* k's recorded round trips on a raw connection opened before the timing. */
void time_raw(benchmark::State &state, const ProbeKind &k) {
  RawPeer raw(k);
  if (const char *failed = raw.open(false)) return state.SkipWithError(failed);
  sqli_bench::time_rounds(state, [&raw] { return raw.round(); });
  count_exchanges(state, k.round);
}

void BM_ProbeStatistics(benchmark::State &state) {
  time_probes(state, statistics, statistics.replay_server());
}
void BM_RawStatistics(benchmark::State &state) { time_raw(state, statistics); }
void BM_ProbeStatisticsEngine(benchmark::State &state) {
  time_probes(state, statistics, engine->server());
}
void BM_ProbeStatisticsTestTransaction(benchmark::State &state) {
  time_probes(state, transaction, transaction.replay_server());
}
void BM_RawStatisticsTestTransaction(benchmark::State &state) { time_raw(state, transaction); }
void BM_ProbeStatisticsTestTransactionEngine(benchmark::State &state) {
  time_probes(state, transaction, engine->server());
}

BENCHMARK(BM_ProbeStatistics);
BENCHMARK(BM_RawStatistics);
BENCHMARK(BM_ProbeStatisticsEngine);
BENCHMARK(BM_ProbeStatisticsTestTransaction);
BENCHMARK(BM_RawStatisticsTestTransaction);
BENCHMARK(BM_ProbeStatisticsTestTransactionEngine);

/* The ratio reporter, without colours when the output is not a terminal
** (a file for RESULTS.md). */
class Reporter : public sqli_bench::RatioReporter {
 public:
  Reporter() {
    if (isatty(STDOUT_FILENO) == 0) output_options_ = OO_Tabular;
  }
};

/* The ratios printed at the end: a probe benchmark over its baseline. */
struct Ratio {
  const char *peer;
  const char *probe;
  const char *raw;
};
constexpr Ratio ratios[] = {
    {"replaying double", "BM_ProbeStatistics", "BM_RawStatistics"},
    {"replaying double", "BM_ProbeStatisticsTestTransaction", "BM_RawStatisticsTestTransaction"},
    {"engine double", "BM_ProbeStatisticsEngine", "BM_RawStatistics"},
    {"engine double", "BM_ProbeStatisticsTestTransactionEngine", "BM_RawStatisticsTestTransaction"},
};

}  // namespace

int main(int argc, char **argv) {
  setenv("DOVARIZADIR", BENCH_DOVARIZADIR, 1);
  setenv("GLSLOG", "off", 1);
  setenv("GLSDEBUG", "off", 1);
  setenv("ONCONFIG", "onconfig.bench", 1);
  setenv("DOVARIZAOWNER", std::to_string(getuid()).c_str(), 1);
  log_sink = &quiet_sink;

  /* The replaying doubles first (a placeholder file until their kind is
  ** recorded: the double reads it at each connect), the engine last. */
  work_dir = std::make_unique<dvz_test::TempDir>();
  for (ProbeKind &k : kinds) {
    k.replay_file = work_dir->write(std::string(k.name) + ".replay", "2 000c\n");
    k.replay = std::make_unique<sqli_test::DoubleServer>(
        std::vector<std::string> {"--profile", "minimal", "--replay", k.replay_file}, "{}",
        k.replay_server());
  }
  engine = std::make_unique<sqli_test::DoubleServer>(
      std::vector<std::string> {"--profile", "minimal"}, probe_bench::flat_scenario(), "engine");
  for (ProbeKind &k : kinds)
    engine->add_server(k.replay_server(), k.replay->port());

  /* The process's first statistics sees every counter grow from 0; every
  ** later one, none. */
  if (!connect_probe(engine->server()) ||
      dovariza_probe_ops.dbms_statistics(&internal_error, &dbms_error) != 1) {
    std::fprintf(stderr, "first statistics: %d %s\n", dbms_error, last_message);
    return 1;
  }
  for (ProbeKind &k : kinds) {
    if (!prepare(k)) return 1;
    std::printf("%s probe: prologue%s; round%s\n", k.name, sizes(k.prologue).c_str(),
                sizes(k.round).c_str());
  }

  ::benchmark::Initialize(&argc, argv);
  Reporter reporter;
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();
  std::printf(
      "probe CPU / raw CPU a probe (medians of repetitions); raw: the replaying "
      "double's raw port\n");
  for (const Ratio &r : ratios) {
    const auto probe = reporter.cpu.find(r.probe), raw = reporter.cpu.find(r.raw);
    if (probe == reporter.cpu.end() || raw == reporter.cpu.end() || raw->second <= 0) continue;
    std::printf("  against the %-16s %s / %s: %.1f / %.1f us = %.2f (wall %.2f)\n", r.peer, r.probe,
                r.raw, probe->second * 1e6, raw->second * 1e6, probe->second / raw->second,
                reporter.wall[r.probe] / reporter.wall[r.raw]);
  }
  sqli_bench::runtime_abort();
  engine.reset();
  for (ProbeKind &k : kinds)
    k.replay.reset();
  return 0;
}
