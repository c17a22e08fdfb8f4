/*
** match_fast.cpp: MATCHES and LIKE on the value's bytes. A pattern is
** prepared once into steps (literal runs as bytes, the many and the one
** character); a match then compares literal runs as bytes, jumps after a
** many character to the next occurrence of the next literal's first byte
** (memchr, or a plain loop over a few bytes), and decodes a character only
** where the one character must step over it.
**
** Two sets of rules, the same answers as the general matchers they stand
** in for (match_wide.cpp's walker on bytes in single-byte locales,
** match_compiled.cpp's list matcher in the UTF-8 locale without
** normalisation). A pattern with a class, or with an escape that sets the
** escape warning or an error, and a UTF-8 value holding a byte sequence
** that is no character, are not prepared or matched here: the operator
** (match_operator.cpp) then takes the general route, whose side effects
** (warning flag, error word) this file never reproduces.
*/
#include <stdint.h>
#include <string.h>

#include "match_internal.h"

namespace dvz_genlib::match {

namespace {

/* Bytes of the UTF-8 character at s (n bytes available), 0 when no
** character starts there: shortest forms only, no surrogates, nothing
** above U+10FFFF. The UTF-8 locale's tables hold exactly these. */
int utf8_length(const unsigned char *s, int n) {
  unsigned b = s[0];
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return n >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
  if (b < 0xF0) {
    if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80) return 0;
    if (b == 0xE0 && s[1] < 0xA0) return 0; /* overlong */
    if (b == 0xED && s[1] >= 0xA0) return 0; /* surrogate */
    return 3;
  }
  if (b > 0xF4 || n < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80)
    return 0;
  if (b == 0xF0 && s[1] < 0x90) return 0; /* overlong */
  if (b == 0xF4 && s[1] >= 0x90) return 0; /* above U+10FFFF */
  return 4;
}

/* Length of a valid character from its first byte. */
int utf8_step(unsigned char b) { return b < 0xE0 ? (b < 0xC0 ? 1 : 2) : (b < 0xF0 ? 3 : 4); }

/* The locale's wide value of a character: its bytes, first byte highest. */
gl_wchar packed(const unsigned char *s, int n) {
  gl_wchar wc = 0;
  for (int k = 0; k < n; ++k)
    wc = (wc << 8) | s[k];
  return wc;
}

/* The bytes of a packed wide value (at most 4). */
int unpacked(gl_wchar wc, unsigned char out[4]) {
  int n = wc > 0xFFFFFF ? 4 : wc > 0xFFFF ? 3 : wc > 0xFF ? 2 : 1;
  for (int k = 0; k < n; ++k)
    out[k] = static_cast<unsigned char>(wc >> (8 * (n - 1 - k)));
  return n;
}

}  // namespace

bool is_utf8_locale(const gl_locale *loc) {
  constexpr int ctype_slot = 0; /* codeset_names is indexed by category - 2 */
  return loc != nullptr && loc->single_byte == 0 &&
         strcmp(loc->codeset_names[ctype_slot], "utf8") == 0;
}

void fast_pattern::clear() {
  usable_ = false;
  lead_ = -1;
  steps.clear();
  text.clear();
}

template <typename C, typename Append>
bool fast_pattern::prepare(const C *p, int plen, int many, int one, int escape, Append append) {
  clear();
  bool classes = has_classes(many);
  auto add = [this](fast_op op) {
    steps.push_back(fast_step {op, static_cast<int32_t>(text.size()), 0, 0, false});
  };
  for (int i = 0; i < plen;) {
    gl_wchar c = p[i];
    fast_op op = fast_op::literal;
    if (c == static_cast<gl_wchar>(escape)) {
      gl_wchar e = i + 1 < plen ? static_cast<gl_wchar>(p[i + 1]) : 0;
      if (!escape_needed(e, static_cast<gl_wchar>(many), static_cast<gl_wchar>(one),
                         static_cast<gl_wchar>(escape), classes))
        return false;
      c = e;
      i += 2;
    } else {
      ++i;
      if (c == static_cast<gl_wchar>(many))
        op = fast_op::many;
      else if (classes && c == '[')
        return false;
      else if (c == static_cast<gl_wchar>(one))
        op = fast_op::one;
    }
    if (op != fast_op::literal) {
      /* A run of many characters is one: the match takes it as such. */
      if (op != fast_op::many || steps.empty() || steps.back().op != fast_op::many) add(op);
      continue;
    }
    if (steps.empty() || steps.back().op != fast_op::literal) add(fast_op::literal);
    if (!append(c)) return false;
    steps.back().len = static_cast<int32_t>(text.size()) - steps.back().at;
  }
  add(fast_op::end);
  /* What the steps after each many character take at most before the
  ** next one or the end. */
  const int32_t one_most = mode_ == fast_mode::utf8 ? 4 : 1;
  int32_t span = 0;
  bool last = true;
  for (size_t k = steps.size() - 1; k-- > 0;) {
    fast_step &st = steps[k];
    if (st.op == fast_op::many) {
      st.span = span;
      st.last = last;
      span = 0;
      last = false;
    } else {
      span += st.op == fast_op::literal ? st.len : one_most;
    }
  }
  if (steps[0].op == fast_op::literal) lead_ = static_cast<unsigned char>(text[0]);
  usable_ = true;
  return true;
}

bool fast_pattern::prepare_bytes(const unsigned char *p, int plen, int many, int one, int escape) {
  mode_ = fast_mode::bytes;
  return prepare(p, plen, many, one, escape, [this](gl_wchar c) {
    text.push_back(static_cast<char>(c));
    return true;
  });
}

bool fast_pattern::prepare_utf8(gl_locale *loc, const gl_wchar *p, int many, int one, int escape) {
  mode_ = fast_mode::utf8;
  for (int b = 0; b < 0x80; ++b)
    ascii_blank[b] = is_blank(loc, static_cast<gl_wchar>(b));
  blank_2byte.assign(0xDFBF - 0xC280 + 1, 0);
  return prepare(p, wide_length(p), many, one, escape, [this](gl_wchar c) {
    unsigned char bytes[4];
    int n = unpacked(c, bytes);
    if (utf8_length(bytes, n) != n) return false;
    text.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
    return true;
  });
}

/* One match of a value against the steps. s holds n bytes (the value up to
** its end or its first zero byte); tail is where only blanks remain (the
** UTF-8 rules), n under the byte rules. A try returns 1 (match), 0 (no
** match) or gave_up: it reached a many character whose tries all failed.
** The tries of a many character from a start take every start at or after
** it, and a later try of the same many character reaches the next one later
** (its steps between are fixed), so once one try gives up, a later one can
** still match only where the value runs out before the next many
** character. */
template <bool Utf8>
struct fast_run {
  static constexpr int gave_up = -1;
  const fast_step *steps; /* ends with an end step */
  const char *text;
  gl_locale *loc;
  const unsigned char *s;
  int n;
  int tail;

  bool blank_byte(unsigned char b) const {
    /* The UTF-8 rules let a literal that outruns the value pass on the
    ** blank ' ' only; the byte rules on any blank of the locale. */
    if constexpr (Utf8)
      return b == ' ';
    else
      return is_blank(loc, b);
  }

  /* The value is exhausted: 1 when the steps from si (the literal there
  ** from byte from on) can match nothing but blanks. */
  int rest_empty(int si, int from) const {
    for (;; ++si, from = 0) {
      const fast_step &st = steps[si];
      switch (st.op) {
        case fast_op::many:
          break;
        case fast_op::literal:
          for (int k = from; k < st.len; ++k)
            if (!blank_byte(static_cast<unsigned char>(text[st.at + k]))) return 0;
          break;
        case fast_op::one:
          return 0;
        case fast_op::end:
          return 1;
      }
    }
  }

  int run(int si, int pos) {
    for (;;) {
      if (pos >= n) return rest_empty(si, 0);
      const fast_step &st = steps[si];
      switch (st.op) {
        case fast_op::end:
          /* Value left: the UTF-8 rules take it when only blanks remain. */
          return Utf8 && pos >= tail ? 1 : 0;
        case fast_op::literal: {
          const char *lit = text + st.at;
          int avail = n - pos;
          if (avail < st.len) {
            if (!same_bytes(s + pos, lit, avail)) return 0;
            return rest_empty(si, avail);
          }
          if (!same_bytes(s + pos, lit, st.len)) return 0;
          pos += st.len;
          ++si;
          break;
        }
        case fast_op::one:
          if constexpr (Utf8) {
            if (pos >= tail) return 0;
            pos += utf8_step(s[pos]);
          } else {
            ++pos;
          }
          ++si;
          break;
        case fast_op::many:
          return tries(si, pos);
      }
    }
  }

  /* A many character at si, the value at pos: the rest tried from each
  ** start; 1, or gave_up when no start matches. Kept out of run, so that a
  ** try (run) stays a light call. */
  [[gnu::noinline]] int tries(int si, int pos) {
    const int span = steps[si].span;
    const bool last = steps[si].last;
    ++si; /* past the many character (a run of them is one step) */
    const fast_step &next = steps[si];
    if (next.op == fast_op::end) return 1;
    const int limit = Utf8 ? tail : n;
    /* After the last many character a start that leaves more than the rest
    ** can take before the blanks (the byte rules: before the end) fails at
    ** the pattern's end; after a try gave up, a start from which the value
    ** lasts to the next many character fails there. */
    const int last_least = limit - span;
    const int runs_out = n - span;
    int least = last ? last_least : 0;
    bool given_up = false;
    auto skip_to = [&](int to) {
      if (pos >= to) return;
      if (Utf8 && next.op != fast_op::literal) {
        /* Tries start on characters. */
        while (pos < to)
          pos += utf8_step(s[pos]);
      } else {
        /* (Under UTF-8 the literal's search finds only starts.) */
        pos = to;
      }
    };
    skip_to(least);
    if (next.op == fast_op::literal) {
      /* A literal starts where its first byte is: under UTF-8 that byte
      ** starts a character, so the search finds only starts. A literal
      ** that fits is compared here: where it differs the try fails, where
      ** it is equal the try goes on after it. */
      const char *lit = text + next.at;
      int len = next.len;
      auto first = static_cast<unsigned char>(lit[0]);
      while (pos < limit) {
        pos = find_byte(s, pos, limit, first);
        if (pos < 0) break;
        int r = 0;
        if (n - pos < len)
          r = run(si, pos);
        else if (same_bytes(s + pos, lit, len))
          r = run(si + 1, pos + len);
        if (r > 0) return 1;
        ++pos;
        if (r < 0 && !given_up) {
          given_up = true;
          skip_to(runs_out);
        }
      }
    } else {
      while (pos < limit) {
        int r = run(si, pos);
        if (r > 0) return 1;
        pos += Utf8 ? utf8_step(s[pos]) : 1;
        if (r < 0 && !given_up) {
          given_up = true;
          skip_to(runs_out);
        }
      }
    }
    return gave_up;
  }
};

int fast_pattern::match_bytes(gl_locale *loc, const unsigned char *s, int slen) {
  /* A value that holds the leading literal's length and does not start
  ** with it fails at the first step: most values of most patterns. */
  const fast_step &first = steps[0];
  if (first.op == fast_op::literal && slen >= first.len &&
      !same_bytes(s, text.data() + first.at, first.len))
    return 0;
  fast_run<false> r {steps.data(), text.data(), loc, s, slen, slen};
  return r.run(0, 0) > 0 ? 1 : 0;
}

bool fast_pattern::blank_char(gl_locale *loc, const unsigned char *s, int n) {
  if (n != 2) return is_blank(loc, packed(s, n));
  /* Two-byte characters are asked once each per pattern. */
  uint8_t &known = blank_2byte[packed(s, 2) - 0xC280];
  if (known == 0) known = is_blank(loc, packed(s, 2)) ? 2 : 1;
  return known == 2;
}

int fast_pattern::match_utf8(gl_locale *loc, const unsigned char *s, int len) {
  if (len < 0) len = 0;
  /* One pass forward over the bytes before the trailing ' ' (CHAR
  ** padding, found a word at a time from the end): every character there
  ** must be one, and the value ends at a first zero byte. Words of ASCII
  ** without a zero byte pass whole; in any other word the first byte that
  ** is zero or starts a longer character is found by its mark (the borrow
  ** test is exact for the lowest zero byte). The padding and the bytes
  ** after a zero byte are not read as characters. */
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t high_bits = 0x8080808080808080ULL;
  int trimmed = trim_spaces(s, len);
  int zero = trimmed;
  for (int i = 0; i < trimmed;) {
    if (trimmed - i >= 8) {
      uint64_t word = load_word<uint64_t>(s + i);
      uint64_t marks = ((word - ones) & ~word & high_bits) | (word & high_bits);
      if (marks == 0) {
        i += 8;
        continue;
      }
      i += __builtin_ctzll(marks) / 8;
    }
    unsigned char b = s[i];
    if (b < 0x80) {
      if (b == 0) {
        zero = i;
        break;
      }
      ++i;
      continue;
    }
    if (b >= 0xC2 && b < 0xE0 && trimmed - i >= 2 && (s[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    int l = utf8_length(s + i, trimmed - i);
    if (l == 0) return -1;
    i += l;
  }
  int n = zero < trimmed ? zero : len;
  /* Trailing one-byte blanks (CHAR padding first: its bytes need no
  ** look-up). */
  int tail = n;
  if (ascii_blank[' ']) tail = zero < trimmed ? trim_spaces(s, zero) : trimmed;
  while (tail > 0 && s[tail - 1] < 0x80 && ascii_blank[s[tail - 1]])
    --tail;
  /* Blanks of more than one byte, and the one-byte ones before them. */
  while (tail > 0) {
    unsigned char b = s[tail - 1];
    if (b < 0x80) {
      if (!ascii_blank[b]) break;
      --tail;
      continue;
    }
    int k = tail - 1;
    while ((s[k] & 0xC0) == 0x80)
      --k;
    if (!blank_char(loc, s + k, tail - k)) break;
    tail = k;
  }
  fast_run<true> r {steps.data(), text.data(), loc, s, n, tail};
  return r.run(0, 0) > 0 ? 1 : 0;
}

}  // namespace dvz_genlib::match
