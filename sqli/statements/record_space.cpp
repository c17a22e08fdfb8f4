/*
** record_space.cpp: the records' memory and the set of live handles.
** sqli_record_new and sqli_record_retire make and free every cursor and
** statement record (cursor_records.cpp, cursor_calls.cpp, the version-7
** areas of compat_v7.cpp); every call that takes a caller's handle
** resolves it through sqli_live_cursor; compat_v7.cpp finds the record a
** copied version-7 block names through the table of names.
**
** A freed record's address is given to a new record only after a
** quarantine of 8,192 later frees, and a caller's handle is looked up
** among the live ones before the record behind it is read: a handle kept
** after its record was freed (FREE, AUTOFREE, DISCONNECT, CLOSE DATABASE,
** a dead connection) is a missing handle, never a read of freed memory,
** and it names no later record while the quarantine holds its slot. A
** freed record's name and registered version-7 block wait with its slot
** and are freed when it leaves the quarantine.
*/
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/* g++ says it builds with AddressSanitizer by a macro, clang by a feature:
** either way the record pages are poisoned when freed and read by the leak
** check while they hold records. */
#if defined(__SANITIZE_ADDRESS__)
#define DVZ_RECORDS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DVZ_RECORDS_SANITIZED 1
#endif
#endif

#if defined(DVZ_RECORDS_SANITIZED)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"
#include "sqli_seams.h"

/* ---- Live handles ------------------------------------------------------------------------- */

namespace {

/* The handles of the records that exist and that no dead connection
** holds. One lookup per call: FETCH is a hot path. Never destroyed, so
** that records freed late in the process's exit still find it. */
std::unordered_set<const void *> &live_handles() {
  static auto *const live = new std::unordered_set<const void *>();
  return *live;
}

/* The holder of a version-7 area whose connection was freed: no
** connection is ever current at its address. */
sqli_conn gone_connection {};

}  // namespace

sqli_cursor *sqli_live_cursor(void *handle) {
  /* A freed record's address waits out the quarantine before another
  ** record gets it (record memory below). */
  if (handle == nullptr || live_handles().count(handle) == 0) return nullptr;
  return sqli_handle_cursor(handle);
}

int sqli_record_check(const sqli_cursor *c, const sqli_tcb *tcb) {
  if (c == nullptr || c->holder == nullptr || c->holder == tcb->curconn) return 0;
  return SQLI_E_NOT_HELD;
}

/* ---- Record memory ------------------------------------------------------------------------ */

namespace {

/* Records are handed out from regions of address space reserved without
** memory behind it, five records (792 bytes, 800 with their alignment) to
** a 4 KiB page: a region of 8 MiB holds 10,240 of them.
**
** A freed slot waits in the quarantine, a ring of record_quarantine slots,
** until that many later frees have joined it behind; it then becomes
** ready, and the next record takes the slot that became ready last. So a
** handle a program keeps after FREE names its own dead record (a missing
** handle) through the next 8,192 frees of the process, and a program that
** DECLAREs and FREEs for ever turns over the ring's slots only: 8,193
** slots, 1,639 pages (6.4 MiB) of one region, and 64 KiB for the ring.
**
** A page no live record is on keeps its memory while the pages so kept
** take at most resident_reserve (7 MiB, more than the ring's pages): the
** ring's slots stay resident as they turn over, so the loop above costs no
** page fault once it has gone round once. Past the reserve, the page that
** has been empty longest gives its memory back to the system (a program
** that freed many records at once) and keeps its addresses. */
constexpr size_t region_bytes = size_t {8} << 20;
constexpr size_t slot_bytes = (sizeof(sqli_cursor) + 15) / 16 * 16;
constexpr size_t record_quarantine = 8192;
constexpr size_t resident_reserve = size_t {7} << 20;
/* The pages a DECLARE/FREE loop turns over (4 KiB pages) fit the reserve. */
static_assert(((record_quarantine + 1) / (4096 / slot_bytes) + 1) * 4096 <= resident_reserve);

constexpr uint32_t no_page = UINT32_MAX;

/* A page of record memory: in use while a live record is on it; idle
** (empty, memory kept, on the list of idle pages) or given back once none
** is; untouched before its first record. */
enum class page_state : uint8_t { untouched, in_use, idle, given_back };

struct page_info {
  char *start = nullptr;
  uint32_t live = 0; /* records alive on it */
  page_state state = page_state::untouched;
  uint32_t older = no_page, newer = no_page; /* idle pages, by when they became idle */
};

struct region_info {
  char *base;
  uint32_t first_page; /* its first page's index in record_space::pages */
};

/* A freed slot in the quarantine, with what waits there with it: its
** record's name and version-7 block (either may be null). */
struct quarantined {
  char *slot;
  char *name;
  sqli_cursor7 *block;
};

struct record_space {
  size_t page = 0; /* the system's page size */
  char *next = nullptr; /* the next fresh slot of the region in use */
  char *end = nullptr; /* the end of that region */
  std::vector<region_info> regions; /* by base address */
  std::vector<page_info> pages; /* every page of every region */
  /* The quarantine: freed slots, oldest at head; its capacity is the
  ** quarantine's length (0 until the first free). */
  std::vector<quarantined> ring;
  size_t ring_head = 0;
  size_t ring_count = 0;
  size_t quarantine = record_quarantine;
  std::vector<char *> ready; /* slots past the quarantine; the last is taken first */
  uint32_t oldest_idle = no_page, newest_idle = no_page;
  size_t idle_count = 0;
  /* The names of the records that exist or wait in the quarantine, each
  ** with its record: a name's address is no other record's meanwhile. */
  std::unordered_map<const char *, const sqli_cursor *> names;
};

/* Never destroyed: records freed late in the process's exit find it. */
record_space &space() {
  static auto *const s = new record_space();
  return *s;
}

/* The index of the page of record memory that holds p, or no_page for an
** address outside every region. */
uint32_t page_index(const void *p, const record_space &s) {
  const auto *at = static_cast<const char *>(p);
  auto it = std::upper_bound(s.regions.begin(), s.regions.end(), at,
                             [](const char *a, const region_info &r) { return a < r.base; });
  if (it == s.regions.begin()) return no_page;
  --it;
  if (at >= it->base + region_bytes) return no_page;
  return it->first_page + static_cast<uint32_t>(static_cast<size_t>(at - it->base) / s.page);
}

void unlink_idle(uint32_t i, record_space &s) {
  page_info &p = s.pages[i];
  (p.older != no_page ? s.pages[p.older].newer : s.oldest_idle) = p.newer;
  (p.newer != no_page ? s.pages[p.newer].older : s.newest_idle) = p.older;
  p.older = p.newer = no_page;
  --s.idle_count;
}

/* Page i has no live record left: it joins the idle pages, and the one
** idle longest gives its memory back while they take more than the
** reserve. */
void page_emptied(uint32_t i, record_space &s) {
  page_info &p = s.pages[i];
  p.state = page_state::idle;
  p.older = s.newest_idle;
  p.newer = no_page;
  (s.newest_idle != no_page ? s.pages[s.newest_idle].newer : s.oldest_idle) = i;
  s.newest_idle = i;
  ++s.idle_count;
  while (s.idle_count * s.page > resident_reserve) {
    const uint32_t oldest = s.oldest_idle;
    unlink_idle(oldest, s);
    s.pages[oldest].state = page_state::given_back;
    madvise(s.pages[oldest].start, s.page, MADV_DONTNEED);
  }
}

/* Reserves a region and makes it the one fresh slots come from: false
** when no address space or memory is left. */
bool new_region(record_space &s) {
  void *region = mmap(nullptr, region_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return false;
  auto *base = static_cast<char *>(region);
  const size_t count = region_bytes / s.page;
  try {
    const auto first = static_cast<uint32_t>(s.pages.size());
    s.pages.resize(s.pages.size() + count);
    for (size_t k = 0; k < count; ++k)
      s.pages[first + k].start = base + k * s.page;
    const region_info r {base, first};
    s.regions.insert(std::upper_bound(s.regions.begin(), s.regions.end(), r,
                                      [](const region_info &a, const region_info &b) {
                                        return a.base < b.base;
                                      }),
                     r);
  } catch (const std::bad_alloc &) {
    s.pages.resize(s.pages.size() - std::min(s.pages.size(), count));
    munmap(region, region_bytes);
    return false;
  }
#if defined(DVZ_RECORDS_SANITIZED)
  /* The records hold the only pointers to their texts and buffers; a
  ** freed slot is zeroed, so a leak check reads nothing stale there. */
  __lsan_register_root_region(region, region_bytes);
#endif
  s.next = base;
  s.end = base + region_bytes;
  return true;
}

/* The next fresh slot, reserving a region when the last is used up; null
** when no address space is left. */
char *fresh_slot(record_space &s) {
  char *slot = s.next;
  /* A slot lies within one page. */
  if (slot != nullptr && page_index(slot + slot_bytes - 1, s) != page_index(slot, s))
    slot = s.pages[page_index(slot, s)].start + s.page;
  if (slot == nullptr || slot + slot_bytes > s.end) {
    if (!new_region(s)) return nullptr;
    slot = s.next;
  }
  s.next = slot + slot_bytes;
  return slot;
}

/* A slot past the quarantine: what waited with it is freed (its name
** leaves the names, its block is unregistered), and the slot is ready to
** be handed out again. */
void leave_quarantine(const quarantined &q, record_space &s) {
  if (q.name != nullptr) {
    s.names.erase(q.name);
    sqli_release(q.name);
  }
  sqli_release_compat_block(q.block);
  s.ready.push_back(q.slot);
}

/* Puts the ring's slots, oldest first, into a ring of `length` slots; the
** oldest beyond its length leave the quarantine. False, and nothing
** changed, when memory is short. */
bool resize_ring(record_space &s, size_t length) {
  const size_t over = s.ring_count > length ? s.ring_count - length : 0;
  std::vector<quarantined> ring;
  try {
    ring.resize(length, quarantined {});
    s.ready.reserve(s.ready.size() + over);
  } catch (const std::bad_alloc &) {
    return false;
  }
  const auto queued = [&s](size_t k) { return s.ring[(s.ring_head + k) % s.ring.size()]; };
  for (size_t k = 0; k < over; ++k)
    leave_quarantine(queued(k), s);
  for (size_t k = over; k < s.ring_count; ++k)
    ring[k - over] = queued(k);
  s.ring.swap(ring);
  s.ring_head = 0;
  s.ring_count -= over;
  return true;
}

/* Queues a freed slot with what waits with it; the slot at the head, with
** the quarantine's number of later frees behind it now, leaves the
** quarantine. A slot that cannot be queued for want of memory is never
** handed out again, nor what waits with it freed, which is safe. */
void quarantine_slot(const quarantined &freed, record_space &s) {
  if (s.ring.size() != s.quarantine && !resize_ring(s, s.quarantine)) return;
  quarantined past = freed;
  if (!s.ring.empty()) {
    if (s.ring_count < s.ring.size()) {
      s.ring[(s.ring_head + s.ring_count++) % s.ring.size()] = freed;
      return;
    }
    past = s.ring[s.ring_head];
    s.ring[s.ring_head] = freed;
    s.ring_head = (s.ring_head + 1) % s.ring.size();
  }
  try {
    s.ready.reserve(s.ready.size() + 1);
  } catch (const std::bad_alloc &) {
    return;
  }
  leave_quarantine(past, s);
}

}  // namespace

sqli_cursor *sqli_record_new() {
  record_space &s = space();
  if (s.page == 0) {
    const long size = sysconf(_SC_PAGESIZE);
    s.page = size > 0 ? static_cast<size_t>(size) : 4096;
  }
  char *slot = nullptr;
  if (!s.ready.empty()) {
    slot = s.ready.back();
    s.ready.pop_back();
  } else if ((slot = fresh_slot(s)) == nullptr) {
    return nullptr;
  }
  page_info &p = s.pages[page_index(slot, s)];
  if (p.live++ == 0) {
    if (p.state == page_state::idle) unlink_idle(static_cast<uint32_t>(&p - s.pages.data()), s);
    p.state = page_state::in_use;
  }
#if defined(DVZ_RECORDS_SANITIZED)
  ASAN_UNPOISON_MEMORY_REGION(slot, slot_bytes);
#endif
  return new (slot) sqli_cursor {};
}

void sqli_record_delete(sqli_cursor *c) { sqli_record_retire(c, nullptr, nullptr); }

void sqli_record_retire(sqli_cursor *c, char *name, sqli_cursor7 *block) {
  record_space &s = space();
  const uint32_t i = c != nullptr && s.page != 0 ? page_index(c, s) : no_page;
  if (i == no_page) {
    /* No slot to wait with (a record built on the runtime's heap: tests
    ** build some): what it kept goes at once. */
    if (name != nullptr) s.names.erase(name);
    sqli_release(name);
    sqli_release_compat_block(block);
    sqli_release(c);
    return;
  }
  page_info &p = s.pages[i];
  assert(p.live > 0);
  if (p.live == 0) return; /* not a live record: nothing to free */
  if (name != nullptr) {
    /* A name the record made for itself is listed already; one a version-7
    ** area took from its block joins, so that the block stands for no
    ** record from now on. Without memory for that the name is never freed,
    ** which is safe. */
    try {
      s.names[name] = c;
    } catch (const std::bad_alloc &) {
      name = nullptr;
    }
  }
  std::memset(static_cast<void *>(c), 0, sizeof *c); /* nothing of it is read again */
#if defined(DVZ_RECORDS_SANITIZED)
  ASAN_POISON_MEMORY_REGION(c, slot_bytes); /* a use after FREE is still seen */
#endif
  quarantine_slot(quarantined {reinterpret_cast<char *>(c), name, block}, s);
  if (--p.live == 0) page_emptied(i, s);
}

int sqli_record_name_add(const sqli_cursor *c) {
  try {
    space().names[c->name] = c;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

sqli_cursor *sqli_named_record(const char *name, bool *known) {
  const record_space &s = space();
  const auto it = name != nullptr ? s.names.find(name) : s.names.end();
  *known = it != s.names.end();
  /* The record is read only through its handle, and only while that
  ** resolves: a freed record's slot holds nothing to read. */
  return *known ? sqli_live_cursor(sqli_cursor_handle(const_cast<sqli_cursor *>(it->second)))
                : nullptr;
}

size_t sqli_record_quarantine(size_t slots) {
  record_space &s = space();
  const size_t was = s.quarantine;
  if (resize_ring(s, slots)) s.quarantine = slots;
  return was;
}

int sqli_handle_add(sqli_cursor *c) {
  try {
    live_handles().insert(sqli_cursor_handle(c));
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

void sqli_handle_drop(const sqli_cursor *c) {
  live_handles().erase(static_cast<const void *>(&c->link));
}

void sqli_handles_disown(const sqli_conn *conn) {
  for (const void *h : live_handles()) {
    sqli_cursor *r = sqli_handle_cursor(const_cast<void *>(h));
    if (r->holder == conn) r->holder = &gone_connection;
  }
}
