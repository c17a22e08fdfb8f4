/*
** Association records: allocation and freeing with the memory failing at
** each allocation, stale ids and the quarantine of freed records, buffer
** slots, the queues and service queues, the global control block and the
** name-service record copies.
*/
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "asf_al.h"
#include "asf_test_support.h"
#include "counting_memory.h"

namespace {

using asf_test::CountingMemory;

using asf_test::fresh_ctl;

/* A global control block for the test's life. */
class GlobalBlock {
 public:
  // Defines the global control block from an empty init request, and the destructor deletes it;
  // EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in constructors or
  // destructors.
  GlobalBlock() {
    asfsvcreq req {};
    asfsvcctl ctl = fresh_ctl();
    EXPECT_EQ(defineASFCtl(&req, &ctl), 0);
  }
  ~GlobalBlock() {
    asfsvcctl ctl = fresh_ctl();
    EXPECT_EQ(deleteASFCtl(&ctl), 0);
  }
  // Returns the global pointer asfglbctl, so g->reqq reads whatever block defineASFCtl installed.
  ASFGLBCTL *operator->() const { return asfglbctl; }
};

// alCSalloc is expected to clear the caller's asfcode and oserr on success, point al at the
// record's embedded alblock, and keep the status pointer that bufStateGet hands back with the
// kind. No sqlCSfree is called, yet nothing may stay outstanding after alCSfree, so freeing the
// record must also release the protocol-family block.
TEST(AssocRecords, AllocSetsBothMagicsAndFreeingLeavesNothing) {
  CountingMemory memory;
  asfsvcctl ctl = fresh_ctl();
  // Nonzero before the call, so the zeros checked below prove alCSalloc reset them.
  ctl.asfcode = 99;
  ctl.oserr = 5;
  char status[4] = {};
  Assocctl *a = alCSalloc(&ctl, asf_kind_requester, status);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->magic, ASF_ASSOC_MAGIC);
  EXPECT_EQ(a->magic2, ASF_ASSOC_MAGIC2);
  EXPECT_EQ(a->kind, asf_kind_requester);
  EXPECT_EQ(a->al, &a->alblock);
  EXPECT_EQ(a->alsize, sizeof(alctl));
  EXPECT_EQ(ctl.asfcode, 0);
  EXPECT_EQ(ctl.oserr, 0);
  char *seen = nullptr;
  EXPECT_EQ(bufStateGet(a, &seen), asf_kind_requester);
  EXPECT_EQ(seen, status);

  ctl.ascid = a;
  ASSERT_EQ(sqlCSalloc(&ctl, 1, "sqli", "tcp"), 0);
  ASSERT_EQ(tlCSalloc(&ctl), 0);
  EXPECT_EQ(tlCSfree(a), 0);
  EXPECT_EQ(alCSfree(a), 0);
  EXPECT_EQ(memory.outstanding(), 0);
}

TEST(AssocRecords, AllocFailureGivesNullWithMemoryStatus) {
  // CountingMemory(n) fails the nth allocation; here the first, the record itself, fails, giving a
  // null record with status -406 and oserr 12.
  CountingMemory memory(1);
  asfsvcctl ctl = fresh_ctl();
  EXPECT_EQ(alCSalloc(&ctl, asf_kind_requester, nullptr), nullptr);
  EXPECT_EQ(ctl.asfcode, -406);
  EXPECT_EQ(ctl.oserr, 12);
}

// A freed id must be refused without reading the freed record (under
// AddressSanitizer a read would abort the test).
TEST(AssocRecords, FreedIdIsRefusedEverywhere) {
  asfsvcctl ctl = fresh_ctl();
  Assocctl *a = alCSalloc(&ctl, asf_kind_requester, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(alCSfree(a), 0);

  // Every entry point must refuse the freed address with -1; the two that take a control block
  // also set -25546.
  asfsvcctl stale = fresh_ctl(a);
  EXPECT_EQ(sqlCSalloc(&stale, 1, "sqli", ""), -1);
  EXPECT_EQ(stale.asfcode, -25546);
  // Cleared so the next check shows tlCSalloc sets the code itself.
  stale.asfcode = 0;
  EXPECT_EQ(tlCSalloc(&stale), -1);
  EXPECT_EQ(stale.asfcode, -25546);
  EXPECT_EQ(alCSfree(a), -1);
  EXPECT_EQ(sqlCSfree(a), -1);
  EXPECT_EQ(tlCSfree(a), -1);
  EXPECT_EQ(bufStateGet(a, nullptr), -1);
  rscbufctl buf {};
  rscbufctl *out = nullptr;
  EXPECT_EQ(bufReg(a, asf_buf_recv, &buf), -1);
  EXPECT_EQ(bufGet(a, asf_buf_recv, &out), -1);
  Assocctl *head = nullptr;
  int32_t count = 0;
  EXPECT_EQ(addAssoc2Q(a, &head, nullptr, &head, &count), -1);
  EXPECT_EQ(delAssocInQ(nullptr, &head, a, &count), -1);
}

/* A memory table that hands a released block of the same size out again
** first, zeroed, as a plain allocator does: what keeps a freed id from
** naming a new association is the quarantine, not the allocator. Counts
** the blocks it handed out and has not got back. */
class ReusingMemory {
 public:
  // Installs the table as the memory seam and empties the shared bookkeeping left by any earlier
  // instance. The bookkeeping is a function-local static because the seam takes plain function
  // pointers, which carry no object.
  ReusingMemory() : previous_(asf_memory) {
    held() = {};
    asf_memory = &table;
  }
  // The previous seam goes back first, then every parked block is handed to meFree under
  // asf_pool_assoc. Blocks still handed out at this point are not freed here.
  ~ReusingMemory() {
    asf_memory = previous_;
    for (auto &[size, blocks] : held().released)
      for (void *block : blocks)
        meFree(asf_pool_assoc, block);
    held() = {};
  }
  ReusingMemory(const ReusingMemory &) = delete;
  ReusingMemory &operator=(const ReusingMemory &) = delete;
  // Blocks handed out and not yet released to this table, reused ones included.
  int outstanding() const { return held().outstanding; }

 private:
  struct blocks {
    std::map<void *, size_t> sizes;
    std::map<size_t, std::vector<void *>> released; /* last released last */
    int outstanding = 0;
  };
  static blocks &held() {
    static blocks b;
    return b;
  }
  static void *alloc(int pool, size_t size) {
    // operator[] creates an empty list the first time a size is seen.
    std::vector<void *> &again = held().released[size];
    void *block = nullptr;
    if (!again.empty()) {
      block = again.back();
      again.pop_back();
      // A reused block is zeroed so it starts as a new allocation would.
      std::memset(block, 0, size);
    } else if ((block = meAlloc(pool, size)) != nullptr) {
      // Only blocks from meAlloc are recorded, so release can tell its own from foreign ones.
      held().sizes[block] = size;
    }
    if (block != nullptr) ++held().outstanding;
    return block;
  }
  static int release(int pool, void *block) {
    const auto it = held().sizes.find(block);
    // A block this table never allocated, such as one made before it was installed, goes straight
    // to meFree with its own pool.
    if (it == held().sizes.end()) return meFree(pool, block); /* not one of ours */
    // Pushed at the back, so alloc hands the most recently released block of this size out first.
    held().released[it->second].push_back(block);
    --held().outstanding;
    return 0;
  }
  static constexpr asf_memory_seam table = {alloc, release};
  const asf_memory_seam *previous_;
};

/* An association's id is its record's address. A freed id is refused, and
** names none of the associations allocated after it, through the next 256
** frees, though the allocator hands freed memory out again at once; a
** stale id never reaches the live association. Then a new association may
** take the address; no more than 256 blocks were held back meanwhile. */
TEST(AssocRecords, AFreedIdNamesNoAssociationThroughTheQuarantine) {
  // Since this allocator returns a freed block at once, any later association landing on a's
  // address would show that the quarantine did not hold the block back.
  ReusingMemory memory;
  asfsvcctl ctl = fresh_ctl();
  char status[4] = {};
  Assocctl *a = alCSalloc(&ctl, asf_kind_requester, status);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(alCSfree(a), 0);
  int named = 0;
  int valid = 0;
  int reached = 0;
  for (int i = 0; i < 256; ++i) {
    Assocctl *b = alCSalloc(&ctl, asf_kind_requester, status);
    ASSERT_NE(b, nullptr);
    if (b == a) ++named;
    // A freed id must fail both validity checks and bufStateGet on every pass, even while its
    // memory lies parked.
    if (asfValidAssoc(a) != 0 || asfValidAssoc2(a) != 0 || bufStateGet(a, nullptr) != -1) ++valid;
    asfsvcctl stale = fresh_ctl(a);
    // b->pfblock set would mean the stale sqlCSalloc attached a block to the live association b.
    if (sqlCSalloc(&stale, 1, "sqli", "") != -1 || stale.asfcode != -25546 || b->pfblock != nullptr)
      ++reached;
    ASSERT_EQ(alCSfree(b), 0);
  }
  EXPECT_EQ(named, 0) << "a later association at the freed id's address";
  EXPECT_EQ(valid, 0) << "the freed id valid";
  EXPECT_EQ(reached, 0) << "the freed id reached a live association";
  // Parked blocks count as outstanding, so this bounds the quarantine's hold at 256 blocks.
  EXPECT_LE(memory.outstanding(), 256);
  Assocctl *c = alCSalloc(&ctl, asf_kind_requester, status);
  // After the 256th free following its own, a's block goes back to the allocator, and as the last
  // released of its size it is the next one handed out.
  EXPECT_EQ(c, a) << "the address left the quarantine at the 256th free after its own";
  EXPECT_EQ(alCSfree(c), 0);
}

// Enough associations that the register's buckets hold several each:
// freeing the first, a middle and the last of a bucket's chain must leave
// every other one valid, and a record that only looks like one (both magic
// words, never allocated) is refused.
TEST(AssocRecords, ManyLiveAssociationsTellFreedAndForgedOnesApart) {
  asfsvcctl ctl = fresh_ctl();
  std::vector<Assocctl *> all;
  // 3000 records, so the register's buckets each hold several and frees hit the start, middle and
  // end of chains.
  for (int i = 0; i < 3000; ++i) {
    Assocctl *a = alCSalloc(&ctl, asf_kind_requester, nullptr);
    ASSERT_NE(a, nullptr);
    all.push_back(a);
  }
  std::vector<bool> live(all.size(), true);
  // Frees the live records that pick selects, then checks that every record, freed or not,
  // validates exactly when it is still live.
  auto free_where = [&](auto pick) {
    for (size_t i = 0; i < all.size(); ++i)
      if (live[i] && pick(i)) {
        ASSERT_EQ(alCSfree(all[i]), 0) << i;
        live[i] = false;
      }
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(asfValidAssoc(all[i]), live[i] ? 1 : 0) << i;
      EXPECT_EQ(asfValidAssoc2(all[i]), live[i] ? 1 : 0) << i;
    }
  };
  free_where([](size_t i) { return i % 3 == 0; });
  // Of the records left, frees those in the upper half, indices 1500 and up.
  free_where([&](size_t i) { return i >= all.size() / 2; });
  free_where([](size_t i) { return i % 2 == 1; });

  // Carries both magic words but was never allocated through alCSalloc, so validation must rest on
  // something besides the magics.
  auto forged = std::make_unique<Assocctl>();
  forged->magic = ASF_ASSOC_MAGIC;
  forged->magic2 = ASF_ASSOC_MAGIC2;
  EXPECT_EQ(asfValidAssoc(forged.get()), 0);
  EXPECT_EQ(asfValidAssoc2(forged.get()), 0);
  EXPECT_EQ(alCSfree(forged.get()), -1);

  free_where([](size_t) { return true; });
}

TEST(AssocRecords, ProtocolFamilyBlockReuseByNames) {
  struct row {
    const char *what;
    int reuse;
    const char *name;
    const char *name2;
    // 0 in the rows that expect no allocation to fail.
    int fail_at; /* allocation failing after the first block exists */
    int rc;
    int32_t asfcode;
    bool same_block;
  };
  const row rows[] = {
      {"no reuse allowed", 0, "sqli", "tcp", 0, -1, -1, true},
      {"same names keep the block", 1, "sqli", "tcp", 0, 0, 0, true},
      {"other first name", 1, "sqlx", "tcp", 0, 0, 0, false},
      {"other second name", 1, "sqli", "shm", 0, 0, 0, false},
      {"memory short for the new block", 1, "sqlx", "tcp", 1, -1, -406, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    asfsvcctl ctl = fresh_ctl();
    Assocctl *a = alCSalloc(&ctl, asf_kind_requester, nullptr);
    ASSERT_NE(a, nullptr);
    ctl.ascid = a;
    // The first block is made with reuse allowed; its headroom is 6 and the service-layer block is
    // expected to start right at pfblock + pfsize.
    ASSERT_EQ(sqlCSalloc(&ctl, 1, "sqli", "tcp"), 0);
    EXPECT_EQ(a->pfstate, ASF_PF_ALLOCATED);
    EXPECT_EQ(a->headroom, 6u);
    EXPECT_EQ(static_cast<char *>(a->slblock), static_cast<char *>(a->pfblock) + a->pfsize);
    void *first = a->pfblock;
    {
      CountingMemory memory(r.fail_at);
      ctl.asfcode = 0;
      // Reuse 0 fails with asfcode -1 and keeps the old block; reuse 1 keeps the block when both
      // names match and otherwise builds a new one carrying the new names.
      EXPECT_EQ(sqlCSalloc(&ctl, r.reuse, r.name, r.name2), r.rc);
      EXPECT_EQ(ctl.asfcode, r.asfcode);
      if (r.asfcode == -406) {
        EXPECT_EQ(ctl.oserr, 12);
      }
      if (r.same_block) {
        EXPECT_EQ(a->pfblock, first);
      }
      if (r.rc == 0 && !r.same_block) {
        EXPECT_EQ(std::memcmp(a->pfname, r.name, std::strlen(r.name)), 0);
        EXPECT_EQ(std::memcmp(a->pfname2, r.name2, std::strlen(r.name2)), 0);
      }
    }
    EXPECT_EQ(alCSfree(a), 0);
  }
}

TEST(AssocRecords, TransportBlockSharing) {
  asfsvcctl ctl = fresh_ctl();
  Assocctl *a = alCSalloc(&ctl, asf_kind_requester, nullptr);
  Assocctl *b = alCSalloc(&ctl, asf_kind_requester, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Linking fails while a has no transport block to share.
  EXPECT_EQ(tlCSlink(a, b), -1);
  ctl.ascid = a;
  {
    CountingMemory memory(1);
    EXPECT_EQ(tlCSalloc(&ctl), -1);
    EXPECT_EQ(ctl.asfcode, -406);
    EXPECT_EQ(ctl.oserr, 12);
  }
  ASSERT_EQ(tlCSalloc(&ctl), 0);
  // After a successful tlCSalloc, linking makes b point at a's transport block.
  EXPECT_EQ(tlCSlink(a, b), 0);
  EXPECT_EQ(b->tlblock, a->tlblock);
  EXPECT_EQ(tlCSfree(a), 0);
  EXPECT_EQ(alCSfree(a), 0);
  EXPECT_EQ(alCSfree(b), 0);
}

TEST(AssocRecords, BufferSlots) {
  asfsvcctl ctl = fresh_ctl();
  Assocctl *a = alCSalloc(&ctl, asf_kind_requester, nullptr);
  ASSERT_NE(a, nullptr);
  char area[64];
  // Both records start alike; second is only used to try a slot that is already taken.
  rscbufctl first {area, 3, 0, nullptr, area, 64, 6};
  rscbufctl second {area, 3, 0, nullptr, area, 64, 6};
  struct row {
    const char *what;
    int selector;
    rscbufctl **slot;
  };
  const row rows[] = {
      {"send", asf_buf_send, &a->sndbuf},
      {"receive", asf_buf_recv, &a->rcvbuf},
      {"expedited send", asf_buf_send | asf_buf_exp, &a->xsndbuf},
      {"expedited receive", asf_buf_recv | asf_buf_exp, &a->xrcvbuf},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Reset each row because a send registration moves p and size.
    first.p = area;
    first.size = 3;
    rscbufctl *out = nullptr;
    EXPECT_EQ(bufGet(a, r.selector, &out), -1);
    ASSERT_EQ(bufReg(a, r.selector, &first), 0);
    EXPECT_EQ(*r.slot, &first);
    // A send registration skips the 6 bytes of headroom: p moves to area + 6 and size becomes 64 -
    // 6 = 58. A receive registration leaves size at 3.
    if (r.selector & asf_buf_send) {
      EXPECT_EQ(first.p, area + 6);
      EXPECT_EQ(first.size, 58);
    } else {
      EXPECT_EQ(first.size, 3);
    }
    // An occupied slot refuses a second registration and keeps the first.
    EXPECT_EQ(bufReg(a, r.selector, &second), -1);
    EXPECT_EQ(*r.slot, &first);
    // Peeking returns the registered buffer and leaves it in its slot; a plain get returns it and
    // empties the slot.
    EXPECT_EQ(bufGet(a, r.selector | asf_buf_peek, &out), 0);
    EXPECT_EQ(out, &first);
    EXPECT_EQ(*r.slot, &first);
    out = nullptr;
    EXPECT_EQ(bufGet(a, r.selector, &out), 0);
    EXPECT_EQ(out, &first);
    EXPECT_EQ(*r.slot, nullptr);
  }
  rscbufctl *out = nullptr;
  // The expedited bit without a send or receive bit names no slot, so both calls fail.
  EXPECT_EQ(bufReg(a, asf_buf_exp, &first), -1);
  EXPECT_EQ(bufGet(a, asf_buf_exp | asf_buf_peek, &out), -1);
  EXPECT_EQ(alCSfree(a), 0);
}

TEST(AssocRecords, ServiceQueueOfEachCode) {
  // Queue 0 serves the outgoing direction, 1 the incoming one, 2 the abort,
  // 3 resync and attributes.
  const std::vector<int> queue_codes[ASF_SERVICE_QUEUES] = {
      {3, 5, 6, 9, 16}, {1, 4, 7, 17, 20}, {10}, {8, 12}};
  alctl al {};
  // Tries every code from -1 to 21: codes listed in the table map to that queue, all others to
  // null.
  for (int code = -1; code <= 21; ++code) {
    SCOPED_TRACE(code);
    SrvcQ *expected = nullptr;
    for (int q = 0; q < ASF_SERVICE_QUEUES; ++q)
      for (int c : queue_codes[q])
        if (c == code) expected = &al.svcq[q];
    EXPECT_EQ(getSrvcQ(code, &al), expected);
  }
  EXPECT_EQ(getSrvcQ(2, &al), nullptr);
  EXPECT_EQ(getSrvcQ(11, &al), nullptr);
  // A null alctl gives null even for a code that has a queue.
  EXPECT_EQ(getSrvcQ(3, nullptr), nullptr);
}

TEST(AssocRecords, DefineSrvcQFillsTheWorkingCopy) {
  int marker = 0;
  asfsvcctl caller = fresh_ctl(&marker);
  caller.flags = 0x41;
  caller.timeout = 2500;
  caller.asfcode = 7;
  caller.oserr = 3;
  std::strcpy(caller.errstr, "old");
  asfsvcreq req {};
  SrvcQ q {};
  auto callback = [](asfsvcctl *, void *) {};
  // q keeps pointers to the caller's control block and request, while its working copy wctl takes
  // the caller's ascid, flags, timeout and callback and starts with a cleared asfcode, oserr and
  // errstr.
  defineSrvcQ(&q, &req, &caller, callback);
  EXPECT_EQ(q.ctl, &caller);
  EXPECT_EQ(q.req, &req);
  EXPECT_EQ(q.wctl.ascid, &marker);
  EXPECT_EQ(q.wctl.flags, 0x41u);
  EXPECT_EQ(q.wctl.timeout, 2500);
  // The unary plus turns the captureless lambda into a plain function pointer to compare with.
  EXPECT_EQ(q.wctl.asyncfunc, +callback);
  EXPECT_EQ(q.wctl.asfcode, 0);
  EXPECT_EQ(q.wctl.oserr, 0);
  EXPECT_STREQ(q.wctl.errstr, "");
}

/* The queue from head along the next links. */
std::vector<Assocctl *> walk(Assocctl *head) {
  std::vector<Assocctl *> out;
  Assocctl *prev = nullptr;
  // Also checks each prev link against the element before it, so a head's prev must be null.
  for (Assocctl *a = head; a != nullptr; a = a->al->next) {
    EXPECT_EQ(a->al->prev, prev);
    out.push_back(a);
    prev = a;
  }
  return out;
}

TEST(AssocRecords, QueuesPutInFrontAndUnlinkAnywhere) {
  GlobalBlock g;
  asfsvcctl ctl = fresh_ctl();
  Assocctl *a[3];
  for (Assocctl *&x : a) {
    x = alCSalloc(&ctl, asf_kind_requester, nullptr);
    ASSERT_NE(x, nullptr);
    // addAssoc2Q puts each record at the head, so the queue reads in reverse order of insertion.
    ASSERT_EQ(addAssoc2Q(x, &x->al->next, &g->lock, &g->reqq, &g->nreq), 0);
  }
  EXPECT_EQ(walk(g->reqq), (std::vector<Assocctl *> {a[2], a[1], a[0]}));
  EXPECT_EQ(g->nreq, 3);

  // Unlinks from the middle, then the head, then the last one left, checking links and count after
  // each.
  EXPECT_EQ(delAssocInQ(&g->lock, &g->reqq, a[1], &g->nreq), 0);
  EXPECT_EQ(walk(g->reqq), (std::vector<Assocctl *> {a[2], a[0]}));
  EXPECT_EQ(delAssocInQ(&g->lock, &g->reqq, a[2], &g->nreq), 0);
  EXPECT_EQ(walk(g->reqq), (std::vector<Assocctl *> {a[0]}));
  EXPECT_EQ(delAssocInQ(&g->lock, &g->reqq, a[0], &g->nreq), 0);
  EXPECT_EQ(g->reqq, nullptr);
  EXPECT_EQ(g->nreq, 0);

  // A head that names a freed association is refused.
  Assocctl *stale = alCSalloc(&ctl, asf_kind_requester, nullptr);
  ASSERT_EQ(alCSfree(stale), 0);
  Assocctl *head = stale;
  int32_t count = 1;
  // The call fails and the count is left as it was.
  EXPECT_EQ(addAssoc2Q(a[0], &a[0]->al->next, &g->lock, &head, &count), -1);
  EXPECT_EQ(count, 1);
  for (Assocctl *x : a)
    EXPECT_EQ(alCSfree(x), 0);
}

TEST(AssocRecords, AcceptedAssociationHandsItsRequestersToTheGlobalQueue) {
  GlobalBlock g;
  asfsvcctl ctl = fresh_ctl();
  Assocctl *r0 = alCSalloc(&ctl, asf_kind_requester, nullptr);
  Assocctl *acc = alCSalloc(&ctl, asf_kind_accepted, nullptr);
  Assocctl *c1 = alCSalloc(&ctl, asf_kind_requester, nullptr);
  Assocctl *c2 = alCSalloc(&ctl, asf_kind_requester, nullptr);
  ASSERT_TRUE(r0 && acc && c1 && c2);
  ASSERT_EQ(addAssoc2Q(r0, &r0->al->next, &g->lock, &g->reqq, &g->nreq), 0);
  ASSERT_EQ(addAssoc2Q(acc, &acc->al->next, &g->lock, &g->accq, &g->nacc), 0);
  // Requesters under the accepted association: c1 first, then c2.
  ASSERT_EQ(addAssoc2Q(c2, &c2->al->next, &acc->lock, &acc->al->children, &acc->al->nchildren), 0);
  ASSERT_EQ(addAssoc2Q(c1, &c1->al->next, &acc->lock, &acc->al->children, &acc->al->nchildren), 0);
  c1->al->parent = c2->al->parent = acc;

  // Removing the accepted association moves its children, in order, ahead of r0 on the global
  // requester queue, leaves it with no children and clears each child's parent.
  EXPECT_EQ(delAssocInQ(&g->lock, &g->accq, acc, &g->nacc), 0);
  EXPECT_EQ(g->accq, nullptr);
  EXPECT_EQ(g->nacc, 0);
  EXPECT_EQ(walk(g->reqq), (std::vector<Assocctl *> {c1, c2, r0}));
  EXPECT_EQ(g->nreq, 3);
  EXPECT_EQ(acc->al->children, nullptr);
  EXPECT_EQ(acc->al->nchildren, 0);
  EXPECT_EQ(c1->al->parent, nullptr);
  EXPECT_EQ(c2->al->parent, nullptr);
  for (Assocctl *x : {r0, acc, c1, c2})
    EXPECT_EQ(alCSfree(x), 0);
}

TEST(AssocRecords, GlobalBlockFromTheInitRequest) {
  struct prot_entry {
    char product[8];
    int32_t level;
    char protocol[8];
    int32_t version;
    int32_t word;
  };
  // defineASFCtl copies word[7] entries of this size from the array in word[8], so the layout must
  // match.
  static_assert(sizeof(prot_entry) == ASF_PROT_ENTRY_SIZE);
  prot_entry entries[1] = {{"", -1, "", -1, -1}};
  asfsvcreq req {};
  req.word[1] = 0x11;
  req.word[4] = 10;
  req.word[5] = 0;
  req.word[6] = 100;
  req.word[7] = 1;
  req.word[8] = reinterpret_cast<uintptr_t>(entries);
  req.word[16] = 9;
  // Failing either of the first two allocations must give -406, install no global block and leave
  // nothing allocated.
  for (int fail_at = 1; fail_at <= 2; ++fail_at) {
    SCOPED_TRACE(fail_at);
    CountingMemory memory(fail_at);
    asfsvcctl ctl = fresh_ctl();
    EXPECT_EQ(defineASFCtl(&req, &ctl), -406);
    EXPECT_EQ(getASFGLBCTL(), nullptr);
    EXPECT_EQ(memory.outstanding(), 0);
  }
  CountingMemory memory;
  asfsvcctl ctl = fresh_ctl();
  ASSERT_EQ(defineASFCtl(&req, &ctl), 0);
  ASFGLBCTL *g = getASFGLBCTL();
  ASSERT_NE(g, nullptr);
  // Expected: flags from word 1, initval and initval2 both 10 from word 4 with word 5 zero, parm6
  // from word 6, and parm12[4] from word 16.
  EXPECT_EQ(g->initflags, 0x11u);
  EXPECT_EQ(g->initval, 10u);
  EXPECT_EQ(g->initval2, 10u);
  EXPECT_EQ(g->parm6, 100u);
  EXPECT_EQ(g->parm12[4], 9u);
  EXPECT_EQ(g->nprot, 1);
  ASSERT_NE(g->prot, nullptr);
  // The protocol table is a copy with the same bytes, not the caller's array.
  EXPECT_NE(g->prot, static_cast<void *>(entries));
  EXPECT_EQ(std::memcmp(g->prot, entries, sizeof entries), 0);
  EXPECT_EQ(g->dbgfile, stderr);
  EXPECT_EQ(deleteASFCtl(&ctl), 0);
  EXPECT_EQ(getASFGLBCTL(), nullptr);
  EXPECT_EQ(memory.outstanding(), 0);
  // With no global block left, a second delete returns -406.
  EXPECT_EQ(deleteASFCtl(&ctl), -406);
}

NSEntry full_entry() {
  // Static arrays stay valid after return and can be pointed to by the entry's non-const char
  // pointers.
  static char server[] = "srv1", db[] = "stores", addr[] = "host1|svc1|ontlitcp", user[] = "joe",
              password[] = "secret", csm[] = "C1";
  NSEntry e {};
  std::strcpy(e.product, "on");
  std::strcpy(e.protocol, "tlitcp");
  e.servername = server;
  e.dbpath = db;
  e.addrkind = 1;
  e.addrtext = addr;
  e.loginkind = 1;
  e.user = user;
  e.password = password;
  e.omit = -25559;
  e.options.keepalive = 1;
  e.options.csm = csm;
  return e;
}

TEST(NameServiceRecords, DupNSEntryCopiesEveryString) {
  NSEntry e = full_entry();
  CountingMemory memory;
  NSEntry *copy = dupNSEntry(1, &e);
  ASSERT_NE(copy, nullptr);
  // Seven allocations: the entry and each of its six strings.
  EXPECT_EQ(memory.allocations(), 7);
  const std::pair<char *, char *> strings[] = {
      {copy->servername, e.servername}, {copy->dbpath, e.dbpath},
      {copy->addrtext, e.addrtext},     {copy->user, e.user},
      {copy->password, e.password},     {copy->options.csm, e.options.csm}};
  for (auto [c, s] : strings) {
    EXPECT_NE(c, s);
    EXPECT_STREQ(c, s);
  }
  EXPECT_STREQ(copy->product, "on");
  EXPECT_EQ(copy->omit, -25559);
  // The outstanding count of zero shows frNSEntry released the strings and the entry record as
  // well.
  frNSEntry(1, copy, 1);
  EXPECT_EQ(memory.outstanding(), 0);

  NSEntry bare {};
  // An entry with no strings copies with null pointers where the strings would be.
  copy = dupNSEntry(1, &bare);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->servername, nullptr);
  EXPECT_EQ(copy->options.csm, nullptr);
  frNSEntry(1, copy, 1);
  EXPECT_EQ(memory.outstanding(), 0);
}

TEST(NameServiceRecords, DupNSEntryFailingAtEachCopyLeaksNothing) {
  NSEntry e = full_entry();
  // Failing each of the seven allocations in turn must give null and release whatever was already
  // copied.
  for (int fail_at = 1; fail_at <= 7; ++fail_at) {
    SCOPED_TRACE(fail_at);
    CountingMemory memory(fail_at);
    EXPECT_EQ(dupNSEntry(1, &e), nullptr);
    EXPECT_EQ(memory.outstanding(), 0);
  }
}

TEST(NameServiceRecords, MeStrDup) {
  CountingMemory memory;
  EXPECT_EQ(meStrDup(1, nullptr), nullptr);
  char *s = meStrDup(1, "abc");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  meFree(1, s);
  // Nested inside memory, this one makes the next allocation fail, so the copy gives null.
  CountingMemory failing(1);
  EXPECT_EQ(meStrDup(1, "abc"), nullptr);
}

TEST(NameServiceRecords, FreeNSRegFreesEntriesStrings) {
  CountingMemory memory;
  NSEntry e = full_entry();
  // Counts 0 and -1 free no entries; 2 frees two full copies.
  for (int count : {0, -1, 2}) {
    SCOPED_TRACE(count);
    auto *reg = static_cast<NSReg *>(asf_alloc(1, sizeof(NSReg)));
    ASSERT_NE(reg, nullptr);
    reg->count = count;
    for (int i = 0; i < count; ++i) {
      NSEntry *copy = dupNSEntry(1, &e);
      ASSERT_NE(copy, nullptr);
      // The entry is copied by value and its record freed, so only the register holds the strings
      // that ASF_FreeNSReg must release.
      reg->entry[i] = *copy;
      asf_free(1, copy);
    }
    ASF_FreeNSReg(reg);
    EXPECT_EQ(memory.outstanding(), 0);
  }
}

}  // namespace
