/*
** Association records: allocation and freeing of an association and of its
** protocol-family, session and transport blocks, the four buffer slots,
** the association queues and the service queues. Called by the service
** entry, the connection manager, the protocol family, the session layer
** and the transport layer.
**
** Every live association is registered here: a validity check asks the
** register before it reads a magic word, so an id whose record was freed
** is refused without touching freed memory. The register is a hash table
** of fixed size keyed by the record's address, its chains running through
** the live records themselves: registering needs no memory, and a lookup
** costs a hash and a short chain walk on every call of every layer.
** Signal handlers look associations up too (bufGet in the expedited-data,
** termination and alarm handlers): they read only the bucket array, which
** never moves, and live records, and the register changes only with their
** signals blocked.
**
** The addresses of the last 256 records freed are not given to a new
** association (a quarantine): a caller that keeps an id after the free
** must not find it naming a new association allocated at the same place.
*/
#include <csignal>
#include <cstring>

#include "asf_al.h"
#include "asf_memory.h"
#include "os_stored.h"
#include "pf_records.h"
#include "sl_records.h"
#include "svr4.h"
#include "tl_records.h"

namespace {

/* Buckets of the register (a power of two): far more than the
** associations a process holds, so a chain is mostly one record long. */
constexpr unsigned register_bits = 10;
constexpr size_t register_buckets = size_t {1} << register_bits;
Assocctl *live_buckets[register_buckets];

/* The bucket of a record's address (Fibonacci hashing: the allocator's
** alignment leaves the low bits equal, the product's top bits mix them). */
Assocctl **bucket_of(const Assocctl *assoc) {
  const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(assoc));
  return &live_buckets[(key * 0x9E3779B97F4A7C15u) >> (64 - register_bits)];
}

/* Blocks, for its life, the signals whose handlers look associations up. */
class RegisterChange : svr4::SignalBlock {
 public:
  RegisterChange() : SignalBlock({SIGPOLL, SIGURG, SIGALRM, SIGTERM}) {}
};

bool is_live(const Assocctl *assoc) {
  if (assoc == nullptr) return false;
  for (const Assocctl *a = *bucket_of(assoc); a != nullptr; a = a->regnext)
    if (a == assoc) return true;
  return false;
}

void register_live(Assocctl *assoc) {
  RegisterChange change;
  Assocctl **head = bucket_of(assoc);
  assoc->regnext = *head;
  *head = assoc;
}

void unregister_live(Assocctl *assoc) {
  RegisterChange change;
  for (Assocctl **link = bucket_of(assoc); *link != nullptr; link = &(*link)->regnext)
    if (*link == assoc) {
      *link = assoc->regnext;
      assoc->regnext = nullptr;
      return;
    }
}

/* An association's id is its record's address: the addresses of the last
** assoc_quarantine records freed are given to no new association, so that
** an id a caller keeps after the free is refused (-25546) through the next
** 256 frees, never taken for a later association. A freed record's memory
** goes back at once; a block the allocator hands out again at one of
** those addresses is held back (parked) until the address leaves the
** quarantine, so that at most 256 blocks of 3 KiB are held. */
constexpr size_t assoc_quarantine = 256;
const Assocctl *freed_ids[assoc_quarantine]; /* a ring, the oldest at freed_next */
size_t freed_next = 0;
void *parked[assoc_quarantine];
size_t parked_count = 0;

bool quarantined(const void *block) {
  for (const Assocctl *id : freed_ids)
    if (id == block) return true;
  return false;
}

/* The memory of a new record, at no address in the quarantine; null when
** memory runs out. Each block parked is at a distinct address of the
** quarantine and stays allocated, so the allocator gives at most 256 of
** them before one that is free to use. */
void *record_block() {
  for (;;) {
    void *block = asf_alloc(asf_pool_assoc, sizeof(Assocctl));
    if (block == nullptr || !quarantined(block)) return block;
    if (parked_count == assoc_quarantine) { /* cannot happen: see above */
      asf_free(asf_pool_assoc, block);
      return nullptr;
    }
    parked[parked_count++] = block;
  }
}

/* Enters a freed record's address into the quarantine, and frees the
** block parked at the address that leaves it, if any. */
void enter_quarantine(const Assocctl *assoc) {
  const Assocctl *leaving = freed_ids[freed_next];
  freed_ids[freed_next] = assoc;
  freed_next = (freed_next + 1) % assoc_quarantine;
  for (size_t i = 0; leaving != nullptr && i < parked_count; ++i)
    if (parked[i] == leaving) {
      asf_free(asf_pool_assoc, parked[i]);
      parked[i] = parked[--parked_count];
      return;
    }
}

/* A name of up to 8 bytes, NUL-padded, for the fixed 8-byte fields. */
void copy_name8(char (&field)[8], const char *name) {
  std::memset(field, 0, sizeof field);
  if (name != nullptr) std::memcpy(field, name, strnlen(name, sizeof field));
}

/* Frees the protocol-family block (which holds the session block too) and
** clears its references: 0 or meFree's result. */
int free_pf_block(Assocctl *assoc) {
  int rc = asf_free(asf_pool_assoc, assoc->pfblock);
  if (rc != 0) return rc;
  assoc->pfblock = nullptr;
  assoc->pfsize = 0;
  assoc->slblock = nullptr;
  assoc->slsize = 0;
  std::memset(assoc->pfname, 0, sizeof assoc->pfname);
  std::memset(assoc->pfname2, 0, sizeof assoc->pfname2);
  assoc->pfstate = 0;
  return 0;
}

/* The slot a selector names, or null. */
rscbufctl **buffer_slot(Assocctl *assoc, int selector) {
  bool exp = (selector & asf_buf_exp) != 0;
  if (selector & asf_buf_send) return exp ? &assoc->xsndbuf : &assoc->sndbuf;
  if (selector & asf_buf_recv) return exp ? &assoc->xrcvbuf : &assoc->rcvbuf;
  return nullptr;
}

/* Queue of each service code 0-20, -1 for none. */
constexpr int service_queue[21] = {-1, 1, -1, 0,  1,  0, 0, 1,  3,  0, 2,
                                   -1, 3, -1, -1, -1, 0, 1, -1, -1, 1};

}  // namespace

extern "C" {

int asfValidAssoc(const Assocctl *assoc) {
  return is_live(assoc) && assoc->magic == ASF_ASSOC_MAGIC ? 1 : 0;
}

int asfValidAssoc2(const Assocctl *assoc) {
  return is_live(assoc) && assoc->magic2 == ASF_ASSOC_MAGIC2 ? 1 : 0;
}

Assocctl *alCSalloc(asfsvcctl *ctl, int kind, char *statusbyte) {
  auto *assoc = static_cast<Assocctl *>(record_block());
  if (assoc == nullptr) {
    if (ctl != nullptr) {
      ctl->asfcode = ASF_ERR_MEMORY;
      ctl->oserr = 12;
    }
    return nullptr;
  }
  assoc->magic = ASF_ASSOC_MAGIC;
  assoc->magic2 = ASF_ASSOC_MAGIC2;
  assoc->kind = kind;
  assoc->statusarea = statusbyte;
  assoc->al = &assoc->alblock;
  assoc->alsize = sizeof(alctl);
  assoc->alblock.kind = kind;
  assoc->alblock.statusbyte = statusbyte;
  dvzOS_mutexInit(&assoc->lock, "asf_assoc");
  register_live(assoc);
  if (ctl != nullptr) {
    ctl->asfcode = 0;
    ctl->oserr = 0;
  }
  return assoc;
}

int alCSfree(Assocctl *assoc) {
  if (!asfValidAssoc(assoc)) return -1;
  if (assoc->pfstate == ASF_PF_ALLOCATED) {
    int rc = free_pf_block(assoc);
    if (rc != 0) return rc;
  }
  assoc->kind = 0;
  assoc->magic = 0;
  assoc->magic2 = 0;
  int rc = dvzOS_mutexDestroy(&assoc->lock);
  if (rc != 0) return rc;
  unregister_live(assoc);
  enter_quarantine(assoc);
  return asf_free(asf_pool_assoc, assoc);
}

int sqlCSalloc(asfsvcctl *ctl, int reuse, const char *name, const char *name2) {
  if (ctl == nullptr) return -1;
  auto *assoc = static_cast<Assocctl *>(ctl->ascid);
  if (!asfValidAssoc2(assoc)) {
    ctl->asfcode = ASF_ERR_BADASSOC;
    return -1;
  }
  char n1[8], n2[8];
  copy_name8(n1, name);
  copy_name8(n2, name2);
  if (assoc->pfblock != nullptr) {
    if (reuse == 0) {
      ctl->asfcode = -1;
      return -1;
    }
    if (bycmpr(n1, assoc->pfname, 8) == 0 && bycmpr(n2, assoc->pfname2, 8) == 0) return 0;
    if (free_pf_block(assoc) != 0) {
      ctl->asfcode = ASF_ERR_BADASSOC;
      return -1;
    }
  }
  uint32_t pfsize = PF_BLOCK_SIZE;
  uint32_t slsize = SL_BLOCK_SIZE;
  auto *block = static_cast<char *>(asf_alloc(asf_pool_assoc, size_t {pfsize} + slsize));
  if (block == nullptr) {
    ctl->asfcode = ASF_ERR_MEMORY;
    ctl->oserr = 12;
    return -1;
  }
  assoc->pfblock = block;
  assoc->pfsize = pfsize;
  assoc->slblock = block + pfsize;
  assoc->slsize = slsize;
  if (pfsize >= sizeof(uint32_t))
    std::memset(block + pfsize - sizeof(uint32_t), 0, sizeof(uint32_t));
  assoc->tlblock = nullptr;
  assoc->tlsize = 0;
  assoc->rcvbuf = assoc->sndbuf = assoc->xrcvbuf = assoc->xsndbuf = nullptr;
  std::memcpy(assoc->pfname, n1, 8);
  std::memcpy(assoc->pfname2, n2, 8);
  assoc->headroom = ASF_HEADER_ROOM;
  assoc->pfstate = ASF_PF_ALLOCATED;
  return 0;
}

int sqlCSfree(Assocctl *assoc) {
  if (!asfValidAssoc(assoc)) return -1;
  if (assoc->pfstate != ASF_PF_ALLOCATED) return 0;
  return free_pf_block(assoc);
}

int tlCSalloc(asfsvcctl *ctl) {
  if (ctl == nullptr) return -1;
  auto *assoc = static_cast<Assocctl *>(ctl->ascid);
  if (!asfValidAssoc2(assoc)) {
    ctl->asfcode = ASF_ERR_BADASSOC;
    return -1;
  }
  uint32_t size = TL_BLOCK_SIZE;
  void *block = asf_alloc(asf_pool_assoc, size);
  if (block == nullptr) {
    ctl->asfcode = ASF_ERR_MEMORY;
    ctl->oserr = 12;
    return -1;
  }
  assoc->tlblock = block;
  assoc->tlsize = size;
  return 0;
}

int tlCSfree(Assocctl *assoc) {
  if (!asfValidAssoc2(assoc) || assoc->tlblock == nullptr) return -1;
  int rc = asf_free(asf_pool_assoc, assoc->tlblock);
  if (rc != 0) return rc;
  assoc->tlblock = nullptr;
  assoc->tlsize = 0;
  assoc->tldrv = nullptr;
  assoc->tlops = nullptr;
  return 0;
}

int tlCSlink(Assocctl *from, Assocctl *to) {
  if (!asfValidAssoc2(from) || !asfValidAssoc2(to) || from->tlblock == nullptr) return -1;
  to->tlblock = from->tlblock;
  to->tlsize = from->tlsize;
  return 0;
}

int bufReg(Assocctl *assoc, int selector, rscbufctl *buf) {
  if (!asfValidAssoc2(assoc)) return -1;
  rscbufctl **slot = buffer_slot(assoc, selector);
  if (slot == nullptr || *slot != nullptr) return -1;
  if ((selector & asf_buf_send) && buf != nullptr) {
    buf->p = buf->buff + buf->p_offset;
    buf->size = buf->lbuff - buf->p_offset;
  }
  *slot = buf;
  return 0;
}

int bufGet(Assocctl *assoc, int selector, rscbufctl **buf) {
  if (!asfValidAssoc2(assoc) || buf == nullptr) return -1;
  rscbufctl **slot = buffer_slot(assoc, selector);
  if (slot == nullptr || *slot == nullptr) return -1;
  *buf = *slot;
  if ((selector & asf_buf_peek) == 0) *slot = nullptr;
  return 0;
}

int bufStateGet(Assocctl *assoc, char **status) {
  if (!asfValidAssoc2(assoc)) return -1;
  if (status != nullptr) *status = assoc->statusarea;
  return assoc->kind;
}

int addAssoc2Q(Assocctl *assoc, Assocctl **nextlink, dvzOS_mutex_t *lock, Assocctl **head,
               int32_t *count) {
  if (!asfValidAssoc(assoc) || nextlink == nullptr || head == nullptr || count == nullptr)
    return -1;
  if (*head != nullptr && !asfValidAssoc(*head)) return -1;
  dvzOS_mutexLock(lock);
  Assocctl *first = *head;
  if (first != nullptr) first->al->prev = assoc;
  *nextlink = first;
  assoc->al->prev = nullptr;
  *head = assoc;
  ++*count;
  dvzOS_mutexUnLock(lock);
  return 0;
}

int delAssocInQ(dvzOS_mutex_t *lock, Assocctl **head, Assocctl *assoc, int32_t *count) {
  if (!asfValidAssoc(assoc) || head == nullptr || count == nullptr) return -1;
  dvzOS_mutexLock(lock);
  alctl *al = assoc->al;
  if (al->prev != nullptr) {
    al->prev->al->next = al->next;
  } else if (*head == assoc) {
    *head = al->next;
  }
  if (al->next != nullptr) al->next->al->prev = al->prev;
  al->prev = al->next = nullptr;
  if (assoc->kind == asf_kind_accepted && al->children != nullptr && asfglbctl != nullptr) {
    // The requesters go in front of the global queue in their own order:
    // the last child's next link takes the old first requester.
    Assocctl *last = al->children;
    int moved = 1;
    while (last->al->next != nullptr) {
      last->al->parent = nullptr;
      last = last->al->next;
      ++moved;
    }
    last->al->parent = nullptr;
    Assocctl *old = asfglbctl->reqq;
    last->al->next = old;
    if (old != nullptr) old->al->prev = last;
    al->children->al->prev = nullptr;
    asfglbctl->reqq = al->children;
    asfglbctl->nreq += moved;
    al->children = nullptr;
    al->nchildren = 0;
  }
  --*count;
  dvzOS_mutexUnLock(lock);
  return 0;
}

SrvcQ *getSrvcQ(int code, alctl *al) {
  if (al == nullptr || code < 0 || code > 20 || service_queue[code] < 0) return nullptr;
  return &al->svcq[service_queue[code]];
}

void defineSrvcQ(SrvcQ *q, asfsvcreq *req, asfsvcctl *ctl, void (*callback)(asfsvcctl *, void *)) {
  if (q == nullptr || ctl == nullptr) return;
  q->ctl = ctl;
  q->req = req;
  // Field by field: clearing the whole record (its message text) costs
  // more than the rest of a send.
  asfsvcctl &w = q->wctl;
  w.asfcode = 0;
  w.oserr = 0;
  w.errstr[0] = '\0';
  w.ascid = ctl->ascid;
  w.flags = ctl->flags;
  w.timeout = ctl->timeout;
  w.asyncfunc = callback;
  w.asyncid = 0;
}

}  // extern "C"
