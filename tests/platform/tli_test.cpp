/* The TLI layer over sockets, against real loopback TCP peers: plain BSD
** sockets on ephemeral ports (threads where the peer must run alongside),
** with getsockopt and /proc/self/fd as oracles. */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tli.h"

namespace {

using Clock = std::chrono::steady_clock;

// Environment variable whose presence turns a run of this binary into the sync child; its value is
// "socket,file,pipe" as three decimal descriptors, the format sscanf reads below.
constexpr const char *sync_child_variable = "DVZ_TLI_SYNC_CHILD";

/* Run as an exec'd child (the test binary itself, with the variable naming
** an inherited socket, a regular file and a pipe): reports what t_sync
** makes of the two descriptors and exits. */
struct SyncChild {
  // Runs during static initialisation of the global sync_child, before any test is registered or
  // run, so an exec'd copy reports and leaves through _exit without running the suite; with the
  // variable unset it returns at once and the binary runs its tests normally.
  SyncChild() {
    const char *fds = getenv(sync_child_variable);
    if (fds == nullptr) return;
    int sock = -1, file = -1, out = -1;
    // A malformed value ends the child with status 2, which the parent's exit-status check reports
    // as a failure.
    if (sscanf(fds, "%d,%d,%d", &sock, &file, &out) != 3) _exit(2);
    // t_sync comes before t_look and t_rcv, which work on the same inherited descriptor.
    int socket_state = t_sync(sock);
    int socket_look = t_look(sock);
    // Zeroed and read with one byte less than its size, so whatever t_rcv leaves stays
    // NUL-terminated for the %s below.
    char buf[8] = {};
    int flags = 0;
    int got = t_rcv(sock, buf, sizeof buf - 1, &flags);
    int file_state = t_sync(file);
    // t_errno is taken straight after the file's t_sync, before snprintf or write run.
    int file_error = t_errno;
    char line[128];
    // One line such as "5 4 2:hi -1 4": socket state, socket event, byte count and bytes, file
    // result, file t_errno; the parent compares it as a whole string.
    int n = snprintf(line, sizeof line, "%d %d %d:%s %d %d", socket_state, socket_look, got, buf,
                     file_state, file_error);
    // A short write ends with status 3; _exit skips static destructors, so the global and gtest
    // are never torn down in the child.
    if (write(out, line, n) != n) _exit(3);
    _exit(0);
  }
} sync_child;

/* A socket descriptor closed at scope end. */
class Fd {
 public:
  // -1 means empty; such an Fd closes nothing.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  // Moving takes the descriptor and leaves the source empty, so a returned Fd is closed only once.
  Fd(Fd &&other) noexcept : fd_(other.release()) {}
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes the held descriptor, if any, before taking the new one; a negative value is stored but
  // never closed.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Hands ownership out without closing; the Fd is empty afterwards.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

/* A TLI endpoint closed with t_close at scope end. */
class Endpoint {
 public:
  // Opened without a t_info; on failure fd_ stays negative and the destructor then skips t_close.
  Endpoint() : fd_(t_open("/dev/tcp", O_RDWR, nullptr)) {}
  Endpoint(const Endpoint &) = delete;
  Endpoint &operator=(const Endpoint &) = delete;
  ~Endpoint() {
    if (fd_ >= 0) t_close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The port is in host order; 0 lets bind pick an ephemeral port.
sockaddr_in loopback(uint16_t port) {
  sockaddr_in in {};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

// The getsockname result is not checked: on failure the zeroed address gives port 0.
uint16_t port_of(int fd) {
  sockaddr_in in {};
  socklen_t len = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr *>(&in), &len);
  return ntohs(in.sin_port);
}

/* A plain listening socket on 127.0.0.1 and an ephemeral port. */
Fd plain_listener(int backlog = 8) {
  // A failed socket() leaves -1 here and the EXPECTs below record the failure instead of aborting.
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in in = loopback(0);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
  EXPECT_EQ(listen(fd.get(), backlog), 0);
  // Moves ownership into the returned Fd, so the local one closes nothing at scope end.
  return Fd(fd.release());
}

Fd plain_connect(uint16_t port) {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in in = loopback(port);
  // A blocking connect; loopback completes it against the listener's backlog, so no accept is
  // needed before it returns.
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr *>(&in), sizeof in), 0) << strerror(errno);
  return Fd(fd.release());
}

/* Closes fd so that its peer sees a reset. */
void reset_close(Fd &fd) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset instead of an
  // orderly close.
  linger l {1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  fd.reset();
}

// Read-modify-write, so the other status flags are kept.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

/* Waits as the drivers do: the layer's events first, then poll. True when
** fd became ready within ms. */
bool wait_ready(int fd, short requested, int ms) {
  // When the layer already holds something to report it says so through TLI_POLL_READY and poll is
  // skipped; otherwise the events it returns, which may differ from those requested (a pending
  // connect asks for POLLOUT as well), are what poll waits on.
  int events = tli_poll_events(fd, requested);
  if ((events & TLI_POLL_READY) != 0) return true;
  pollfd p {fd, static_cast<short>(events), 0};
  // Any revents counts, errors included; a timeout or a poll error gives false.
  return poll(&p, 1, ms) > 0;
}

/* Waits until t_look gives an event (0 when none came within ms). */
int wait_event(int fd, int ms) {
  // t_look is checked before the deadline, so an event present at the deadline still counts; each
  // wait is at most 20 ms, so the call can run about that much past ms.
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int event = t_look(fd);
    if (event != 0 || Clock::now() >= deadline) return event;
    // The wait's result is not needed: the loop asks t_look again either way.
    wait_ready(fd, POLLIN, 20);
  }
}

/* Waits until the socket itself shows the peer's reset. */
bool wait_reset(int fd, int ms) {
  // do-while so at least one poll is made even with ms of 0.
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  do {
    pollfd p {fd, POLLIN, 0};
    // Plain readable data does not count: only POLLERR or POLLHUP shows the reset.
    if (poll(&p, 1, 10) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return true;
  } while (Clock::now() < deadline);
  return false;
}

// The iterator's own open directory handle is listed too, but it is there on every call, so
// comparing two counts is unaffected.
int count_open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

/* Opens, binds and connects a /dev/tcp endpoint to 127.0.0.1:port
** (blocking), the way the driver does; returns the descriptor. */
int tli_connect(uint16_t port) {
  // The same steps as a driver: open, bind to any address (null request), then a blocking
  // t_connect. The caller owns the result and must t_close it; on failure the EXPECTs record it
  // and the descriptor, possibly -1, is still returned.
  int fd = t_open("/dev/tcp", O_RDWR, nullptr);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(t_bind(fd, nullptr, nullptr), 0);
  sockaddr_in in = loopback(port);
  t_call call {};
  // len and maxlen are both 16, the size of sockaddr_in and of the provider's address.
  call.addr = {sizeof in, sizeof in, reinterpret_cast<char *>(&in)};
  EXPECT_EQ(t_connect(fd, &call, nullptr), 0) << t_errno;
  return fd;
}

/* A connected TLI endpoint and its plain peer. */
struct Pair {
  // Members initialise in order, so the listener exists before the constructor body connects to
  // its port; tli_connect returns once the handshake completes against the backlog, so the accept
  // afterwards does not wait on a thread.
  Fd listener = plain_listener();
  int tli = -1;
  Fd peer;
  Pair() {
    tli = tli_connect(port_of(listener.get()));
    peer.reset(accept(listener.get(), nullptr, nullptr));
  }
  ~Pair() {
    // Only the TLI end needs t_close; tests that close it themselves set tli to -1 first. peer and
    // listener are closed by their Fd destructors afterwards, peer first.
    if (tli >= 0) t_close(tli);
  }
};

TEST(TliOpen, GivesTcpProviderInfoOnADescriptorKeptAcrossExec) {
  t_info info {};
  int fd = t_open("/dev/tcp", O_RDWR, &info);
  ASSERT_GE(fd, 0);
  // 16 is sizeof(sockaddr_in) and also one option record of four ints, as the options tests use.
  EXPECT_EQ(info.addr, 16);
  EXPECT_EQ(info.options, 16);
  // tsdu 0 means a byte stream with no record boundaries; etsdu 1 is the single urgent byte TCP
  // carries, which the expedited test checks.
  EXPECT_EQ(info.tsdu, 0);
  EXPECT_EQ(info.etsdu, 1);
  // -2 means connect and disconnect data are not offered; t_alloc then gives no udata buffer.
  EXPECT_EQ(info.connect, -2);
  EXPECT_EQ(info.discon, -2);
  EXPECT_EQ(info.servtype, T_COTS_ORD);
  // Not close-on-exec, so exec'd programs inherit the endpoint; TliSync relies on this.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int type = 0;
  socklen_t len = sizeof type;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
  EXPECT_EQ(type, SOCK_STREAM);
  EXPECT_EQ(t_getstate(fd), T_UNBND);
  EXPECT_EQ(t_close(fd), 0);
  // After t_close the descriptor is no longer an endpoint: t_getstate gives -1 with TBADF.
  EXPECT_EQ(t_getstate(fd), -1);
  EXPECT_EQ(t_errno, TBADF);
}

TEST(TliOpen, UnknownDeviceIsSystemErrorNoEntry) {
  // Unregistered paths, the empty path among them.
  for (const char *path : {"/dev/mspx", "/dev/mipx", "/dev/tcp6", ""}) {
    SCOPED_TRACE(path);
    // Both error variables are cleared first, so stale values cannot satisfy the checks.
    errno = 0;
    t_errno = 0;
    EXPECT_EQ(t_open(path, O_RDWR, nullptr), -1);
    EXPECT_EQ(t_errno, TSYSERR);
    EXPECT_EQ(errno, ENOENT);
  }
}

/* Test providers: internet sockets whose "any" address is the loopback one. */
int loop_to_socket(const char *addr, unsigned int len, sockaddr_storage *out, socklen_t *outlen) {
  // Length 0 means no address was given and yields loopback port 0; exactly 16 bytes are copied
  // raw; any other length fails with -1. out must hold at least a sockaddr_in.
  sockaddr_in in = loopback(0);
  if (len != 0) {
    if (len != sizeof in) return -1;
    std::memcpy(&in, addr, sizeof in);
  }
  std::memcpy(out, &in, sizeof in);
  *outlen = sizeof in;
  return 0;
}

int loop_from_socket(const sockaddr *sa, socklen_t, char *out, unsigned int maxlen) {
  // The socket address is copied raw, so TLI addresses of this provider are plain sockaddr_in
  // bytes; the socklen is not used.
  if (maxlen < sizeof(sockaddr_in)) return -1;
  std::memcpy(out, sa, sizeof(sockaddr_in));
  return sizeof(sockaddr_in);
}

TEST(TliOpen, RegisteredProviderIsOpenedByItsPath) {
  // The fields follow the tli_provider order: path, family, socket type, protocol, a t_info in the
  // same order as the one checked for /dev/tcp, then the two converters.
  static const tli_provider loop = {"/dev/looptest",           AF_INET,        SOCK_STREAM,     0,
                                    {16, 16, 0, 1, -2, -2, 1}, loop_to_socket, loop_from_socket};
  ASSERT_EQ(tli_register_provider(&loop), 0);
  ASSERT_EQ(tli_register_provider(&loop), 0); /* again: replaces, takes no slot */
  t_info info {};
  int fd = t_open("/dev/looptest", O_RDWR, &info);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(info.servtype, 1);
  char buf[16];
  struct t_bind ret {};
  // maxlen 16 with len 0: t_bind fills the buffer and sets len.
  ret.addr = {sizeof buf, 0, buf};
  // A null request goes through loop_to_socket with length 0, so the socket is bound to loopback
  // rather than to INADDR_ANY, which is what the check below shows.
  ASSERT_EQ(t_bind(fd, nullptr, &ret), 0);
  sockaddr_in in {};
  std::memcpy(&in, buf, sizeof in);
  EXPECT_EQ(in.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  // The returned address comes from the bound socket through loop_from_socket, so its port is the
  // real ephemeral port.
  EXPECT_EQ(ntohs(in.sin_port), port_of(fd));
  EXPECT_EQ(t_close(fd), 0);
}

TEST(TliUnitdata, DatagramsOfAConnectionlessProvider) {
  // Service type T_CLTS with a tsdu of 64 makes this provider connectionless.
  static const tli_provider udp = {
      "/dev/udptest", AF_INET,         SOCK_DGRAM, 0, {16, 16, 64, 0, -2, -2, T_CLTS},
      loop_to_socket, loop_from_socket};
  ASSERT_EQ(tli_register_provider(&udp), 0);
  int a = t_open("/dev/udptest", O_RDWR, nullptr);
  // b is non-blocking, so a receive with nothing queued returns TNODATA instead of waiting.
  int b = t_open("/dev/udptest", O_RDWR | O_NONBLOCK, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(t_bind(a, nullptr, nullptr), 0);
  ASSERT_EQ(t_bind(b, nullptr, nullptr), 0);
  int flags = -1;
  char data[8] = {};
  sockaddr_in from {};
  t_unitdata in {};
  // The receive buffers are reused for every case: 16 bytes of address, 8 of data.
  in.addr = {sizeof from, 0, reinterpret_cast<char *>(&from)};
  in.udata = {sizeof data, 0, data};
  EXPECT_EQ(t_rcvudata(b, &in, &flags), -1);
  EXPECT_EQ(t_errno, TNODATA);

  sockaddr_in to = loopback(port_of(b));
  // The 9-byte payload does not fit the 8-byte receive buffer, so that receive fails with
  // TBADDATA; the empty datagram is still delivered, with length 0.
  struct Case {
    const char *what;
    std::string payload;
    int result;
  } cases[] = {{"fits", "sap", 0}, {"empty", "", 0}, {"longer than the buffer", "123456789", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A mutable copy, because udata.buf takes a non-const char pointer.
    std::string payload = c.payload;
    t_unitdata out {};
    out.addr = {sizeof to, sizeof to, reinterpret_cast<char *>(&to)};
    out.udata = {static_cast<unsigned int>(payload.size()),
                 static_cast<unsigned int>(payload.size()), payload.data()};
    ASSERT_EQ(t_sndudata(a, &out), 0) << t_errno;
    pollfd p {b, POLLIN, 0};
    // b does not block, so the datagram's arrival is awaited here first.
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_EQ(t_rcvudata(b, &in, &flags), c.result);
    if (c.result == 0) {
      // Only the first udata.len bytes of data are this datagram.
      EXPECT_EQ(std::string(data, in.udata.len), c.payload);
      EXPECT_EQ(flags, 0);
      EXPECT_EQ(in.addr.len, 16u);
      // The sender address is a's, bound to loopback by loop_to_socket.
      EXPECT_EQ(ntohs(from.sin_port), port_of(a));
    } else {
      EXPECT_EQ(t_errno, TBADDATA);
    }
  }
  EXPECT_EQ(t_close(a), 0);
  EXPECT_EQ(t_close(b), 0);
}

/* t_bind: no request, a free address, an address in use, and listening. */
TEST(TliBind, BindsAnyPortOrAnotherWhenTakenAndGrantsQueueLength) {
  // Kept open and listening for the whole test, so a request for its port cannot be granted.
  Fd taken = plain_listener();
  const uint16_t busy = port_of(taken.get());
  // With a busy port t_bind still succeeds, on another port. A cap of 0 means no cap: 500 is
  // granted in full, while a cap of 2 cuts 500 down to 2.
  struct Case {
    const char *what;
    bool with_request;
    bool busy_port;
    unsigned int qlen;
    unsigned int cap;
    unsigned int granted;
  } cases[] = {
      {"no request", false, false, 0, 0, 0},
      {"port in use", true, true, 0, 0, 0},
      {"listening", true, false, 5, 0, 5},
      {"listening, capped", true, false, 500, 2, 2},
      {"listening on a port in use", true, true, 500, 0, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cap is process-wide state and is set before each bind; it is put back to 0 at the end so
    // later tests see no cap.
    tli_set_max_qlen(c.cap);
    Endpoint ep;
    sockaddr_in want = loopback(c.busy_port ? busy : 0);
    struct t_bind req {};
    req.addr = {sizeof want, sizeof want, reinterpret_cast<char *>(&want)};
    // A queue length of 0 binds without listening; SO_ACCEPTCONN below tells the two apart.
    req.qlen = c.qlen;
    sockaddr_in got {};
    struct t_bind ret {};
    ret.addr = {sizeof got, 0, reinterpret_cast<char *>(&got)};
    // The "no request" case passes a null request, which binds any port with no queue.
    ASSERT_EQ(t_bind(ep.get(), c.with_request ? &req : nullptr, &ret), 0) << t_errno;
    EXPECT_EQ(ret.addr.len, 16u);
    EXPECT_EQ(ret.qlen, c.granted);
    EXPECT_NE(got.sin_port, 0);
    EXPECT_EQ(ntohs(got.sin_port), port_of(ep.get()));
    if (c.busy_port) {
      EXPECT_NE(ntohs(got.sin_port), busy);
    }
    int accepting = 0;
    socklen_t len = sizeof accepting;
    getsockopt(ep.get(), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len);
    EXPECT_EQ(accepting != 0, c.qlen > 0);
    EXPECT_EQ(t_getstate(ep.get()), T_IDLE);
    // Once bound the endpoint is T_IDLE, and a second t_bind is out of state.
    EXPECT_EQ(t_bind(ep.get(), nullptr, nullptr), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
  }
  tli_set_max_qlen(0);
}

TEST(TliConnect, PendingConnectTurnsIntoConnect) {
  /* A listener whose accept queue is full drops the SYN: the connect stays
  ** pending until a place is free and the SYN is sent again. */
  Fd listener = plain_listener(0);
  const uint16_t port = port_of(listener.get());
  // Two non-blocking connects occupy the backlog-0 listener's queue so the TLI connect after them
  // is held back.
  std::vector<Fd> fillers;
  for (int i = 0; i < 2; ++i) {
    Fd f(socket(AF_INET, SOCK_STREAM, 0));
    set_nonblocking(f.get());
    sockaddr_in in = loopback(port);
    connect(f.get(), reinterpret_cast<sockaddr *>(&in), sizeof in);
    fillers.emplace_back(f.release());
  }
  // Gives the fillers' handshakes time to complete before the TLI connect is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  int fd = t_open("/dev/tcp", O_RDWR | O_NONBLOCK, nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
  sockaddr_in in = loopback(port);
  t_call call {};
  call.addr = {sizeof in, sizeof in, reinterpret_cast<char *>(&in)};
  // Non-blocking: -1 with TNODATA means the connect is in progress, not failed.
  ASSERT_EQ(t_connect(fd, &call, nullptr), -1);
  ASSERT_EQ(t_errno, TNODATA);
  EXPECT_EQ(t_getstate(fd), T_OUTCON);
  EXPECT_EQ(t_look(fd), 0);
  EXPECT_EQ(t_rcvconnect(fd, nullptr), -1);
  EXPECT_EQ(t_errno, TNODATA);
  // While the connect is pending the layer asks for POLLOUT besides POLLIN, since a completing
  // connect shows as writable.
  EXPECT_EQ(tli_poll_events(fd, POLLIN), POLLIN | POLLOUT);

  /* Free the queue (keeping what it held open): a retransmitted SYN gets
  ** through. */
  std::vector<Fd> accepted;
  // Non-blocking, so the drain loop ends when accept finds nothing more.
  set_nonblocking(listener.get());
  bool ready = false;
  // Up to 100 rounds, each draining the queue and then waiting up to 100 ms for the connect to
  // finish.
  for (int i = 0; i < 100 && !ready; ++i) {
    for (int s; (s = accept(listener.get(), nullptr, nullptr)) >= 0;)
      accepted.emplace_back(s);
    ready = wait_ready(fd, POLLIN, 100);
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(t_look(fd), T_CONNECT);
  // Once the connect is known the layer reports ready itself, with no poll needed.
  EXPECT_TRUE(tli_poll_events(fd, POLLIN) & TLI_POLL_READY);
  sockaddr_in peer {};
  t_call rcv {};
  rcv.addr = {sizeof peer, 0, reinterpret_cast<char *>(&peer)};
  ASSERT_EQ(t_rcvconnect(fd, &rcv), 0) << t_errno;
  EXPECT_EQ(t_getstate(fd), T_DATAXFER);
  EXPECT_EQ(rcv.addr.len, 16u);
  // The address given back is the listener's, so its port is the one connected to.
  EXPECT_EQ(ntohs(peer.sin_port), port);
  EXPECT_EQ(t_look(fd), 0);
  EXPECT_EQ(t_close(fd), 0);
}

TEST(TliConnect, RefusalIsDisconnectWithin100ms) {
  /* A bound socket that does not listen: the port answers with a reset. */
  Fd closed(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in in = loopback(0);
  ASSERT_EQ(bind(closed.get(), reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
  in = loopback(port_of(closed.get()));
  // Both modes must end in the same disconnect event and within the same time.
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    int fd = t_open("/dev/tcp", blocking ? O_RDWR : O_RDWR | O_NONBLOCK, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
    t_call call {};
    call.addr = {sizeof in, sizeof in, reinterpret_cast<char *>(&in)};
    auto start = Clock::now();
    ASSERT_EQ(t_connect(fd, &call, nullptr), -1);
    // Blocking reports TLOOK; non-blocking may report either TLOOK, when the refusal is already
    // known, or TNODATA while it is still in flight.
    EXPECT_TRUE(t_errno == TLOOK || (!blocking && t_errno == TNODATA)) << t_errno;
    EXPECT_TRUE(wait_ready(fd, POLLIN, 100));
    EXPECT_EQ(t_look(fd), T_DISCONNECT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    // With a disconnect pending, t_rcvconnect is refused with TLOOK.
    EXPECT_EQ(t_rcvconnect(fd, nullptr), -1);
    EXPECT_EQ(t_errno, TLOOK);
    t_discon dis {};
    ASSERT_EQ(t_rcvdis(fd, &dis), 0);
    EXPECT_EQ(dis.reason, ECONNREFUSED);
    // Sequence 0: this disconnect belongs to an outgoing connect, not to a held incoming one.
    EXPECT_EQ(dis.sequence, 0);
    // The endpoint falls back to bound-idle, so it can be unbound and closed.
    EXPECT_EQ(t_getstate(fd), T_IDLE);
    EXPECT_EQ(t_look(fd), 0);
    // The event was taken, so a second t_rcvdis finds nothing.
    EXPECT_EQ(t_rcvdis(fd, nullptr), -1);
    EXPECT_EQ(t_unbind(fd), 0);
    EXPECT_EQ(t_close(fd), 0);
  }
}

TEST(TliTransfer, MegabyteRoundTripSurvivesPartialWrites) {
  Pair pair;
  // Echoes everything back until the TLI side's release reaches it as end of input, then shuts its
  // own sending side, which the TLI side sees as T_ORDREL. A failed send returns without that
  // shutdown.
  std::thread echo([fd = pair.peer.get()] {
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = send(fd, buf.data() + off, n - off, MSG_NOSIGNAL);
        if (w <= 0) return;
        off += w;
      }
    }
    shutdown(fd, SHUT_WR);
  });
  const size_t total = 1 << 20;
  std::vector<char> out(total), in(total);
  for (size_t i = 0; i < total; ++i)
    out[i] = static_cast<char>(i * 7 + i / 251);
  // Non-blocking, so sends and receives interleave; with blocking sends both sides could fill
  // their buffers and stall, each waiting for the other to read.
  set_nonblocking(pair.tli);
  /* Small buffers: a megabyte cannot go in one send. */
  int small = 65536;
  // Small buffers on both sides keep each t_snd short of the whole remainder.
  setsockopt(pair.tli, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  size_t sent = 0, received = 0;
  int partial = 0;
  while (received < total) {
    if (sent < total) {
      // Each call asks for everything left; any smaller count is a partial write.
      unsigned int ask = static_cast<unsigned int>(total - sent);
      int n = t_snd(pair.tli, out.data() + sent, ask, 0);
      if (n > 0) {
        if (static_cast<unsigned int>(n) < ask) ++partial;
        sent += n;
        if (sent == total) {
          // The release follows the last byte at once, so the endpoint sits in T_OUTREL while the
          // echo still arrives.
          ASSERT_EQ(t_sndrel(pair.tli), 0);
        }
      } else {
        ASSERT_EQ(t_errno, TFLOW);
      }
    }
    int flags = -1;
    int n =
        t_rcv(pair.tli, in.data() + received, static_cast<unsigned int>(total - received), &flags);
    if (n > 0) {
      EXPECT_EQ(flags, 0);
      received += n;
    } else {
      ASSERT_EQ(t_errno, TNODATA);
      // POLLOUT is waited on only while sending remains; the result is ignored because the loop
      // simply tries again.
      wait_ready(pair.tli, sent < total ? POLLIN | POLLOUT : POLLIN, 1000);
    }
  }
  EXPECT_GT(partial, 0);
  EXPECT_TRUE(in == out);
  // Everything came back, but the peer's release is not yet taken, so the state is still T_OUTREL.
  EXPECT_EQ(t_getstate(pair.tli), T_OUTREL);
  EXPECT_EQ(wait_event(pair.tli, 2000), T_ORDREL);
  EXPECT_EQ(t_rcvrel(pair.tli), 0);
  EXPECT_EQ(t_getstate(pair.tli), T_IDLE);
  echo.join();
}

/* What the peer does, what t_look then shows and what t_rcv gives. */
TEST(TliTransfer, PeerActionsShowAsEvents) {
  // For each peer action: the event t_look shows, what t_rcv returns (byte count or -1 with
  // TLOOK), the flags on success and the state once the event is taken.
  enum class Act { data, urgent, release, reset };
  struct Case {
    const char *what;
    Act act;
    int event;
    int rcv_result;  // byte count, or -1 with t_errno TLOOK
    int rcv_flags;
    int state_after;  // after taking the event
  } cases[] = {
      {"data", Act::data, T_DATA, 3, 0, T_DATAXFER},
      {"urgent byte", Act::urgent, T_EXDATA, 1, T_EXPEDITED, T_DATAXFER},
      {"release", Act::release, T_ORDREL, -1, 0, T_INREL},
      {"reset", Act::reset, T_DISCONNECT, -1, 0, T_IDLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection per case, since release and reset end it.
    Pair pair;
    switch (c.act) {
      case Act::data:
        ASSERT_EQ(send(pair.peer.get(), "abc", 3, 0), 3);
        break;
      case Act::urgent:
        ASSERT_EQ(send(pair.peer.get(), "!", 1, MSG_OOB), 1);
        break;
      case Act::release:
        shutdown(pair.peer.get(), SHUT_WR);
        break;
      case Act::reset:
        // Leaves pair.peer empty; the Pair destructor closes nothing more there.
        reset_close(pair.peer);
        break;
    }
    ASSERT_TRUE(wait_ready(pair.tli, POLLIN, 2000));
    EXPECT_EQ(wait_event(pair.tli, 2000), c.event);
    char buf[16] = {};
    int flags = -1;
    int n = t_rcv(pair.tli, buf, sizeof buf, &flags);
    EXPECT_EQ(n, c.rcv_result);
    if (n >= 0) {
      EXPECT_EQ(flags, c.rcv_flags);
    } else {
      EXPECT_EQ(t_errno, TLOOK);
      // A t_rcv refused with TLOOK leaves the event in place.
      EXPECT_EQ(t_look(pair.tli), c.event);
    }
    if (c.event == T_ORDREL) {
      EXPECT_EQ(t_rcvrel(pair.tli), 0);
    }
    if (c.event == T_DISCONNECT) {
      t_discon dis {};
      EXPECT_EQ(t_rcvdis(pair.tli, &dis), 0);
      EXPECT_EQ(dis.reason, ECONNRESET);
    }
    EXPECT_EQ(t_getstate(pair.tli), c.state_after);
    // After a disconnect t_look is not checked again.
    if (c.event != T_DISCONNECT) {
      EXPECT_EQ(t_look(pair.tli), 0);
    }
  }
}

TEST(TliTransfer, ExpeditedByteArrivesFlaggedBeforeLaterData) {
  Pair pair;
  /* Peer to layer: the urgent byte comes first, alone and flagged. */
  ASSERT_EQ(send(pair.peer.get(), "U", 1, MSG_OOB), 1);
  // Normal data sent after the urgent byte.
  ASSERT_EQ(send(pair.peer.get(), "normal", 6, 0), 6);
  ASSERT_TRUE(wait_ready(pair.tli, POLLIN, 2000));
  char buf[16] = {};
  int flags = 0;
  // Room for 16 bytes, yet only the urgent byte comes back, alone, with T_EXPEDITED.
  ASSERT_EQ(t_rcv(pair.tli, buf, sizeof buf, &flags), 1);
  EXPECT_EQ(flags, T_EXPEDITED);
  EXPECT_EQ(buf[0], 'U');
  ASSERT_EQ(t_rcv(pair.tli, buf, sizeof buf, &flags), 6);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(std::string(buf, 6), "normal");

  /* Layer to peer: one byte of TCP urgent data; more is refused. */
  EXPECT_EQ(t_snd(pair.tli, "XY", 2, T_EXPEDITED), -1);
  // TCP carries a single urgent byte (etsdu 1), so a two-byte expedited send is refused.
  EXPECT_EQ(t_errno, TBADDATA);
  ASSERT_EQ(t_snd(pair.tli, "B", 1, T_EXPEDITED), 1);
  ASSERT_EQ(t_snd(pair.tli, "after", 5, 0), 5);
  // POLLPRI on the peer signals the urgent byte.
  pollfd p {pair.peer.get(), POLLPRI, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char urgent = 0;
  ASSERT_EQ(recv(pair.peer.get(), &urgent, 1, MSG_OOB), 1);
  EXPECT_EQ(urgent, 'B');
  // MSG_WAITALL collects all five bytes even if they arrive split.
  ASSERT_EQ(recv(pair.peer.get(), buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "after");
}

/* A blocking t_rcv called before anything came: what the peer then sends
** ends the wait and comes out as it would have had it been there first.
** An urgent byte arriving alone must not be skipped by the stream read. */
TEST(TliTransfer, BlockingReceiveWakesForWhatArrivesLater) {
  // Each read's expected bytes, "!" marking a flagged read; release and reset instead make the
  // first t_rcv fail with TLOOK and leave that event for t_look.
  enum class Act { data, urgent_alone, data_and_urgent, release, reset };
  struct Case {
    const char *what;
    Act act;
    std::vector<std::string> reads;  // each t_rcv's bytes, "!" prefix: flagged
    int event;  // t_look after a failing t_rcv (TLOOK), 0 when all succeed
  } cases[] = {
      {"data", Act::data, {"abc"}, 0},
      {"urgent byte alone", Act::urgent_alone, {"!U"}, 0},
      {"data ending in an urgent byte", Act::data_and_urgent, {"!U", "ab"}, 0},
      {"release", Act::release, {}, T_ORDREL},
      {"reset", Act::reset, {}, T_DISCONNECT},
  };
  /* A receive that misses what came would wait for ever: an alarm ends it. */
  struct sigaction on_alarm {
  }, old {};
  // Without SA_RESTART the alarm makes a blocked call return with EINTR instead of resuming.
  on_alarm.sa_handler = [](int) {};  // no SA_RESTART
  sigaction(SIGALRM, &on_alarm, &old);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    std::thread peer([&] {
      // The delay makes sure t_rcv is already waiting when the peer acts.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      switch (c.act) {
        case Act::data:
          send(pair.peer.get(), "abc", 3, 0);
          break;
        case Act::urgent_alone:
          send(pair.peer.get(), "U", 1, MSG_OOB);
          break;
        case Act::data_and_urgent:
          // With MSG_OOB only the last of the three bytes is urgent; it is read first and flagged,
          // then "ab".
          send(pair.peer.get(), "abU", 3, MSG_OOB); /* the last byte is urgent */
          break;
        case Act::release:
          shutdown(pair.peer.get(), SHUT_WR);
          break;
        case Act::reset:
          reset_close(pair.peer);
          break;
      }
    });
    char buf[16] = {};
    int flags = -1;
    const auto start = Clock::now();
    // A single two-second shot: it_interval is zero, so it does not repeat.
    itimerval shot {{0, 0}, {2, 0}};
    setitimer(ITIMER_REAL, &shot, nullptr);
    int n = t_rcv(pair.tli, buf, sizeof buf, &flags);
    // errno is saved straight after t_rcv, before setitimer runs.
    const int rcv_errno = errno;
    itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    // At least 40 ms shows t_rcv really waited for the peer.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    peer.join();
    // TSYSERR with EINTR means the alarm ended the wait, so the arrival was missed.
    ASSERT_FALSE(n == -1 && t_errno == TSYSERR && rcv_errno == EINTR) << "t_rcv missed it";
    if (c.event != 0) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(t_errno, TLOOK);
      EXPECT_EQ(t_look(pair.tli), c.event);
      continue;
    }
    for (size_t i = 0; i < c.reads.size(); ++i) {
      // The first read was the blocking one made above.
      if (i > 0) n = t_rcv(pair.tli, buf, sizeof buf, &flags);
      const std::string &want = c.reads[i];
      const bool urgent = want[0] == '!';
      ASSERT_EQ(n, static_cast<int>(want.size()) - (urgent ? 1 : 0)) << "read " << i;
      EXPECT_EQ(flags, urgent ? T_EXPEDITED : 0);
      EXPECT_EQ(std::string(buf, n), want.substr(urgent ? 1 : 0));
    }
    /* Nothing more: a non-blocking receive finds nothing. */
    fcntl(pair.tli, F_SETFL, fcntl(pair.tli, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(t_rcv(pair.tli, buf, sizeof buf, &flags), -1);
    EXPECT_EQ(t_errno, TNODATA);
  }
  sigaction(SIGALRM, &old, nullptr);
}

/* A declared blocking mode is what a receive waits by, and it ends with
** the endpoint: an endpoint opened later on the same descriptor is asked
** again. A receive that wrongly waits is ended by an alarm. */
TEST(TliTransfer, ReceiveWaitsByTheDeclaredModeUntilTheEndpointCloses) {
  // A receive that should return at once but waits is ended by the two-second alarm instead of
  // hanging.
  struct sigaction on_alarm {
  }, old {};
  on_alarm.sa_handler = [](int) {};  // no SA_RESTART
  sigaction(SIGALRM, &on_alarm, &old);
  auto receive = [](int fd, char *buf) {
    int flags = 0;
    itimerval shot {{0, 0}, {2, 0}};
    setitimer(ITIMER_REAL, &shot, nullptr);
    const int n = t_rcv(fd, buf, 8, &flags);
    itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    return n;
  };
  char buf[8] = {};
  int first = -1;
  {
    Pair pair;
    first = pair.tli;
    fcntl(pair.tli, F_SETFL, fcntl(pair.tli, F_GETFL) | O_NONBLOCK);
    // Declares non-blocking, matching O_NONBLOCK, so the receive returns TNODATA at once.
    tli_mode_known(pair.tli, 1);
    EXPECT_EQ(receive(pair.tli, buf), -1);
    EXPECT_EQ(t_errno, TNODATA);
    fcntl(pair.tli, F_SETFL, fcntl(pair.tli, F_GETFL) & ~O_NONBLOCK);
    // Back to blocking, now declared too: the next receive waits for the byte the peer sends 50 ms
    // later.
    tli_mode_known(pair.tli, 0);
    std::thread peer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      send(pair.peer.get(), "x", 1, 0);
    });
    EXPECT_EQ(receive(pair.tli, buf), 1);
    EXPECT_EQ(buf[0], 'x');
    peer.join();
  }
  // The first pair's descriptors are all closed and the new pair opens its own in the same order,
  // so the lowest-free rule gives the endpoint the same number, which the assertion checks.
  Pair again;
  ASSERT_EQ(again.tli, first);
  // O_NONBLOCK is set with no declaration this time; the expected TNODATA shows the new endpoint
  // follows the descriptor and not the blocking mode declared for the old one.
  fcntl(again.tli, F_SETFL, fcntl(again.tli, F_GETFL) | O_NONBLOCK);
  EXPECT_EQ(receive(again.tli, buf), -1);
  EXPECT_EQ(t_errno, TNODATA);
  sigaction(SIGALRM, &old, nullptr);
}

TEST(TliTransfer, SendToResetPeerFailsAndProcessLives) {
  /* SIGPIPE at its default would end the process. */
  struct sigaction dfl {
  }, old {};
  // Left at its default, a SIGPIPE from any send would kill the test process.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  for (bool send_first : {false, true}) {
    SCOPED_TRACE(send_first ? "peer closed, reset by a send" : "peer reset");
    Pair pair;
    if (send_first) {
      // An orderly close: the first send below is still accepted, and the closed peer answers it
      // with a reset.
      pair.peer.reset();
      // The peer's close shows as readable input on the TLI side.
      ASSERT_TRUE(wait_ready(pair.tli, POLLIN, 2000));
      ASSERT_EQ(t_snd(pair.tli, "x", 1, 0), 1); /* answered by a reset */
    } else {
      reset_close(pair.peer);
    }
    // Waits on the socket itself, so the layer has not yet noticed the reset when t_snd runs.
    ASSERT_TRUE(wait_reset(pair.tli, 2000));
    EXPECT_EQ(t_snd(pair.tli, "data", 4, 0), -1);
    EXPECT_EQ(t_errno, TLOOK);
    EXPECT_EQ(t_look(pair.tli), T_DISCONNECT);
    // With a disconnect pending, even a POLLOUT request is reported ready by the layer.
    EXPECT_TRUE(tli_poll_events(pair.tli, POLLOUT) & TLI_POLL_READY);
    t_discon dis {};
    EXPECT_EQ(t_rcvdis(pair.tli, &dis), 0);
    EXPECT_EQ(dis.reason, ECONNRESET);
    // After the disconnect is taken the endpoint is no longer transferring data, so sends are out
    // of state.
    EXPECT_EQ(t_snd(pair.tli, "data", 4, 0), -1);
    EXPECT_EQ(t_errno, TOUTSTATE);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

/* A blocking call that a signal interrupts is TSYSERR with EINTR (the
** drivers make it again); the non-blocking one is TFLOW or TNODATA. */
TEST(TliTransfer, FlowControlAndInterruptedCalls) {
  struct sigaction on_alarm {
  }, old {};
  on_alarm.sa_handler = [](int) {};  // no SA_RESTART
  sigaction(SIGALRM, &on_alarm, &old);
  // The peer never reads, so small buffers on both sides fill quickly.
  Pair pair;  // the peer never reads
  int small = 16384;
  setsockopt(pair.tli, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  set_nonblocking(pair.tli);
  std::vector<char> chunk(65536, 'x');
  int n = 0;
  // Up to 1000 chunks of 64 KiB until the connection is full; TFLOW is expected well before that
  // bound.
  for (int i = 0; i < 1000 && (n = t_snd(pair.tli, chunk.data(), chunk.size(), 0)) > 0; ++i) {}
  ASSERT_EQ(n, -1);
  EXPECT_EQ(t_errno, TFLOW);
  char buf[8];
  int flags;
  EXPECT_EQ(t_rcv(pair.tli, buf, sizeof buf, &flags), -1);
  EXPECT_EQ(t_errno, TNODATA);

  // Blocking from here on: both calls below would wait for ever if the alarm did not end them.
  fcntl(pair.tli, F_SETFL, fcntl(pair.tli, F_GETFL) & ~O_NONBLOCK);
  // A send while the connection is full, and a receive while nothing is queued.
  struct Case {
    const char *what;
    bool send;
  } cases[] = {{"send on a full connection", true}, {"receive with nothing there", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A single 50 ms shot.
    itimerval shot {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &shot, nullptr);
    // Cleared so the EINTR below can only come from this call.
    errno = 0;
    int got = c.send ? t_snd(pair.tli, chunk.data(), chunk.size(), 0)
                     : t_rcv(pair.tli, buf, sizeof buf, &flags);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(t_errno, TSYSERR);
    EXPECT_EQ(errno, EINTR);
    // An interrupted call leaves the connection in data transfer.
    EXPECT_EQ(t_getstate(pair.tli), T_DATAXFER);
  }
  sigaction(SIGALRM, &old, nullptr);
}

TEST(TliRelease, AbortiveDisconnectResetsPeerAndKeepsDescriptor) {
  Pair pair;
  // An abortive disconnect: the peer sees a reset, and the endpoint stays open and bound.
  ASSERT_EQ(t_snddis(pair.tli, nullptr), 0);
  EXPECT_EQ(t_getstate(pair.tli), T_IDLE);
  char c;
  pollfd p {pair.peer.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  errno = 0;
  EXPECT_EQ(recv(pair.peer.get(), &c, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  // The descriptor is still valid after the disconnect.
  EXPECT_NE(fcntl(pair.tli, F_GETFD), -1);
  EXPECT_EQ(t_unbind(pair.tli), 0);
  EXPECT_EQ(t_getstate(pair.tli), T_UNBND);
  EXPECT_EQ(t_close(pair.tli), 0);
  // Already closed, so the Pair destructor must not t_close it again.
  pair.tli = -1;
}

TEST(TliRelease, OrderlyReleaseBothWays) {
  Pair pair;
  // Only the sending side closes; receiving continues.
  ASSERT_EQ(t_sndrel(pair.tli), 0);
  EXPECT_EQ(t_getstate(pair.tli), T_OUTREL);
  EXPECT_EQ(t_snd(pair.tli, "x", 1, 0), -1);
  EXPECT_EQ(t_errno, TOUTSTATE);
  char c;
  EXPECT_EQ(recv(pair.peer.get(), &c, 1, 0), 0); /* the peer reads EOF */
  // The peer can still send after reading the end of input, then releases its own side.
  ASSERT_EQ(send(pair.peer.get(), "late", 4, 0), 4);
  shutdown(pair.peer.get(), SHUT_WR);
  ASSERT_TRUE(wait_ready(pair.tli, POLLIN, 2000));
  /* Data sent before the release comes first. */
  EXPECT_EQ(t_rcvrel(pair.tli), -1);
  // Data sent before the release must be read first, so t_rcvrel is refused with TLOOK until it
  // has been.
  EXPECT_EQ(t_errno, TLOOK);
  char buf[8];
  int flags;
  EXPECT_EQ(t_rcv(pair.tli, buf, sizeof buf, &flags), 4);
  EXPECT_EQ(wait_event(pair.tli, 2000), T_ORDREL);
  EXPECT_EQ(t_rcvrel(pair.tli), 0);
  // Both sides released: the endpoint is bound-idle.
  EXPECT_EQ(t_getstate(pair.tli), T_IDLE);
  EXPECT_EQ(t_unbind(pair.tli), 0);
}

/* A TLI listener on an ephemeral port with its plain callers. */
struct TliListen : ::testing::Test {
  // Bound to an ephemeral loopback port with a queue of 500, so the listener holds incoming
  // connections until tests take and accept them.
  int listener = -1;
  uint16_t port = 0;
  void SetUp() override {
    listener = t_open("/dev/tcp", O_RDWR, nullptr);
    ASSERT_GE(listener, 0);
    sockaddr_in any = loopback(0);
    struct t_bind req {};
    req.addr = {sizeof any, sizeof any, reinterpret_cast<char *>(&any)};
    req.qlen = 500;
    ASSERT_EQ(t_bind(listener, &req, nullptr), 0);
    port = port_of(listener);
  }
  void TearDown() override {
    if (listener >= 0) {
      EXPECT_EQ(t_close(listener), 0);
    }
  }
  /* Waits for the indication and takes it; returns its sequence. */
  int take(sockaddr_in *caller = nullptr) {
    // The address buffer has maxlen 16 and len 0; t_listen fills the caller's address and the
    // sequence used by t_accept and t_rcvdis.
    EXPECT_EQ(wait_event(listener, 2000), T_LISTEN);
    sockaddr_in addr {};
    t_call call {};
    call.addr = {sizeof addr, 0, reinterpret_cast<char *>(&addr)};
    EXPECT_EQ(t_listen(listener, &call), 0) << t_errno;
    if (caller != nullptr) *caller = addr;
    return call.sequence;
  }
  /* t_accept of sequence onto a fresh bound endpoint; its descriptor or -1. */
  int accept_on_new(int sequence) {
    // The new endpoint is bound to any address before the connection moves onto it. On failure it
    // is closed and t_accept's t_errno is put back, so the caller sees that error whatever t_close
    // leaves behind.
    int fd = t_open("/dev/tcp", O_RDWR, nullptr);
    EXPECT_EQ(t_bind(fd, nullptr, nullptr), 0);
    t_call call {};
    call.sequence = sequence;
    if (t_accept(listener, fd, &call) == 0) return fd;
    int error = t_errno;
    t_close(fd);
    t_errno = error;
    return -1;
  }
};

TEST_F(TliListen, HeldConnectionMovesOntoTheAcceptingEndpoint) {
  Fd caller = plain_connect(port);
  sockaddr_in from {};
  int seq = take(&from);
  // Sequences are positive; 0 belongs to outgoing connects.
  EXPECT_GT(seq, 0);
  EXPECT_EQ(ntohs(from.sin_port), port_of(caller.get()));
  // T_INCON while a taken indication awaits accept; back to T_IDLE once it is accepted.
  EXPECT_EQ(t_getstate(listener), T_INCON);
  int fd = accept_on_new(seq);
  ASSERT_GE(fd, 0) << t_errno;
  EXPECT_EQ(t_getstate(fd), T_DATAXFER);
  EXPECT_EQ(t_getstate(listener), T_IDLE);
  // The accepted endpoint is also kept across exec.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(t_snd(fd, "hello", 5, 0), 5);
  char buf[8];
  ASSERT_EQ(recv(caller.get(), buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  t_call again {};
  again.sequence = seq;
  int other = t_open("/dev/tcp", O_RDWR, nullptr);
  ASSERT_EQ(t_bind(other, nullptr, nullptr), 0);
  EXPECT_EQ(t_accept(listener, other, &again), -1);
  // A sequence that was already accepted is no longer held: TBADDATA.
  EXPECT_EQ(t_errno, TBADDATA);
  t_close(other);
  t_close(fd);
}

TEST_F(TliListen, CallerResetWithdrawsItsHeldConnection) {
  Fd first = plain_connect(port);
  int seq1 = take();
  Fd second = plain_connect(port);
  int seq2 = take();
  EXPECT_NE(seq1, seq2);
  // The reset withdraws the first held connection while the second stays.
  reset_close(first);
  bool ready = false;
  // Polls the layer's own readiness, up to 100 times 10 ms, until it learns of the reset.
  for (int i = 0; i < 100 && !ready; ++i) {
    ready = (tli_poll_events(listener, POLLIN) & TLI_POLL_READY) != 0;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  EXPECT_EQ(t_look(listener), T_DISCONNECT);
  t_call call {};
  call.sequence = seq2;
  int fd = t_open("/dev/tcp", O_RDWR, nullptr);
  ASSERT_EQ(t_bind(fd, nullptr, nullptr), 0);
  EXPECT_EQ(t_accept(listener, fd, &call), -1);
  // A pending disconnect blocks t_accept with TLOOK, even for a different sequence.
  EXPECT_EQ(t_errno, TLOOK);
  t_discon dis {};
  ASSERT_EQ(t_rcvdis(listener, &dis), 0);
  // The disconnect names the withdrawn sequence.
  EXPECT_EQ(dis.sequence, seq1);
  EXPECT_EQ(dis.reason, ECONNRESET);
  EXPECT_EQ(t_look(listener), 0);
  // The failed attempt left fd bound and usable, so the same endpoint accepts seq2.
  EXPECT_EQ(t_accept(listener, fd, &call), 0) << t_errno;
  t_close(fd);
  EXPECT_EQ(accept_on_new(seq1), -1);
  // seq1 was withdrawn, so it can no longer be accepted.
  EXPECT_EQ(t_errno, TBADDATA);
}

TEST_F(TliListen, AnotherWaitingConnectionIsLookAtAccept) {
  Fd first = plain_connect(port);
  int seq1 = take();
  Fd second = plain_connect(port);
  ASSERT_TRUE(wait_ready(listener, POLLIN, 2000));
  // A second, not yet taken, connection makes t_accept of the first fail with TLOOK until it is
  // taken.
  EXPECT_EQ(accept_on_new(seq1), -1);
  EXPECT_EQ(t_errno, TLOOK);
  int seq2 = take();
  int fd1 = accept_on_new(seq1);
  int fd2 = accept_on_new(seq2);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  /* Each caller reaches its own endpoint. */
  ASSERT_EQ(send(first.get(), "1", 1, 0), 1);
  ASSERT_EQ(send(second.get(), "2", 1, 0), 1);
  char c = 0;
  int flags;
  ASSERT_TRUE(wait_ready(fd1, POLLIN, 2000));
  EXPECT_EQ(t_rcv(fd1, &c, 1, &flags), 1);
  EXPECT_EQ(c, '1');
  ASSERT_TRUE(wait_ready(fd2, POLLIN, 2000));
  EXPECT_EQ(t_rcv(fd2, &c, 1, &flags), 1);
  EXPECT_EQ(c, '2');
  t_close(fd1);
  t_close(fd2);
}

/* Each negotiated option against getsockopt, and T_DEFAULT reading it. */
TEST(TliOptions, NegotiatedValuesMatchGetsockopt) {
  // Each option record is four ints: level, name, value length and value; the table pairs each
  // level and name with the socket option it must set, and for linger the value is its seconds.
  struct Case {
    const char *what;
    int level, name, value;
    int sys_level, sys_name;
    bool linger;
  } cases[] = {
      {"TCP_NODELAY", 6, 1, 1, IPPROTO_TCP, TCP_NODELAY, false},
      {"SO_REUSEADDR", 65535, 4, 1, SOL_SOCKET, SO_REUSEADDR, false},
      {"SO_KEEPALIVE", 65535, 8, 1, SOL_SOCKET, SO_KEEPALIVE, false},
      {"SO_LINGER", 65535, 128, 60, SOL_SOCKET, SO_LINGER, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Endpoint ep;
    // A 16-byte record with value length 4.
    int request[4] = {c.level, c.name, 4, c.value};
    int answer[4] = {};
    struct t_optmgmt req {
    }, ret {};
    req.opt = {sizeof request, sizeof request, reinterpret_cast<char *>(request)};
    req.flags = T_NEGOTIATE;
    ret.opt = {sizeof answer, 0, reinterpret_cast<char *>(answer)};
    ASSERT_EQ(t_optmgmt(ep.get(), &req, &ret), 0) << t_errno;
    // The answer is one 16-byte record of the same layout.
    EXPECT_EQ(ret.opt.len, 16u);
    int actual = 0;
    if (c.linger) {
      linger l {};
      socklen_t len = sizeof l;
      ASSERT_EQ(getsockopt(ep.get(), c.sys_level, c.sys_name, &l, &len), 0);
      // Negotiating a linger time also turns lingering on.
      EXPECT_EQ(l.l_onoff, 1);
      actual = l.l_linger;
    } else {
      socklen_t len = sizeof actual;
      ASSERT_EQ(getsockopt(ep.get(), c.sys_level, c.sys_name, &actual, &len), 0);
    }
    EXPECT_EQ(actual, c.value);
    EXPECT_EQ(answer[0], c.level);
    EXPECT_EQ(answer[1], c.name);
    EXPECT_EQ(answer[2], 4);
    // The answer carries the value the socket really has.
    EXPECT_EQ(answer[3], actual);

    /* T_DEFAULT: the header alone, its length given as 0. */
    int query[4] = {c.level, c.name, 0, 0};
    int read_back[4] = {};
    req.opt = {0, 0, reinterpret_cast<char *>(query)};
    req.flags = T_DEFAULT;
    ret.opt = {sizeof read_back, 0, reinterpret_cast<char *>(read_back)};
    ASSERT_EQ(t_optmgmt(ep.get(), &req, &ret), 0) << t_errno;
    // The value read back is the one negotiated above.
    EXPECT_EQ(read_back[3], actual);
  }
}

TEST(TliOptions, RefusesUnknownOptionsAndShortBuffers) {
  Endpoint ep;
  int answer[4];
  // Each case breaks one rule: the option's name or level, the value length, the request or answer
  // length, the linger value's sign, or the flag.
  struct Case {
    const char *what;
    int record[4];
    unsigned int len;
    int flags;
    unsigned int answer_room;
    int error;
  } cases[] = {
      {"unknown name", {65535, 2, 4, 1}, 16, T_NEGOTIATE, 16, TNOTSUPPORT},
      {"unknown level", {7, 1, 4, 1}, 16, T_NEGOTIATE, 16, TNOTSUPPORT},
      {"value length not 4", {6, 1, 8, 1}, 16, T_NEGOTIATE, 16, TBADDATA},
      {"short request", {6, 1, 4, 1}, 12, T_NEGOTIATE, 16, TBADDATA},
      {"short answer", {6, 1, 4, 1}, 16, T_NEGOTIATE, 12, TBADDATA},
      {"negative linger", {65535, 128, 4, -1}, 16, T_NEGOTIATE, 16, TBADDATA},
      {"check flag", {6, 1, 4, 1}, 16, 8, 16, TNOTSUPPORT},
  };
  // Not const: record is passed as a writable char buffer.
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    struct t_optmgmt req {
    }, ret {};
    // maxlen stays 16 while len varies; only the "short request" case is short.
    req.opt = {16, c.len, reinterpret_cast<char *>(c.record)};
    req.flags = c.flags;
    ret.opt = {c.answer_room, 0, reinterpret_cast<char *>(answer)};
    EXPECT_EQ(t_optmgmt(ep.get(), &req, &ret), -1);
    EXPECT_EQ(t_errno, c.error);
  }
}

TEST(TliSync, AdoptsSocketInheritedAcrossExecAndRefusesFiles) {
  Pair pair;
  // Sent before the fork so the child finds data queued.
  ASSERT_EQ(send(pair.peer.get(), "hi", 2, 0), 2);
  dvz_test::TempDir dir;
  std::string path = dir.path() + "/plain";
  Fd file(open(path.c_str(), O_CREAT | O_RDWR, 0600));
  ASSERT_GE(file.get(), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);

  // Comma-separated decimals, the format SyncChild parses.
  std::string fds =
      std::to_string(pair.tli) + "," + std::to_string(file.get()) + "," + std::to_string(out[1]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child sets the variable and re-executes this binary, where SyncChild reports before any
  // test runs; 127 means exec failed.
  if (child == 0) {
    setenv(sync_child_variable, fds.c_str(), 1);
    char *argv[] = {const_cast<char *>("tli_test"), nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  // The parent's write end is closed so that read sees end of file once the child exits.
  close(out[1]);
  std::string report;
  char buf[128];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    report.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  /* state T_DATAXFER, event T_DATA, the data, then -1 TBADF for the file. */
  EXPECT_EQ(report, "5 4 2:hi -1 4");

  /* In this process: the layer's own endpoint, a file, a foreign socket. */
  EXPECT_EQ(t_sync(pair.tli), T_DATAXFER);
  EXPECT_EQ(t_sync(file.get()), -1);
  EXPECT_EQ(t_errno, TBADF);
  int unix_pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unix_pair), 0);
  // A socket that is not a TCP socket is refused like a file.
  EXPECT_EQ(t_sync(unix_pair[0]), -1);
  EXPECT_EQ(t_errno, TBADF);
  close(unix_pair[0]);
  close(unix_pair[1]);
  /* A plain listening socket is adopted as a listener. */
  Fd plain = plain_listener();
  // A plain listening socket is adopted as bound-idle, and its queued callers then show as
  // T_LISTEN.
  EXPECT_EQ(t_sync(plain.get()), T_IDLE);
  Fd caller = plain_connect(port_of(plain.get()));
  EXPECT_EQ(wait_event(plain.get(), 2000), T_LISTEN);
  // Released so the Fd does not close it again after t_close.
  EXPECT_EQ(t_close(plain.release()), 0);
}

TEST(TliUnitdata, NotSupportedOnTcp) {
  Endpoint ep;
  // A connection-mode provider: datagram calls are refused even with the endpoint bound.
  ASSERT_EQ(t_bind(ep.get(), nullptr, nullptr), 0);
  t_unitdata ud {};
  int flags;
  EXPECT_EQ(t_sndudata(ep.get(), &ud), -1);
  EXPECT_EQ(t_errno, TNOTSUPPORT);
  EXPECT_EQ(t_rcvudata(ep.get(), &ud, &flags), -1);
  EXPECT_EQ(t_errno, TNOTSUPPORT);
}

TEST(TliAlloc, RecordsHaveTheProviderSizes) {
  Endpoint ep;
  // Expected maxlen of each buffer, taken from the provider's sizes: 16 for addresses and options,
  // 0 where the provider offers no data (-2).
  struct Case {
    int type, fields;
    unsigned int addr, opt, udata;
  } cases[] = {
      {T_BIND, T_ALL, 16, 0, 0},
      {T_CALL, T_ADDR | T_OPT, 16, 16, 0},
      {T_CALL, T_ALL, 16, 16, 0}, /* connect data not offered (-2) */
      {T_DIS, T_ALL, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    void *p = t_alloc(ep.get(), c.type, c.fields);
    ASSERT_NE(p, nullptr);
    if (c.type == T_BIND) {
      auto *b = static_cast<struct t_bind *>(p);
      EXPECT_EQ(b->addr.maxlen, c.addr);
      EXPECT_EQ(b->addr.len, 0u);
      EXPECT_NE(b->addr.buf, nullptr);
    } else if (c.type == T_CALL) {
      auto *call = static_cast<t_call *>(p);
      EXPECT_EQ(call->addr.maxlen, c.addr);
      EXPECT_EQ(call->opt.maxlen, c.opt);
      EXPECT_EQ(call->udata.maxlen, c.udata);
      // A zero size gets no buffer at all.
      EXPECT_EQ(call->udata.buf, nullptr);
    } else {
      EXPECT_EQ(static_cast<t_discon *>(p)->udata.maxlen, c.udata);
    }
    EXPECT_EQ(t_free(p, c.type), 0);
  }
  // A record type the layer refuses gives a null result with TNOTSUPPORT.
  EXPECT_EQ(t_alloc(ep.get(), 2, T_ALL), nullptr);
  EXPECT_EQ(t_errno, TNOTSUPPORT);
  // A descriptor that is not an endpoint gives TBADF.
  EXPECT_EQ(t_alloc(-1, T_BIND, T_ALL), nullptr);
  EXPECT_EQ(t_errno, TBADF);
}

// Atomic because the signal handlers increment them while the test thread reads them.
std::atomic<int> sigpoll_count {0};
std::atomic<int> sigurg_count {0};

TEST(TliSetsig, InputSignalsComeUntilStopped) {
  struct sigaction on_poll {
  }, on_urg {}, old_poll {}, old_urg {};
  on_poll.sa_handler = [](int) { ++sigpoll_count; };
  on_urg.sa_handler = [](int) { ++sigurg_count; };
  sigaction(SIGPOLL, &on_poll, &old_poll);
  sigaction(SIGURG, &on_urg, &old_urg);
  Pair pair;
  // Waits up to 200 times 5 ms for the count to reach at_least and returns whatever it reached.
  auto wait_count = [](std::atomic<int> &count, int at_least) {
    for (int i = 0; i < 200 && count < at_least; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count.load();
  };
  ASSERT_EQ(tli_setsig(pair.tli, S_INPUT), 0);
  // The process is made the socket's owner so it receives the signals.
  EXPECT_EQ(fcntl(pair.tli, F_GETOWN), getpid());
  ASSERT_EQ(send(pair.peer.get(), "d", 1, 0), 1);
  EXPECT_GE(wait_count(sigpoll_count, 1), 1);
  // Urgent data raises SIGURG rather than SIGPOLL.
  ASSERT_EQ(send(pair.peer.get(), "u", 1, MSG_OOB), 1);
  EXPECT_GE(wait_count(sigurg_count, 1), 1);

  ASSERT_EQ(tli_setsig(pair.tli, 0), 0);
  EXPECT_EQ(fcntl(pair.tli, F_GETFL) & O_ASYNC, 0);
  // Snapshots taken once signalling is switched off.
  int polls = sigpoll_count, urgs = sigurg_count;
  ASSERT_EQ(send(pair.peer.get(), "v", 1, MSG_OOB), 1);
  ASSERT_TRUE(wait_ready(pair.tli, POLLIN, 2000));
  // Extra time for any late signal to arrive before the counts are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sigpoll_count, polls);
  EXPECT_EQ(sigurg_count, urgs);
  // An event mask the layer rejects fails with EINVAL.
  EXPECT_EQ(tli_setsig(pair.tli, 2), -1);
  EXPECT_EQ(errno, EINVAL);
  sigaction(SIGPOLL, &old_poll, nullptr);
  sigaction(SIGURG, &old_urg, nullptr);
}

TEST(TliDescriptors, OpenCloseCyclesLeaveNothingOpen) {
  // Each round's accepted peer is closed at the end of the round, so the queue never fills.
  Fd listener = plain_listener(64);
  const uint16_t port = port_of(listener.get());
  // Bound but not listening, so connects to it are refused.
  Fd silent(socket(AF_INET, SOCK_STREAM, 0)); /* bound, not listening: refuses */
  sockaddr_in in = loopback(0);
  ASSERT_EQ(bind(silent.get(), reinterpret_cast<sockaddr *>(&in), sizeof in), 0);
  // Counted after the fixed sockets are open, so only what the rounds leave behind can change the
  // count.
  const int before = count_open_fds();
  for (int i = 0; i < 25; ++i) {
    /* Connect, abort, unbind, close. */
    int fd = tli_connect(port);
    Fd peer(accept(listener.get(), nullptr, nullptr));
    ASSERT_EQ(t_snddis(fd, nullptr), 0);
    ASSERT_EQ(t_unbind(fd), 0);
    ASSERT_EQ(t_close(fd), 0);
    /* A listener closed while it holds a connection. */
    int tli_listener = t_open("/dev/tcp", O_RDWR, nullptr);
    // A zeroed request with a queue of 5: any address, listening; the port is read back with
    // getsockname.
    struct t_bind req {};
    req.qlen = 5;
    ASSERT_EQ(t_bind(tli_listener, &req, nullptr), 0);
    sockaddr_in bound {};
    socklen_t len = sizeof bound;
    getsockname(tli_listener, reinterpret_cast<sockaddr *>(&bound), &len);
    Fd caller = plain_connect(ntohs(bound.sin_port));
    t_call call {};
    // The connection is taken but never accepted, so t_close must release what the listener still
    // holds.
    ASSERT_EQ(t_listen(tli_listener, &call), 0);
    ASSERT_EQ(t_close(tli_listener), 0);
    /* A refused connect. */
    int refused = t_open("/dev/tcp", O_RDWR, nullptr);
    ASSERT_EQ(t_bind(refused, nullptr, nullptr), 0);
    sockaddr_in nowhere = loopback(port_of(silent.get()));
    // The call record filled by t_listen is reused, now addressed to the refusing port.
    call.addr = {sizeof nowhere, sizeof nowhere, reinterpret_cast<char *>(&nowhere)};
    EXPECT_EQ(t_connect(refused, &call, nullptr), -1);
    ASSERT_EQ(t_close(refused), 0);
  }
  // Equal counts mean every close, even after an abort, a held connection or a refusal, freed
  // everything it had opened.
  EXPECT_EQ(count_open_fds(), before);
}

}  // namespace
