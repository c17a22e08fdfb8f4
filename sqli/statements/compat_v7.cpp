/*
** compat_v7.cpp: the conversions that keep version-7 callers working:
** cursor blocks to and from cursor records (registered in `curhashtab`
** by the hexadecimal text of the block's address), version-7 `sqlvar`
** arrays, `sqlda`, values and host-variable lists to current ones and
** back, and the release of what the runtime made for them.
**
** The record is the one owner of what it holds, whatever the program does
** between two version-7 calls (COMMIT, ROLLBACK, CLOSE or OPEN through the
** handle, a PREPARE again, a lost connection, DISCONNECT): no block ever
** gives a record a pointer or a statement id, nor takes it back to a state
** it has left. A call through the registered block takes from it only the
** flag bits the program changed there since the runtime last wrote it; a
** call through a copy of it takes nothing. Each call then acts on the record as it is, with the
** result the same call through the handle gives, and updatecur7 copies
** the record back into the block (and into the registered block).
**
** Which record a block stands for. The registered block stands for its
** record. A block that is not registered stands for the record whose name
** is at the address its name field holds, as a handle does: a freed
** record's name waits with its slot in the quarantine (record_space.cpp),
** so no other record gets that address meanwhile. Every record on a list
** has a name; a block without one stands for none. A block whose record
** is gone (FREE, AUTOFREE, a connection lost, DISCONNECT, CLOSE DATABASE)
** gets no handle, so the call reports a missing cursor, and nothing of the
** block is read but its name's address. The registered block of such a
** record stays allocated, registered to no record, until its record's slot
** leaves the quarantine.
**
** Any other block gets a temporary area, which acts on the block's own
** pointers and belongs to the connection current when it was made: the
** cursor calls refuse it on any other (-1812). Freeing the area frees what
** it made that the block cannot carry (return types, row-length table,
** marked rows).
**
** Each conversion copies field by field between the records' natural
** layouts. The entry arrays the runtime makes are listed here and carry
** sqlvar_array_runtime in their first entry's flags; a record that takes
** one at DECLARE marks it sqlvar_array_in_use there and owns it until it
** gives it up (a later DECLARE, its release): the last record to give it
** up frees it, unless the descriptor copy made with it (getda9fr7) is
** still listed, which holds it too until updateda7 takes the copy back.
** The calls of the program never free an array a record holds, and touch
** none that is no longer listed (one a record freed when its connection
** was lost, while the program's slot still names it). An address alone
** does not name an array: the allocator may hand a freed one's out again
** for the next. A freed array's memory waits in a quarantine of 8,192
** later frees (16 MiB at most) before it goes back, so a freed address the
** program passes names no newer array meanwhile.
**
** A copy's listing names it only while it can be the runtime's copy: it
** is dropped, and the descriptor at that address taken as any other, once
** its entries are freed, once a descriptor there names other entries (the
** program freed the copy and built its own), and once its address comes
** back for a newer copy. A program that frees its copies itself leaves
** the listings to the bound: 8,192 copies (64 MiB of entries), the oldest
** dropped first. The runtime cannot tell a copy the program freed from
** one it holds: the bound is wide enough for every copy a program holds
** at once in practice (sixteen of the largest lists), and a copy held
** past it has its entries freed.
*/
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <unordered_map>
#include <utility>

/* Its poisoning macros do nothing in a build without AddressSanitizer. */
#include <sanitizer/asan_interface.h>

#include "gen_strings.h"
#include "gen_types.h"
#include "gen_value.h"
#include "sqli_compat7.h"
#include "sqli_conn.h"
#include "sqli_context.h"
#include "sqli_cursors.h"
#include "sqli_errors.h"
#include "sqli_seams.h"

int32_t cur_total = 0;

namespace {

constexpr int cur_buckets = 128;

/* Table of version-7 blocks; null while cur_total is 0. */
ghashtab *curhashtab = nullptr;

/* An item of curhashtab: key, block, the handle it wraps. */
struct cur_entry {
  char *key;
  sqli_cursor7 *block;
  void *handle;
  char text[2 * sizeof(void *) + 3];
};

using block_key = std::array<char, 2 * sizeof(void *) + 3>;

block_key key_of(const sqli_cursor7 *block) {
  block_key key {};
  std::snprintf(key.data(), key.size(), "%lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
  return key;
}

/* The second flags word against the record's flags. */
struct flag_pair {
  int16_t v7;
  uint32_t record;
};
constexpr std::array<flag_pair, 6> flags2_map = {{{0x1, 0x100000},
                                                  {0x2, 0x200000},
                                                  {0x4, 0x10000},
                                                  {0x8, 0x20000},
                                                  {0x10, 0x40000},
                                                  {0x100, 0x80000}}};
constexpr uint32_t mapped_range = 0xF0000; /* replaced from the second word */
constexpr uint32_t kept_high = 0xFFF00000; /* never taken from the block */

/* The fields a cursor record and its block share by name, from one to
** the other; the flag words are the callers'. */
template <class From, class To>
void copy_cursor_fields(const From &f, To *t) {
  t->link = f.link;
  t->stmt_type = f.stmt_type;
  t->stmt_id = f.stmt_id;
  t->ncols = f.ncols;
  t->nin = f.nin;
  t->nout = f.nout;
  t->nbuffered = f.nbuffered;
  t->rowsize = f.rowsize;
  t->bufsize = static_cast<decltype(t->bufsize)>(f.bufsize);
  t->inlist = f.inlist;
  t->outlist = f.outlist;
  t->stmt_text = f.stmt_text;
  t->coldesc = f.coldesc;
  t->colname_pool = f.colname_pool;
  t->buffer = f.buffer;
  t->bufpos = f.bufpos;
  t->name = f.name;
  t->owned_block = f.owned_block;
  t->first_row = f.first_row;
  t->last_row = f.last_row;
  t->conv_colname_pool = f.conv_colname_pool;
  t->deferred_open = f.deferred_open;
  t->saved_descname = f.saved_descname;
  t->saved_sqlda = f.saved_sqlda;
}

void copycurs9to7(const sqli_cursor *c, sqli_cursor7 *b) {
  copy_cursor_fields(*c, b);
  b->flags = static_cast<int16_t>(c->flags & 0xFFFF);
  int16_t flags2 = 0;
  for (const flag_pair &p : flags2_map)
    if ((c->flags & p.record) != 0) flags2 = static_cast<int16_t>(flags2 | p.v7);
  b->flags2 = flags2;
}

/* The block's flags over the record's: the low 16 bits from the block
** (taken unsigned: bit 15 is a flag, not a sign), the mapped range from
** the second word, the record's own bits above it kept. */
uint32_t merged_flags(uint32_t record, const sqli_cursor7 *b) {
  uint32_t flags = (record & kept_high) | static_cast<uint16_t>(b->flags);
  flags &= ~mapped_range;
  for (const flag_pair &p : flags2_map)
    if ((b->flags2 & p.v7) != 0) flags |= p.record;
  return flags;
}

void copycurs7to9(const sqli_cursor7 *b, sqli_cursor *c) {
  copy_cursor_fields(*b, c);
  c->flags = merged_flags(c->flags, b);
}

/* A registered block as the runtime allocates it: the block the program
** holds, then the flag words as the runtime last wrote them into it, to
** tell which bits the program changed since. */
struct registered_block {
  sqli_cursor7 block; /* first: the program's pointer is this struct's */
  int16_t flags;
  int16_t flags2;
};

registered_block *as_registered(sqli_cursor7 *block) {
  return reinterpret_cast<registered_block *>(block);
}
const registered_block *as_registered(const sqli_cursor7 *block) {
  return reinterpret_cast<const registered_block *>(block);
}

/* The record copied into its registered block, which remembers the flag
** words written. */
void write_registered(const sqli_cursor *c, sqli_cursor7 *block) {
  copycurs9to7(c, block);
  as_registered(block)->flags = block->flags;
  as_registered(block)->flags2 = block->flags2;
}

/* The record's flags with the bits the program changed in its registered
** block since the runtime wrote it: the low 16 bits as the block has them
** now, and the second word's six bits as merged_flags maps them (a cleared
** 0x100000 or 0x200000 stays set in the record). */
uint32_t program_flags(uint32_t record, const sqli_cursor7 *block) {
  const registered_block *rb = as_registered(block);
  const auto low = static_cast<uint16_t>(block->flags ^ rb->flags);
  uint32_t flags = (record & ~static_cast<uint32_t>(low)) |
                   (static_cast<uint16_t>(block->flags) & static_cast<uint32_t>(low));
  const auto second = static_cast<int16_t>(block->flags2 ^ rb->flags2);
  for (const flag_pair &p : flags2_map) {
    if ((second & p.v7) == 0) continue;
    if ((block->flags2 & p.v7) != 0)
      flags |= p.record;
    else if ((p.record & mapped_range) != 0)
      flags &= ~p.record;
  }
  return flags;
}

/* The entry registered for block, or null. */
cur_entry *entry_of(const sqli_cursor7 *block) {
  if (curhashtab == nullptr) return nullptr;
  block_key key = key_of(block);
  return static_cast<cur_entry *>(ghashlook(curhashtab, key.data()));
}

/* Frees what a temporary area made that its block has no field for; the
** return types go with their flags, so that the block does not claim
** them. */
void release_area_blocks(sqli_cursor *area) {
  sqli_free_rtypes(area);
  area->flags &= ~static_cast<uint32_t>(sqli_cur_rtypes_sent | sqli_cur_rtypes_copied);
  sqli_release(area->rowlen_table);
  area->rowlen_table = nullptr;
  sqli_release(area->marked_rows);
  area->marked_rows = nullptr;
  area->marked_capacity = 0;
}

/* Registers block for handle: true, or false when memory is short. */
bool register_block(sqli_cursor7 *block, void *handle) {
  if (curhashtab == nullptr && (curhashtab = ghashcreat(cur_buckets)) == nullptr) return false;
  auto *entry = static_cast<cur_entry *>(sqli_alloc(sizeof(cur_entry)));
  if (entry == nullptr) return false;
  const block_key key = key_of(block);
  std::memcpy(entry->text, key.data(), key.size());
  entry->key = entry->text;
  entry->block = block;
  entry->handle = handle;
  if (ghashins(curhashtab, entry) == 0) {
    sqli_release(entry);
    return false;
  }
  ++cur_total;
  return true;
}

/* Removes block from curhashtab; the table goes with its last entry. */
void unregister_block(const sqli_cursor7 *block) {
  if (curhashtab == nullptr) return;
  block_key key = key_of(block);
  auto *entry = static_cast<cur_entry *>(ghashdel(curhashtab, key.data()));
  if (entry == nullptr) return;
  sqli_release(entry);
  if (--cur_total == 0) {
    ghashremove(curhashtab);
    curhashtab = nullptr;
  }
}

/* The fields of an entry both layouts have; a version-7 length is
** unsigned. */
template <class From, class To>
void copy_var(const From &v, To *d) {
  d->sqltype = v.sqltype;
  if constexpr (sizeof(d->sqllen) > sizeof(v.sqllen))
    d->sqllen = static_cast<uint16_t>(v.sqllen);
  else
    d->sqllen = static_cast<decltype(d->sqllen)>(v.sqllen);
  d->sqldata = v.sqldata;
  d->sqlind = v.sqlind;
  d->sqlname = v.sqlname;
  d->sqlformat = v.sqlformat;
  d->sqlitype = v.sqlitype;
  d->sqlilen = v.sqlilen;
  d->sqlidata = v.sqlidata;
}

/* CHAR, VARCHAR, NCHAR, NVARCHAR: a value of these points at its text. */
bool character_type(int type) {
  switch (type & 0xFF) {
    case sql_type_char:
    case sql_type_varchar:
    case sql_type_nchar:
    case sql_type_nvarchar:
      return true;
    default:
      return false;
  }
}

/* Bytes of a value's payload that move between the two layouts: a
** character value's pointer, one word, FLOAT's two, the DECIMAL digits of
** DECIMAL, MONEY, DATETIME and INTERVAL, a BYTE or TEXT descriptor. */
size_t payload_size(int type) {
  if (character_type(type)) return sizeof(char *);
  switch (type & 0xFF) {
    case sql_type_smallint:
    case sql_type_integer:
    case sql_type_smallfloat:
    case sql_type_serial:
    case sql_type_date:
      return sizeof(int32_t);
    case sql_type_float:
      return sizeof(double);
    case sql_type_decimal:
    case sql_type_money:
    case sql_type_datetime:
    case sql_type_interval:
      return sizeof(dec_t);
    case sql_type_byte:
    case sql_type_text:
      return sizeof(tblob_desc_t);
    default:
      return 0;
  }
}

static_assert(sizeof(value_t) - offsetof(value_t, vint) >= sizeof(tblob_desc_t),
              "every payload fits a current value's union");

/* The start of a current value's union, where every payload begins. */
char *payload_of(value_t *v) { return reinterpret_cast<char *>(v) + offsetof(value_t, vint); }
const char *payload_of(const value_t *v) {
  return reinterpret_cast<const char *>(v) + offsetof(value_t, vint);
}

/* A listed array: the number of records holding it, its size, and the
** descriptor copy getda9fr7 made with it while that copy is listed (null
** for none), which holds it too. */
struct made_array {
  int holders;
  size_t bytes;
  const sqlda *copy;
};

/* The entry arrays the runtime made that are not freed yet. Never
** destroyed: records freed late in the process's exit still find it. */
std::unordered_map<const sqlvar_struct *, made_array> &made_arrays() {
  static auto *const made = new std::unordered_map<const sqlvar_struct *, made_array>();
  return *made;
}

/* Freed arrays wait here, no longer listed, before their memory goes back:
** a program may still pass a freed array's address (freesqlvar), which
** then names no newer array. The oldest leave beyond 8,192 arrays, as
** records' slots do, or beyond 16 MiB, which large lists reach first. */
struct freed_arrays {
  std::deque<std::pair<sqlvar_struct *, size_t>> waiting; /* oldest first */
  size_t bytes = 0;
  size_t length = 8192;
  static constexpr size_t most_bytes = size_t {16} << 20;
};

freed_arrays &array_quarantine() {
  static auto *const q = new freed_arrays();
  return *q;
}

/* Gives back the memory of the oldest freed arrays beyond the quarantine. */
void trim_array_quarantine(freed_arrays &q) {
  while (!q.waiting.empty() &&
         (q.waiting.size() > q.length || q.bytes > freed_arrays::most_bytes)) {
    q.bytes -= q.waiting.front().second;
    ASAN_UNPOISON_MEMORY_REGION(q.waiting.front().first, q.waiting.front().second);
    sqli_release(q.waiting.front().first);
    q.waiting.pop_front();
  }
}

/* The descriptor copies getda9fr7 made with entries, listed by address
** until updateda7 takes them, each with its entry array (which the listing
** holds) and its age. A copy the program frees itself cannot say so: its
** listing goes when its address comes back from the allocator for a newer
** copy, when a descriptor at its address no longer names its entries, when
** its entries are freed, and beyond 8,192 listings or 64 MiB of their
** entries, the oldest first (freed then unless a record holds them). */
struct copy_listing {
  sqlvar_struct *entries;
  uint64_t age;
};
struct listed_copies {
  std::unordered_map<const sqlda *, copy_listing> by_copy;
  std::map<uint64_t, const sqlda *> by_age; /* oldest first */
  uint64_t next_age = 0;
  size_t bytes = 0; /* of the listed copies' entries */
  static constexpr size_t most = 8192;
  static constexpr size_t most_bytes = size_t {64} << 20;
};

listed_copies &copies() {
  static auto *const listed = new listed_copies();
  return *listed;
}

/* A new runtime-made array of count entries, listed and marked so in its
** first entry; null with -406 recorded when memory is short. */
sqlvar_struct *new_array(size_t count) {
  const size_t bytes = sizeof(sqlvar_struct) * count;
  auto *out = static_cast<sqlvar_struct *>(sqli_alloc(bytes));
  if (out == nullptr) {
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  try {
    made_arrays().insert_or_assign(out, made_array {0, bytes, nullptr});
  } catch (const std::bad_alloc &) {
    sqli_release(out);
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  out[0].sqlflags = sqlvar_array_runtime;
  return out;
}

/* The listing of vars, or null when it is no listed array (the caller's
** own, or one freed already: not to be read). */
made_array *listing(const sqlvar_struct *vars) {
  if (vars == nullptr) return nullptr;
  const auto it = made_arrays().find(vars);
  return it != made_arrays().end() ? &it->second : nullptr;
}

/* Takes copy off the list of copies, if it is there; returns its entries
** (null for none). */
sqlvar_struct *unlist_copy(const sqlda *copy) {
  listed_copies &l = copies();
  const auto it = l.by_copy.find(copy);
  if (it == l.by_copy.end()) return nullptr;
  sqlvar_struct *entries = it->second.entries;
  l.by_age.erase(it->second.age);
  l.by_copy.erase(it);
  if (made_array *listed = listing(entries); listed != nullptr) {
    l.bytes -= listed->bytes;
    if (listed->copy == copy) listed->copy = nullptr;
  }
  return entries;
}

/* Frees a listed array: it is listed no more, nor is the copy made with
** it, and its memory waits in the quarantine (or goes back at once when
** the quarantine cannot take it). */
void free_array(sqlvar_struct *vars) {
  const auto it = made_arrays().find(vars);
  size_t bytes = 0;
  if (it != made_arrays().end()) {
    if (it->second.copy != nullptr) unlist_copy(it->second.copy);
    bytes = it->second.bytes;
    made_arrays().erase(it);
  }
  freed_arrays &q = array_quarantine();
  try {
    if (q.length == 0) throw std::bad_alloc();
    q.waiting.emplace_back(vars, bytes);
  } catch (const std::bad_alloc &) {
    sqli_release(vars);
    return;
  }
  q.bytes += bytes;
  ASAN_POISON_MEMORY_REGION(vars, bytes); /* a use after free is still seen while it waits */
  trim_array_quarantine(q);
}

/* Drops copy's listing, and frees its entries when the listing was their
** last holder: the copy is gone, or is taken back. */
void drop_copy(const sqlda *copy) {
  sqlvar_struct *entries = unlist_copy(copy);
  const made_array *listed = listing(entries);
  if (listed != nullptr && listed->holders == 0 && listed->copy == nullptr) free_array(entries);
}

/* Lists copy, made with the listed array entries (false when memory is
** short: nothing listed). A copy listed before at its address is gone (the
** allocator handed the address out again); the oldest copies go beyond the
** table's bound. */
bool list_copy(const sqlda *copy, sqlvar_struct *entries) {
  drop_copy(copy);
  listed_copies &l = copies();
  made_array *listed = listing(entries);
  try {
    const uint64_t age = l.next_age++;
    l.by_age.emplace(age, copy);
    try {
      l.by_copy.emplace(copy, copy_listing {entries, age});
    } catch (const std::bad_alloc &) {
      l.by_age.erase(age);
      throw;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  listed->copy = copy;
  l.bytes += listed->bytes;
  while (l.by_copy.size() > 1 &&
         (l.by_copy.size() > listed_copies::most || l.bytes > listed_copies::most_bytes))
    drop_copy(l.by_age.begin()->second);
  return true;
}

/* The listing of the entries updateda7 acts on for copy, after copy's own
** listing is settled: a copy getda9fr7 made (listed, and still naming the
** entries it was made with) gives them back; any other descriptor, a copy
** whose listing went and one the program built at a listed copy's address
** alike, is taken by the array listed at its entries' address. */
made_array *entries_of(const sqlda *copy) {
  const auto it = copies().by_copy.find(copy);
  if (it != copies().by_copy.end()) {
    if (it->second.entries == copy->sqlvar) {
      unlist_copy(copy);
      return listing(copy->sqlvar);
    }
    drop_copy(copy); /* not the copy that was listed here */
  }
  return listing(copy->sqlvar);
}

/* An array of count records of T from the runtime's memory: the block,
** or null with -406 recorded. */
template <class T>
T *alloc_records(size_t count) {
  auto *out = static_cast<T *>(sqli_alloc(sizeof(T) * count));
  if (out == nullptr) _iqseterr(SQLI_E_NOMEM);
  return out;
}

}  // namespace

/* ---- Cursor blocks --------------------------------------------------------------------------- */

sqli_cursor7 *getcur7fr9(void *handle) {
  sqli_cursor *c = sqli_live_cursor(handle);
  if (c == nullptr) return nullptr;
  auto *block = static_cast<sqli_cursor7 *>(c->compat_block);
  if (block == nullptr) {
    auto *made = static_cast<registered_block *>(sqli_alloc(sizeof(registered_block)));
    block = made != nullptr ? &made->block : nullptr;
    if (block == nullptr || !register_block(block, handle)) {
      sqli_release(made);
      _iqseterr(SQLI_E_NOMEM);
      return nullptr;
    }
    c->compat_block = block;
  }
  write_registered(c, block);
  return block;
}

void *getcur9fr7(sqli_cursor7 *block, int *is_new) {
  *is_new = 0;
  /* A version-7 call begins: runtime flag 0x20 is to say what goes during
  ** this call, not that some record was freed before it. */
  sqli_tcb *tcb = getsqlitcb();
  if (tcb != nullptr) tcb->flags = static_cast<int16_t>(tcb->flags & ~sqli_flag_v7_gone);
  if (const cur_entry *entry = entry_of(block); entry != nullptr) {
    /* The record may have gone, or its connection died: no handle, and
    ** nothing of the block goes into a record that holds nothing now. */
    sqli_cursor *c = sqli_live_cursor(entry->handle);
    if (c == nullptr) return nullptr;
    c->flags = program_flags(c->flags, block);
    return entry->handle;
  }
  /* A copy of a record's block: the record acts, as through its handle,
  ** and nothing is taken from the copy, which may lag any number of calls
  ** made through other routes. updatecur7 brings it up to date. */
  bool known = false;
  if (sqli_cursor *named = sqli_named_record(block->name, &known); named != nullptr)
    return sqli_cursor_handle(named);
  if (known) return nullptr; /* its record is gone */
  sqli_cursor *area = sqli_record_new();
  /* The caller passes the area's handle to the cursor calls: it resolves
  ** like a listed record's until updatecur7 frees it. */
  if (area == nullptr || sqli_handle_add(area) != 0) {
    sqli_record_delete(area);
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  /* It acts on the connection current now only: its statement id names
  ** nothing on another server. */
  area->holder = tcb != nullptr ? tcb->curconn : nullptr;
  *is_new = 1;
  copycurs7to9(block, area);
  return sqli_cursor_handle(area);
}

void updatecur7(sqli_cursor7 *block, void *handle, int free_area, sqli_tcb *tcb) {
  /* A record the call freed (FREE, AUTOFREE, a dead connection) no longer
  ** resolves: it is neither read nor freed again. Runtime flag 0x20 says
  ** that some record with a version-7 block went during the call, which
  ** may be another (a lost connection's records freed as the call began):
  ** the record of handle is still copied back when it exists. Only a
  ** temporary area is freed: a record a list holds (the one a copied block
  ** stands for) stays. */
  sqli_cursor *c = sqli_live_cursor(handle);
  const bool area = free_area != 0 && c != nullptr && sqli_record_conn(c, tcb) == nullptr;
  if (area) release_area_blocks(c);
  if (block != nullptr && c != nullptr) {
    auto *registered = static_cast<sqli_cursor7 *>(c->compat_block);
    if (block != registered) copycurs9to7(c, block);
    /* The registered block is brought up to date after a call through a
    ** copy too: the program reads it, and the bits it changes there are
    ** told from what is written here. */
    if (registered != nullptr) write_registered(c, registered);
  }
  if (area) {
    sqli_free_compat_block(c);
    sqli_handle_drop(c);
    sqli_record_delete(c);
  }
  if (tcb != nullptr) tcb->flags = static_cast<int16_t>(tcb->flags & ~sqli_flag_v7_gone);
}

void sqli_free_compat_block(sqli_cursor *cursor) {
  sqli_release_compat_block(sqli_orphan_compat_block(cursor));
}

sqli_cursor7 *sqli_orphan_compat_block(sqli_cursor *cursor) {
  auto *block = static_cast<sqli_cursor7 *>(cursor->compat_block);
  if (block == nullptr) return nullptr;
  if (cur_entry *entry = entry_of(block); entry != nullptr) entry->handle = nullptr;
  cursor->compat_block = nullptr;
  return block;
}

void sqli_release_compat_block(sqli_cursor7 *block) {
  if (block == nullptr) return;
  unregister_block(block);
  sqli_release(as_registered(block));
}

/* ---- Descriptors, values and host-variable lists --------------------------------------------- */

sqlvar_struct *getvar9fr7(int count, const sqlvar7 *vars, sqlvar_struct **slot) {
  if (count <= 0 || vars == nullptr) return nullptr;
  sqlvar_struct *out = new_array(static_cast<size_t>(count));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    copy_var(vars[i], &out[i]);
    out[i].sqlflags = sqlvar_array_runtime;
  }
  if (slot != nullptr) *slot = out;
  return out;
}

sqlda *getda9fr7(const sqlda7 *da, sqlvar_struct **slot) {
  if (da == nullptr) return nullptr;
  auto *out = alloc_records<sqlda>(1);
  if (out == nullptr) return nullptr;
  out->sqld = da->sqld;
  out->desc_occ = da->desc_occ;
  std::memcpy(out->desc_name, da->desc_name, sizeof out->desc_name);
  if (da->sqld > 0) {
    out->sqlvar = getvar9fr7(da->sqld, da->sqlvar, slot);
    if (out->sqlvar == nullptr && da->sqlvar != nullptr) {
      sqli_release(out);
      return nullptr;
    }
  }
  /* The copy holds its entries until it is taken back: a record that took
  ** them and gives them up leaves them to it. */
  if (out->sqlvar != nullptr && !list_copy(out, out->sqlvar)) {
    free_array(out->sqlvar);
    if (slot != nullptr) *slot = nullptr;
    sqli_release(out);
    _iqseterr(SQLI_E_NOMEM);
    return nullptr;
  }
  return out;
}

value_t *getval9fr7(int count, const value7 *values) {
  if (count <= 0 || values == nullptr) return nullptr;
  auto *out = alloc_records<value_t>(static_cast<size_t>(count));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    out[i].vtype = values[i].v_type;
    out[i].vind = values[i].v_ind;
    out[i].vprec = values[i].v_prec;
    std::memcpy(payload_of(&out[i]), &values[i].v, payload_size(values[i].v_type));
    /* A version-7 character value carries its text's pointer alone: the
    ** text runs to its terminator. A NULL value has no text, and its
    ** pointer may point anywhere: it is copied, never read. */
    if (character_type(values[i].v_type) && values[i].v_ind >= 0 && out[i].vptr != nullptr)
      out[i].vlen = static_cast<int32_t>(std::strlen(out[i].vptr));
  }
  return out;
}

void copyval9to7(int count, const value_t *values, value7 *out) {
  for (int i = 0; i < count; ++i) {
    out[i].v_type = values[i].vtype;
    out[i].v_ind = values[i].vind;
    out[i].v_prec = values[i].vprec;
    std::memcpy(&out[i].v, payload_of(&values[i]), payload_size(values[i].vtype));
  }
}

void updateda7(sqlda7 *da, sqlda *copy, int copy_back, sqlvar_struct **slot) {
  if (copy == nullptr) return;
  /* The entries of a listed copy, else those listed at the descriptor's
  ** entries' address: an array freed already (by the program, or by its
  ** last record when the copy's listing went) names nothing here. */
  const made_array *listed = entries_of(copy);
  if (copy_back != 0 && da != nullptr) {
    da->sqld = copy->sqld;
    da->desc_occ = copy->desc_occ;
    std::memcpy(da->desc_name, copy->desc_name, sizeof da->desc_name);
    if (da->sqlvar != nullptr && listed != nullptr)
      for (int i = 0; i < copy->sqld; ++i)
        copy_var(copy->sqlvar[i], &da->sqlvar[i]);
  }
  if (listed != nullptr && listed->holders == 0 && listed->copy == nullptr)
    free_array(copy->sqlvar);
  sqli_release(copy);
  if (slot != nullptr) *slot = nullptr;
}

void freesqlvar(sqlvar_struct *vars, sqlvar_struct **slot) {
  /* Not the runtime's, or freed already; held by a record, which frees it;
  ** the address the slot names (its current array, which updateda7 frees,
  ** or one freed already whose address a newer array has taken). */
  const made_array *listed = listing(vars);
  if (listed == nullptr || listed->holders != 0 || (slot != nullptr && *slot == vars)) return;
  free_array(vars);
}

sqlvar_struct *copyhvar7to9(const hostvar7 *list, int *count) {
  int n = 0;
  while (list[n].len != 0 || list[n].data != nullptr)
    ++n;
  *count = n;
  sqlvar_struct *out = new_array(static_cast<size_t>(n) + 1);
  if (out == nullptr) return nullptr;
  for (int i = 0; i <= n; ++i) {
    out[i].sqltype = list[i].type;
    out[i].sqllen = static_cast<uint16_t>(list[i].len);
    out[i].sqldata = list[i].data;
    out[i].sqlind = list[i].ind;
  }
  out[0].sqlflags |= sqlvar_array_runtime;
  return out;
}

size_t sqli_listed_copies() { return copies().by_copy.size(); }

size_t sqli_varlist_quarantine(size_t arrays) {
  freed_arrays &q = array_quarantine();
  const size_t was = q.length;
  q.length = arrays;
  trim_array_quarantine(q);
  return was;
}

void sqli_take_varlist(sqlvar_struct *entries) {
  made_array *listed = listing(entries);
  if (listed == nullptr) return;
  ++listed->holders;
  entries[0].sqlflags |= sqlvar_array_in_use;
}

void sqli_release_varlist(sqlvar_struct *entries, int) {
  made_array *listed = listing(entries);
  if (listed == nullptr || listed->holders <= 0) return;
  if (--listed->holders == 0 && listed->copy == nullptr) free_array(entries);
}
