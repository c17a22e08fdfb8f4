/*
** The reference table converter: the library's mb_miconv as it walked the
** base table for every character, before the direct tables. Only the
** differential tests and the fuzz target call it; keep it unchanged, it
** is what "the same results" means.
*/
#include "conversion_reference.h"

#include <bit>

#include "conversion_internal.h"
#include "multilevel_internal.h"

namespace glsref {
namespace {

using namespace glslib::multi;

gl_locale *as_record(gl_cv_desc *cd) { return reinterpret_cast<gl_locale *>(cd); }
void set_error(gl_cv_desc *cd, int error) { *_gl_ext_errno(as_record(cd)) = error; }

constexpr bool host_is_little_endian = std::endian::native == std::endian::little;
/* Entry bits of which any says the character converts. */
constexpr int converts_mask =
    GL_CV_END | GL_CV_CONVERTS | GL_CV_LOSSY | GL_CV_SHIFTED | GL_CV_TOGGLE;

enum class Lookup { single_byte, multibyte, little_endian_source };

/* The caller's arguments, and where the conversion has got to. */
struct Cursor {
  const unsigned char *in;
  int *inleft; /* NULL: up to the end entry */
  unsigned char *out; /* NULL: measure only */
  int room;
  int left; /* input bytes left (when counted) */

  bool more() const { return inleft == nullptr || left > 0; }
};

/* A usable descriptor and arguments: false (error 2 where it can be
** stored) otherwise. A stand-in or a descriptor that failed to load has no
** table and keeps the error it carries. */
bool usable(gl_cv_desc *cd, const unsigned char *const *in, const int *outleft) {
  if (cd == nullptr || cd->base_table == nullptr) return false;
  if (in == nullptr || *in == nullptr || outleft == nullptr) {
    set_error(cd, GL_ENULLPTR);
    return false;
  }
  return true;
}

Cursor start(const unsigned char **in, int *inleft, unsigned char **out, int *outleft) {
  Cursor c {*in, inleft, out != nullptr ? *out : nullptr, *outleft, 0};
  if (inleft != nullptr) c.left = *inleft;
  return c;
}

void finish(const Cursor &c, const unsigned char **in, unsigned char **out, int *outleft) {
  *in = c.in;
  if (c.inleft != nullptr) *c.inleft = c.left;
  if (out != nullptr && *out != nullptr) *out = c.out;
  *outleft = c.room;
}

/* A table as one conversion call reads it: the root's arrays copied into
** locals once, since every byte written to the output might otherwise
** alias them and force a reload per character. */
struct TableView {
  explicit TableView(const gl_multi_t *table)
      : t(table),
        root_flags(table->root->flags),
        root_data(table->root->data),
        step(stride(table)) {}
  /* The root's entry for byte b, as entry_of gives it. */
  const unsigned char *root_entry(unsigned b) const {
    return root_data != nullptr ? root_data + b * step : t->default_entry;
  }
  bool ends_at_root(unsigned b) const {
    return root_flags != nullptr && root_flags[b] == GL_MULTI_END;
  }
  const gl_multi_t *t;
  const unsigned char *root_flags;
  const unsigned char *root_data;
  std::size_t step;
};

/* The entry of the character at the cursor and the bytes it takes, or
** nullptr with the lookup's error in cd. */
template <Lookup how>
const unsigned char *look_up(gl_cv_desc *cd, const TableView &v, const Cursor &c, int &taken) {
  if constexpr (how == Lookup::single_byte) {
    taken = 1;
    return v.root_entry(c.in[0]);
  } else if constexpr (how == Lookup::little_endian_source) {
    taken = 2;
    const int limit = c.inleft != nullptr ? c.left : 2;
    return static_cast<const unsigned char *>(
        _gl_retrieve_little_endian_unicode_limit(c.in, v.t, limit, as_record(cd)));
  } else {
    /* A one-byte character is taken from the root as the walk would take
    ** it; longer ones go through the walk, the error stored on failure. */
    if (v.ends_at_root(c.in[0])) {
      taken = 1;
      return v.root_entry(c.in[0]);
    }
    /* Two-byte characters (most of a double-byte text) likewise, through
    ** the table's own child and entry accessors. */
    if (v.root_flags != nullptr && v.root_flags[c.in[0]] == GL_MULTI_NEXT &&
        (c.inleft == nullptr || c.left >= 2)) {
      const multi_arr_t *child = child_of(v.t->root, c.in[0]);
      if (child != nullptr && flag_of(child, c.in[1]) == GL_MULTI_END) {
        taken = 2;
        return entry_of(v.t, child, c.in[1]);
      }
    }
    const walk_result found = walk(v.t, c.in, c.inleft != nullptr ? c.left : -1);
    taken = found.length;
    if (found.status == walk_status::cut) set_error(cd, GL_EINVAL);
    if (found.status == walk_status::invalid) set_error(cd, GL_EILSEQ);
    return found.entry;
  }
}

/* Reports an entry that does not convert (logged, error stored): none at
** all keeps the lookup's error. Off the inner loop. */
[[gnu::cold, gnu::noinline]] void report_no_conversion(gl_cv_desc *cd, const unsigned char *entry) {
  if (entry == nullptr) {
    gl_message("Error in Translation.");
    return;
  }
  gl_message("Error in Translation (GL_EILSEQ)");
  set_error(cd, GL_EILSEQ);
}

[[gnu::cold, gnu::noinline]] void report_no_room(gl_cv_desc *cd) {
  gl_message("Error in Translation (GL_E2BIG)");
  set_error(cd, GL_E2BIG);
}

/* Checks a looked-up entry: false (reported) when there is none or it has
** no conversion; sets the lossy flag for an approximation. */
inline bool entry_converts(gl_cv_desc *cd, const unsigned char *entry, int *lossy) {
  if (entry == nullptr || (entry[0] & converts_mask) == 0) {
    report_no_conversion(cd, entry);
    return false;
  }
  if ((entry[0] & GL_CV_LOSSY) != 0 && lossy != nullptr) *lossy = 1;
  return true;
}

inline bool room_for(gl_cv_desc *cd, const Cursor &c, int bytes) {
  if (c.room >= bytes) return true;
  report_no_room(cd);
  return false;
}

/* At most 4 bytes a time: a loop beats a call to memcpy. */
inline void put(Cursor &c, const unsigned char *bytes, int count) {
  if (c.out != nullptr) {
    for (int i = 0; i < count; ++i)
      c.out[i] = bytes[i];
    c.out += count;
  }
  c.room -= count;
}

void advance(Cursor &c, int taken) {
  c.in += taken;
  if (c.inleft != nullptr) c.left -= taken;
}

/* The stateless loop shared by the four converters; swap_target writes
** each target as a two-byte unit with its bytes swapped. */
template <Lookup how, bool swap_target>
int convert(gl_cv_desc *cd, const unsigned char **in, int *inleft, unsigned char **out,
            int *outleft, int *lossy) {
  if (!usable(cd, in, outleft)) return -1;
  Cursor c = start(in, inleft, out, outleft);
  const TableView table(cd->base_table);
  int result = 0;
  while (c.more()) {
    int taken = 0;
    const unsigned char *entry = look_up<how>(cd, table, c, taken);
    if (!entry_converts(cd, entry, lossy)) {
      result = -1;
      break;
    }
    const int length = entry[0] & GL_CV_LENGTH_MASK;
    constexpr int fixed = how == Lookup::single_byte ? 1 : swap_target ? 2 : 0;
    const int need = fixed != 0 ? fixed : length;
    if (!room_for(cd, c, need)) {
      result = -1;
      break;
    }
    if constexpr (swap_target) {
      const unsigned char unit[2] = {entry[2], entry[1]};
      put(c, unit, 2);
    } else {
      put(c, entry + 1, need);
    }
    advance(c, taken);
    if (inleft == nullptr && (entry[0] & GL_CV_END) != 0) break;
  }
  finish(c, in, out, outleft);
  return result;
}

}  // namespace

int mb_miconv(gl_cv_desc *cd, const unsigned char **in, int *inleft, unsigned char **out,
              int *outleft, int *lossy) {
  return convert<Lookup::multibyte, false>(cd, in, inleft, out, outleft, lossy);
}

}  // namespace glsref
