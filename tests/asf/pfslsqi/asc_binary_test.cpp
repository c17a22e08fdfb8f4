/*
** Tests of the binary connect request and response codec: the exact wire
** layout of sections 101 and 108 and of the optional sections, reading
** back what was written, the reader's checks against the bytes left
** (truncation at every offset, lying counts and lengths, a short section
** 116), skipped unknown sections, allocation failures without leaks, and
** the 6-bit text form against Python's base64 through a committed table.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "al/counting_memory.h"
#include "asc_codec.h"
#include "asc_wire_bytes.h"
#include "gen_strings.h"

namespace {

using asc_test::Bytes;
using asf_test::CountingMemory;

// Lets string literals fill the records' char * fields.
char *S(const char *s) { return const_cast<char *>(s); }

/* A client's connect parameters as the runtime fills them. */
ascbinreq client_params(int userkind, const char *user, const char *password) {
  // Zero-initialised, so word[1] and word[2] stay 0, matching the two u32(0) that expected_head
  // writes after 311.
  ascbinreq p {};
  std::strcpy(p.progname, "sqlexec");
  p.version = S("9.250");
  p.clientid = S("dvz");
  p.pfname = S("sqli");
  p.word[0] = 311;
  p.userkind = userkind;
  p.user = S(user);
  p.password = S(password);
  // The copies include the terminating zero: 3 bytes for "ol" and 7 for "tlitcp".
  std::memcpy(p.pairs.product, "ol", 3);
  p.pairs.level = 61;
  std::memcpy(p.pairs.protocol, "tlitcp", 7);
  p.pairs.version = 1;
  return p;
}

/* Sections 101 and 108 of client_params, built from the tables. */
Bytes expected_head(int32_t level, const ascbinreq &p) {
  Bytes b;
  // Section 101 holds the level as 32 bits, then a 16-bit length of 6 that covers "IEEEM" and the
  // zero byte raw copies with it.
  b.u16(101).u32(static_cast<uint32_t>(level)).u16(6).raw("IEEEM", 6);
  // Section 108 starts with the program name as a fixed 12-byte field, followed by three
  // length-prefixed strings.
  b.u16(108).fixed(p.progname, 12).str(p.version).str(p.clientid).str(p.pfname);
  b.u32(311).u32(0).u32(0).u16(static_cast<uint32_t>(p.userkind));
  // With userkind 0 the user and password are not written at all, only two zero lengths. That is
  // why the "no user" case can pass "ignored" text that never appears in the bytes.
  if (p.userkind != 0)
    b.str(p.user).str(p.password);
  else
    b.u16(0).u16(0);
  // Product and protocol are fixed 8-byte fields, each followed by its 32-bit number, 61 and 1
  // from client_params.
  b.fixed(p.pairs.product, 8).u32(61).fixed(p.pairs.protocol, 8).u32(1);
  return b;
}

/* Writes with ascBinary mode 1 into a room of room bytes. */
struct Written {
  int rc;
  asfsvcctl ctl;
  std::string bytes;
};
Written write_binary(ascbinreq *params, pfrequest *request, evlist_t *envlist,
                     asfprocinfo *procinfo, int32_t room = 2056, int32_t level = 61) {
  Written w {};
  // One byte beyond room is allocated, so a room of 0 still gives a usable pointer.
  std::vector<char> area(static_cast<size_t>(room) + 1);
  rscbufctl buf {};
  buf.p = area.data();
  buf.size = room;
  w.rc = ascBinary(&w.ctl, asc_mode_write, &buf, &level, &params, &request, &envlist, procinfo,
                   nullptr);
  // On success buf.size has been replaced by the count of bytes written, which is how much of the
  // area is kept.
  if (w.rc == 0) w.bytes.assign(area.data(), static_cast<size_t>(buf.size));
  return w;
}

/* Everything a read returns, freed with the object. */
struct Read {
  int rc = 0;
  asfsvcctl ctl {};
  int32_t level = 0;
  ascbinreq *params = nullptr;
  pfrequest *request = nullptr;
  evlist_t *envlist = nullptr;
  asfprocinfo procinfo {};
  pfdatafmt fmt {};
  int32_t left = 0;
  Read() = default;
  Read(const Read &) = delete;
  // Frees whatever the read handed back, also after a failed read; the leak checks depend on this.
  ~Read() {
    ascFreeParams(params);
    ascFreeRequest(request);
    ascFreeEnvlist(envlist);
    ascFreeProcinfo(&procinfo);
  }
};
void read_binary(Read &r, const std::string &bytes) {
  // The zero byte appended after the copy lies outside buf.size, so the reader is offered only
  // bytes.size() bytes.
  std::vector<char> area(bytes.begin(), bytes.end());
  area.push_back('\0');
  rscbufctl buf {};
  buf.p = area.data();
  buf.size = static_cast<int32_t>(bytes.size());
  r.rc = ascBinary(&r.ctl, asc_mode_read, &buf, &r.level, &r.params, &r.request, &r.envlist,
                   &r.procinfo, &r.fmt);
  // After a read, buf.size holds the bytes left unread. Responses end in a 2-byte code 127 that
  // the reader does not consume, so a full read leaves 2.
  r.left = buf.size;
}

TEST(AscBinaryWrite, LaysOutTheLevelAndParameterSectionsFieldByField) {
  struct Case {
    const char *name;
    int userkind;
    const char *user;
    const char *password;
  } cases[] = {
      {"no user: two empty strings", 0, "ignored", "ignored"},
      {"user and password", 1, "alice", "secret"},
      {"user without password", 1, "bob", nullptr},
  };
  for (const Case &c : cases) {
    ascbinreq p = client_params(c.userkind, c.user, c.password);
    Written w = write_binary(&p, nullptr, nullptr, nullptr);
    ASSERT_EQ(w.rc, 0) << c.name;
    EXPECT_EQ(w.bytes, expected_head(61, p).text()) << c.name;
  }
}

TEST(AscBinaryWrite, CutsATwelveCharacterProgramNameInTheRecordToo) {
  ascbinreq p = client_params(0, nullptr, nullptr);
  std::memcpy(p.progname, "abcdefghijkl", 12);
  Written w = write_binary(&p, nullptr, nullptr, nullptr);
  ASSERT_EQ(w.rc, 0);
  // Section 101 takes 14 bytes (2 code, 4 level, 2 length, 6 text) and the 108 code takes 2 more,
  // so the program name starts at offset 16. Its twelfth byte goes out as zero, and the write also
  // sets p.progname[11] to zero.
  EXPECT_EQ(w.bytes.substr(16, 12), std::string("abcdefghijk\0", 12));
  EXPECT_EQ(p.progname[11], '\0');
}

TEST(AscBinaryWrite, WritesTheOptionalSectionsInTheirOrder) {
  ascbinreq p = client_params(0, nullptr, nullptr);
  pfconkind ck {};
  ck.kind = 2;
  ck.flags = 3;
  ck.str[asc_str_server] = S("srv");
  ck.str[asc_str_dbname] = S("db");
  pfrequest req {asc_pf_conkind, &ck};
  char *names[] = {S("DBPATH"), S("LANG")};
  char *values[] = {S("."), S("C")};
  evlist_t env {2, names, values};
  asfprocinfo pi {0, 4242, 0, S("host"), nullptr, S("/tmp"), 1000, 100};
  Written w = write_binary(&p, &req, &env, &pi);
  ASSERT_EQ(w.rc, 0);
  Bytes b = expected_head(61, p);
  // Of the conkind strings only server and dbname are set; the other four of the six string slots
  // go out as zero lengths.
  b.u16(104).u16(2).u32(3).str("srv").str("db");
  for (int i = 0; i < 4; ++i)
    b.u16(0);
  b.u16(106).u16(2).str("DBPATH").str(".").str("LANG").str("C");
  // The null tty is written as an absent string between host and cwd.
  b.u16(107).u32(0).u32(4242).u32(0).str("host").str(nullptr).str("/tmp");
  // Section 116 carries its own length, 8, for the two 32-bit ids, uid and gid.
  b.u16(116).u16(8).u32(1000).u32(100);
  EXPECT_EQ(w.bytes, b.text());
}

TEST(AscBinaryWrite, StatusStringListAndOpaqueSections) {
  ascbinreq p = client_params(0, nullptr, nullptr);
  // This is the size of sections 101 and 108, so each case compares only the optional section that
  // follows them.
  size_t head = expected_head(61, p).v.size();

  // Message {9, 0, "x"} has length 0, so none of its text is written. {1, 2, nullptr} has no text,
  // so it goes out with length 0 despite its 2.
  pfmsgent msgs[] = {{7, 3, S("abc")}, {9, 0, S("x")}, {1, 2, nullptr}};
  pfstatus st {};
  st.subkind = asc_sub_status;
  std::memcpy(st.raw, "\1\2\3\4\5\6", 6);
  st.errnum = -329;
  st.isamerr = -111;
  st.warnbits = 0x41;
  st.count = 3;
  st.msgs = msgs;
  pfrequest status {asc_pf_status, &st};
  Bytes sb;
  // errnum and isamerr are written as 16-bit values: -329 becomes 65536 - 329 = 0xFEB7, and -111
  // becomes 0xFF91.
  sb.u16(102).raw("\1\2\3\4\5\6", 6).u16(0xFEB7).u16(0xFF91).u16(0x41).u16(3);
  sb.u16(7).u16(3).raw("abc", 3).u16(9).u16(0).u16(1).u16(0);

  std::vector<char *> many;
  std::vector<std::string> texts;
  for (int i = 0; i < 150; ++i) {
    texts.emplace_back("n");
    texts.back() += std::to_string(i);
  }
  for (auto &t : texts)
    many.push_back(t.data());
  pfstrlist list {150, many.data()};
  pfstatus lst {};
  lst.subkind = 5;
  lst.list = &list;
  pfrequest strlist {asc_pf_status, &lst};
  Bytes lb;
  // A list of 150 names is written with a count of 120 and only its first 120 strings; the last 30
  // are dropped.
  lb.u16(103).u16(120);
  for (int i = 0; i < 120; ++i)
    lb.str(texts[static_cast<size_t>(i)].c_str());

  pfopaque op {S("\0\1\2"), 3};
  pfrequest opaque {asc_pf_opaque, &op};
  Bytes ob;
  // Opaque bytes go out as a length and a raw copy, so the payload's leading zero byte is kept.
  ob.u16(105).u16(3).raw("\0\1\2", 3);

  struct Case {
    const char *name;
    pfrequest *req;
    const Bytes &want;
  } cases[] = {{"status", &status, sb}, {"list of 150", &strlist, lb}, {"opaque", &opaque, ob}};
  for (const Case &c : cases) {
    Written w = write_binary(&p, c.req, nullptr, nullptr);
    ASSERT_EQ(w.rc, 0) << c.name;
    EXPECT_EQ(w.bytes.substr(head), c.want.text()) << c.name;
  }
}

TEST(AscBinaryWrite, Failures) {
  ascbinreq p = client_params(1, "user", "pw");
  pfrequest bad {7, nullptr};
  // A request of type 7 is refused with asfcode -25563 and yields no bytes.
  Written w = write_binary(&p, &bad, nullptr, nullptr);
  EXPECT_EQ(w.rc, -1);
  EXPECT_EQ(w.ctl.asfcode, -25563);

  Written none = write_binary(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(none.rc, -1);

  /* Every room short of the message plus one byte fails with -408. */
  size_t need = expected_head(61, p).v.size();
  for (int32_t room = 0; room <= static_cast<int32_t>(need); ++room) {
    Written s = write_binary(&p, nullptr, nullptr, nullptr, room);
    EXPECT_EQ(s.rc, -1) << room;
    EXPECT_EQ(s.ctl.asfcode, -408) << room;
  }
  EXPECT_EQ(write_binary(&p, nullptr, nullptr, nullptr, static_cast<int32_t>(need) + 1).rc, 0);
}

/* A response from the peer: sections 101 and 108, optional tail, 127. */
std::string response(const Bytes &tail, const char *format = "IEEEM") {
  Bytes b;
  // The peer here reports level 60, and read_binary must return it in level.
  b.u16(101).u32(60);
  // A null format is sent as a bare zero length, an absent string rather than an empty one.
  if (format == nullptr)
    b.u16(0);
  else
    b.str(format);
  b.u16(108).fixed("srvdvz", 12).str("9.40").str(nullptr).str("sqli");
  // The words 940, 1 and 2 come next, then userkind 1 with user "srvuser" and an absent password.
  b.u32(940).u32(1).u32(2).u16(1).str("srvuser").str(nullptr);
  b.fixed("ol", 8).u32(60).fixed("tlitcp", 8).u32(1);
  // The tail goes between section 108 and the end code 127, which closes every response.
  b.raw(tail.text()).u16(127);
  return b.text();
}

TEST(AscBinaryRead, ReadsTheParametersAndLeavesTheEndCode) {
  Read r;
  read_binary(r, response(Bytes()));
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.level, 60);
  EXPECT_STREQ(r.params->progname, "srvdvz");
  EXPECT_STREQ(r.params->version, "9.40");
  EXPECT_EQ(r.params->clientid, nullptr);
  EXPECT_STREQ(r.params->pfname, "sqli");
  EXPECT_EQ(r.params->word[0], 940);
  EXPECT_EQ(r.params->word[2], 2);
  EXPECT_EQ(r.params->userkind, 1);
  EXPECT_STREQ(r.params->user, "srvuser");
  EXPECT_EQ(r.params->password, nullptr);
  EXPECT_STREQ(r.params->pairs.product, "ol");
  EXPECT_EQ(r.params->pairs.level, 60);
  EXPECT_STREQ(r.params->pairs.protocol, "tlitcp");
  EXPECT_EQ(r.request, nullptr);
  EXPECT_EQ(r.envlist, nullptr);
  // With no section 107 or 116 in the response, pid and uid come back as -1 rather than 0.
  EXPECT_EQ(r.procinfo.pid, -1);
  EXPECT_EQ(r.procinfo.uid, -1);
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.fmt.word[0], 16);
  EXPECT_EQ(r.fmt.word[3], 0);
  EXPECT_EQ(r.fmt.word[5], 0);
}

TEST(AscBinaryRead, FloatFormatDecidesTheFourthFormatWord) {
  struct Case {
    const char *format;
    int32_t want;
  } cases[] = {{"IEEEM", 0}, {"IEEEI", 16}, {"", 16}, {nullptr, 1}};
  for (const Case &c : cases) {
    Read r;
    read_binary(r, response(Bytes(), c.format));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.fmt.word[3], c.want) << (c.format ? c.format : "none");
  }
}

TEST(AscBinaryRead, ReadsBackEveryOptionalSectionItWrote) {
  ascbinreq p = client_params(1, "u", "p w");
  pfconkind ck {};
  ck.kind = 11;
  ck.flags = 0x1000013;
  const char *strs[] = {"srv", "db", "larg", "lfile", "garg", "grp"};
  for (int i = 0; i < asc_str_count; ++i)
    ck.str[i] = S(strs[i]);
  pfrequest req {asc_pf_conkind, &ck};
  char *names[] = {S("A"), S("B C")};
  char *values[] = {S("x=y"), nullptr};
  evlist_t env {2, names, values};
  asfprocinfo pi {5, 4242, 7, S("host"), S("/dev/pts/1"), S("/tmp"), 1000, 100};
  Written w = write_binary(&p, &req, &env, &pi);
  ASSERT_EQ(w.rc, 0);
  Read r;
  // Two bytes are appended as the end code, because a write produces only the sections, as the
  // exact comparisons with expected_head show.
  read_binary(r, w.bytes + std::string("\0\x7f", 2));
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.level, 61);
  EXPECT_STREQ(r.params->password, "p w");
  ASSERT_NE(r.request, nullptr);
  ASSERT_EQ(r.request->type, asc_pf_conkind);
  auto *got = static_cast<pfconkind *>(r.request->rec);
  EXPECT_EQ(got->kind, 11);
  EXPECT_EQ(got->flags, 0x1000013);
  for (int i = 0; i < asc_str_count; ++i)
    EXPECT_STREQ(got->str[i], strs[i]) << i;
  ASSERT_NE(r.envlist, nullptr);
  ASSERT_EQ(r.envlist->count, 2);
  EXPECT_STREQ(r.envlist->names[1], "B C");
  EXPECT_STREQ(r.envlist->values[0], "x=y");
  // A null environment value survives the round trip as null, not as an empty string.
  EXPECT_EQ(r.envlist->values[1], nullptr);
  EXPECT_EQ(r.procinfo.word0, 5);
  EXPECT_EQ(r.procinfo.pid, 4242);
  EXPECT_STREQ(r.procinfo.tty, "/dev/pts/1");
  EXPECT_EQ(r.procinfo.gid, 100);

  pfmsgent msgs[] = {{7, 3, S("abc")}};
  pfstatus st {};
  st.subkind = asc_sub_status;
  st.errnum = -329;
  st.isamerr = -111;
  st.count = 1;
  st.msgs = msgs;
  pfrequest status {asc_pf_status, &st};
  Written ws = write_binary(&p, &status, nullptr, nullptr);
  Read rs;
  read_binary(rs, ws.bytes + std::string("\0\x7f", 2));
  ASSERT_EQ(rs.rc, 0);
  auto *gst = static_cast<pfstatus *>(rs.request->rec);
  EXPECT_EQ(gst->subkind, asc_sub_status);
  EXPECT_EQ(gst->errnum, -329);
  EXPECT_EQ(gst->isamerr, -111);
  ASSERT_EQ(gst->count, 1);
  EXPECT_EQ(gst->msgs[0].offset, 7);
  EXPECT_EQ(std::string(gst->msgs[0].text, 3), "abc");
}

TEST(AscBinaryRead, SkipsUnknownSectionsAndTheRestOfALongerIdSection) {
  Bytes tail;
  // Section 120 is unknown and is skipped by its length of 3. Section 116 claims 12 bytes; the
  // reader takes uid and gid and skips the last 4.
  tail.u16(120).u16(3).raw("xyz", 3);
  tail.u16(116).u16(12).u32(501).u32(20).u32(0xDEADBEEF);
  Read r;
  read_binary(r, response(tail));
  ASSERT_EQ(r.rc, 0) << r.ctl.asfcode;
  EXPECT_EQ(r.procinfo.uid, 501);
  EXPECT_EQ(r.procinfo.gid, 20);
  // left of 2 shows that both skips stopped exactly at the end code.
  EXPECT_EQ(r.left, 2);
}

TEST(AscBinaryRead, MalformedInputGivesProtocolError) {
  Bytes big_count;
  // A count of 60000 with no entries behind it.
  big_count.u16(106).u16(60000);
  Bytes long_string;
  // A host length of 900 with only 3 bytes left.
  long_string.u16(107).u32(0).u32(1).u32(0).u16(900).raw("abc", 3);
  Bytes short_ids;
  short_ids.u16(116).u16(4).u32(1);
  Bytes two_requests;
  two_requests.u16(105).u16(0).u16(105).u16(0);
  Bytes two_envs;
  two_envs.u16(106).u16(0).u16(106).u16(0);
  Bytes long_unknown;
  long_unknown.u16(120).u16(50).raw("xy", 2);
  // The second byte of the leading section code is changed, so the message no longer begins with
  // 101.
  std::string no_101 = response(Bytes()).substr(0);
  no_101[1] = 102;
  /* An environment name must be present, not empty and free of "=". */
  const auto env_named = [](const char *name) {
    Bytes b;
    b.u16(106).u16(2).str("GOOD").str("1").str(name).str("v");
    return b;
  };
  struct Case {
    const char *name;
    std::string bytes;
    bool env_refused = false; /* the list read so far is not handed on */
  } cases[] = {
      {"section 101 missing", no_101},
      {"count beyond the bytes left", response(big_count)},
      {"string beyond the bytes left", response(long_string)},
      {"section 116 shorter than 8", response(short_ids)},
      {"a second request section", response(two_requests)},
      {"a second environment list", response(two_envs)},
      {"environment name holding =", response(env_named("A=B")), true},
      {"environment name that is only =", response(env_named("=")), true},
      {"empty environment name", response(env_named("")), true},
      {"absent environment name", response(env_named(nullptr)), true},
      {"unknown section longer than the rest", response(long_unknown)},
      {"no end code", response(Bytes()).substr(0, response(Bytes()).size() - 2)},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    // mem is made outside the inner block so that ~Read has freed the read's results before
    // outstanding() is checked.
    CountingMemory mem;
    {
      Read r;
      read_binary(r, c.bytes);
      EXPECT_EQ(r.rc, -1) << c.name;
      EXPECT_EQ(r.ctl.asfcode, -408) << c.name;
      if (c.env_refused) {
        EXPECT_EQ(r.envlist, nullptr) << c.name;
      }
    }
    EXPECT_EQ(mem.outstanding(), 0) << c.name;
  }
}

TEST(AscBinaryRead, EveryTruncationFailsWithoutLeaking) {
  ascbinreq p = client_params(1, "u", "pw");
  pfmsgent msgs[] = {{7, 3, S("abc")}};
  pfstatus st {};
  st.subkind = asc_sub_status;
  st.count = 1;
  st.msgs = msgs;
  pfrequest status {asc_pf_status, &st};
  char *names[] = {S("A")};
  char *values[] = {S("1")};
  evlist_t env {1, names, values};
  asfprocinfo pi {0, 1, 0, S("h"), S("t"), S("d"), 2, 3};
  Written w = write_binary(&p, &status, &env, &pi);
  ASSERT_EQ(w.rc, 0);
  std::string whole = w.bytes + std::string("\0\x7f", 2);
  CountingMemory mem;
  // Lengths run from 0 through whole.size() - 2, so even the longest prefix lacks the end code
  // entirely. Each must fail with -408 and free all it had built.
  for (size_t k = 0; k + 1 < whole.size(); ++k) {
    {
      Read r;
      read_binary(r, whole.substr(0, k));
      EXPECT_EQ(r.rc, -1) << k;
      EXPECT_EQ(r.ctl.asfcode, -408) << k;
    }
    EXPECT_EQ(mem.outstanding(), 0) << k;
  }
  Read r;
  read_binary(r, whole);
  EXPECT_EQ(r.rc, 0);
}

TEST(AscBinaryRead, AllocationFailureAtEveryStepGivesMemoryErrorAndNoLeak) {
  Bytes tail;
  // The tail holds a status section with six zero bytes, errnum 1, isamerr 2, warnbits 3 and one
  // message at offset 4 with text "ab", plus an environment and process information, so every
  // optional section that carries strings is present.
  tail.u16(102).raw("\0\0\0\0\0\0", 6).u16(1).u16(2).u16(3).u16(1).u16(4).u16(2).raw("ab", 2);
  tail.u16(106).u16(1).str("A").str("B");
  tail.u16(107).u32(0).u32(1).u32(0).str("h").str("t").str("d");
  std::string bytes = response(tail);
  int allocations;
  {
    CountingMemory count;
    Read r;
    read_binary(r, bytes);
    ASSERT_EQ(r.rc, 0);
    // The first read, with no failing allocation, counts how many allocations a full read makes.
    allocations = count.allocations();
  }
  // Each n from 1 to that count is given to CountingMemory in turn. Every run must return -406 and
  // leave nothing outstanding, so cleanup is checked at each failure point.
  for (int n = 1; n <= allocations; ++n) {
    CountingMemory mem(n);
    {
      Read r;
      read_binary(r, bytes);
      EXPECT_EQ(r.rc, -1) << n;
      EXPECT_EQ(r.ctl.asfcode, -406) << n;
    }
    EXPECT_EQ(mem.outstanding(), 0) << n;
  }
}

TEST(AscBinaryRead, WithoutOutputReferencesGivesMissingOutputs) {
  std::string bytes = response(Bytes());
  std::vector<char> area(bytes.begin(), bytes.end());
  // Positional initialisation: the area and its size, with the remaining fields zero or null.
  rscbufctl buf {area.data(), static_cast<int32_t>(area.size()), 0, nullptr, nullptr, 0, 0};
  asfsvcctl ctl {};
  int32_t level;
  pfdatafmt fmt;
  ascbinreq *params = nullptr;
  // Mode 2 with no place for params, request, envlist or procinfo gives -27003; so does a null
  // level pointer when params is given.
  EXPECT_EQ(ascBinary(&ctl, 2, &buf, &level, nullptr, nullptr, nullptr, nullptr, &fmt), -1);
  EXPECT_EQ(ctl.asfcode, -27003);
  ctl = {};
  EXPECT_EQ(ascBinary(&ctl, 2, &buf, nullptr, &params, nullptr, nullptr, nullptr, &fmt), -1);
  EXPECT_EQ(ctl.asfcode, -27003);
}

/* ---- The 6-bit text form. ---- */

/* Rows of the committed table: name, hex bytes, Python's base64 text. */
std::map<std::string, std::pair<std::string, std::string>> oracle_rows() {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  // DVZ_CODE6_CASES names the table file. An unreadable file yields no rows, which the size check
  // in the test catches.
  std::ifstream in(DVZ_CODE6_CASES);
  std::string line;
  while (std::getline(in, line)) {
    // Lines have the form "name|hex|text"; blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find('|'), b = line.find('|', a + 1);
    std::string hex = line.substr(a + 1, b - a - 1), bytes;
    // Each pair of hex digits becomes one byte, and an odd last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    rows[line.substr(0, a)] = {bytes, line.substr(b + 1)};
  }
  return rows;
}

TEST(AscScatter, SixBitTextMatchesPythonBase64) {
  auto rows = oracle_rows();
  ASSERT_GT(rows.size(), 10u);
  for (const auto &[name, row] : rows) {
    const auto &[bytes, text] = row;
    // The text buffer holds n + (n + 2) / 3 characters: for 5 bytes that is 5 + 2 = 7. The '?'
    // fill exposes any position conbinto6 leaves unwritten.
    std::string got(bytes.size() + (bytes.size() + 2) / 3, '?');
    conbinto6(bytes.data(), got.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(got, text) << name;
    // Converting back, 7 characters times 3 / 4 gives 5 bytes.
    std::string back(text.size() * 3 / 4, '?');
    con6tobin(text.data(), back.data(), static_cast<int>(text.size()));
    EXPECT_EQ(back, bytes) << name;
  }
}

/* The record of section 109 that the oracle script packs by hand. */
ascmrec oracle_mrec() {
  // Changing any value here makes the written text differ from the section109 row it is compared
  // with.
  ascmrec m {};
  m.level = 61;
  std::memcpy(m.pairs.product, "ol", 3);
  m.pairs.level = 61;
  std::memcpy(m.pairs.protocol, "tlitcp", 7);
  m.pairs.version = 1;
  m.word[0] = 311;
  std::strcpy(m.progname, "sqlexec");
  m.pfname = S("sqli");
  m.kind = 6;
  m.flags = 3;
  m.server = S("srv");
  return m;
}

TEST(AscScatter, WritesSection109AsPythonEncodesIt) {
  auto rows = oracle_rows();
  ASSERT_TRUE(rows.count("section109"));
  ascmrec m = oracle_mrec();
  asfprocinfo pi {0, 1234, 0, S("host"), nullptr, S("/home/u"), 1000, 100};
  std::vector<char> area(400);
  rscbufctl buf {};
  buf.p = area.data();
  buf.size = 400;
  asfsvcctl ctl {};
  int32_t code = 109;
  // Mode 1 writes code 109 with the record and the process information. Afterwards buf.size is the
  // text's length, which is compared with the table row.
  ASSERT_EQ(ascScatter(&ctl, 1, &buf, &code, &m, nullptr, nullptr, nullptr, nullptr, &pi, nullptr),
            0);
  EXPECT_EQ(std::string(area.data(), static_cast<size_t>(buf.size)), rows["section109"].second);

  /* Read back: the record, the process information and code 109. */
  ascmrec back {};
  asfprocinfo pib {};
  int32_t level = 0, code2 = 0;
  ascbinreq *params = nullptr;
  pfdatafmt fmt;
  // Mode 2 reads the same text back from buf and returns the code it found in code2.
  ASSERT_EQ(ascScatter(&ctl, 2, &buf, &code2, &back, &level, &params, nullptr, nullptr, &pib, &fmt),
            0);
  EXPECT_EQ(code2, 109);
  EXPECT_EQ(back.level, 61);
  EXPECT_STREQ(back.pfname, "sqli");
  EXPECT_STREQ(back.server, "srv");
  EXPECT_EQ(back.kind, 6);
  EXPECT_EQ(back.flags, 3);
  EXPECT_STREQ(back.progname, "sqlexec");
  EXPECT_EQ(back.word[0], 311);
  EXPECT_STREQ(pib.cwd, "/home/u");
  EXPECT_EQ(pib.uid, 1000);
  // The strings read back are owned by back and pib and are freed here.
  ascFreeMrec(&back);
  ascFreeProcinfo(&pib);

  /* One byte less room than the text needs: -406. */
  int32_t need = static_cast<int32_t>(rows["section109"].second.size());
  // buf was changed by the write and the read back, so its pointer and size are set again before
  // the short write.
  buf.p = area.data();
  buf.size = need - 1;
  ctl = {};
  code = 109;
  EXPECT_EQ(ascScatter(&ctl, 1, &buf, &code, &m, nullptr, nullptr, nullptr, nullptr, &pi, nullptr),
            -1);
  EXPECT_EQ(ctl.asfcode, -406);
}

TEST(AscScatter, BinarySectionsRoundTripThroughText) {
  ascbinreq p = client_params(1, "u", "pw");
  int32_t level = 61, code = 101;
  std::vector<char> area(1000);
  rscbufctl buf {};
  buf.p = area.data();
  buf.size = 1000;
  asfsvcctl ctl {};
  ascbinreq *pp = &p;
  // Code 101 with only level and params writes sections 101 and 108 as 6-bit text.
  ASSERT_EQ(
      ascScatter(&ctl, 1, &buf, &code, nullptr, &level, &pp, nullptr, nullptr, nullptr, nullptr),
      0);
  Read r;
  int32_t code2 = 0;
  ascmrec m {};
  // The read fills the members of r, so its destructor frees the results.
  ASSERT_EQ(ascScatter(&r.ctl, 2, &buf, &code2, &m, &r.level, &r.params, &r.request, &r.envlist,
                       &r.procinfo, &r.fmt),
            0);
  EXPECT_EQ(code2, 101);
  EXPECT_EQ(r.level, 61);
  EXPECT_STREQ(r.params->user, "u");
  EXPECT_STREQ(r.params->password, "pw");
}

TEST(AscScatter, ReadRefusesEmptyTextAndUnknownFirstCodes) {
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {{"empty", ""}, {"leading zero byte", std::string("\0AB", 3)}, {"code 102", "AGY"}};
  for (const Case &c : cases) {
    std::vector<char> area(c.text.begin(), c.text.end());
    // The appended zero byte lies beyond buf.size, so the empty case offers 0 bytes through a
    // valid pointer.
    area.push_back('\0');
    rscbufctl buf {};
    buf.p = area.data();
    buf.size = static_cast<int32_t>(c.text.size());
    asfsvcctl ctl {};
    int32_t code = 0, level;
    ascmrec m {};
    ascbinreq *params = nullptr;
    pfdatafmt fmt;
    EXPECT_EQ(
        ascScatter(&ctl, 2, &buf, &code, &m, &level, &params, nullptr, nullptr, nullptr, &fmt), -1)
        << c.name;
    EXPECT_EQ(ctl.asfcode, -408) << c.name;
  }
}

}  // namespace
