/*
** Elements and rows of collection and row host variables built, changed
** and read from literal-values lists written by hand as the preprocessor
** writes them; collections and type infos from the value library's
** fixtures. Also the checks of collection host variables before a bind
** list goes out, the cardinality and the row type name.
*/
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "coll_fixtures.h"
#include "gen_collection.h"
#include "gen_types.h"
#include "gen_value.h"
#include "runtime_fixture.h"
#include "sqli_coll_internal.h"
#include "sqli_collection.h"
#include "sqli_collection_checks.h"
#include "sqli_status.h"

namespace {

using coll_test::field;
using coll_test::int_elem;
using coll_test::make_typeinfo;
using coll_test::typeinfo_of_fields;
using coll_test::typeinfo_ptr;
using sqli_test::FailingMemory;

/* A literal-values list and the values its entries point at. */
class lits {
 public:
  // The value goes into a deque because push_back on a deque never moves the elements already
  // stored, so the address taken from ints_.back() stays valid for every entry built before it.
  // The entry is an INTEGER of length 4 at nesting 0.
  lits &i(int32_t n) {
    ints_.push_back(n);
    entries_.push_back({reinterpret_cast<char *>(&ints_.back()), sql_type_integer, 4, 0, 0});
    return *this;
  }
  /* Text converted for the field (nesting word 1). */
  lits &text(const std::string &s) {
    // Each string keeps its own place in the deque, so the pointer from data() still points at its
    // bytes after later strings are added, even for short strings held inside the string object
    // itself.
    texts_.push_back(s);
    entries_.push_back(
        {texts_.back().data(), sql_type_char, static_cast<int16_t>(texts_.back().size()), 0, 1});
    return *this;
  }
  // NULL and separator entries carry no data pointer and stay at nesting 0. Open and close entries
  // go to nesting 1, and an open entry takes the nested collection's type as its entry type.
  lits &null() { return entry(sqli_lit_null); }
  lits &sep() { return entry(sqli_lit_sep); }
  lits &open(int type) { return entry(static_cast<int16_t>(type), 1); }
  lits &close() { return entry(sqli_lit_close, 1); }
  // The collection host variable itself goes in as the data pointer, with no length. The list only
  // borrows it, so the caller must keep the collection alive while the list is used.
  lits &coll(dvz_coll_t *c) {
    entries_.push_back({reinterpret_cast<char *>(c), sqli_lit_collvar, 0, 0, 0});
    return *this;
  }
  // The data is a 16-byte buffer of 'x', so len should stay at 16 or below or the entry points
  // past its buffer.
  lits &raw(int16_t type, int16_t len) {
    texts_.emplace_back(16, 'x');
    entries_.push_back({texts_.back().data(), type, len, 0, 0});
    return *this;
  }
  // Each call rebuilds list_ from the entries so far and adds one zero-filled entry that ends the
  // list. Calling get twice therefore never stacks two terminators. The pointer it returns lasts
  // until the next call to get or until the builder is destroyed.
  sqli_litval *get() {
    list_ = entries_;
    list_.push_back(sqli_litval {});
    return list_.data();
  }

 private:
  // This is the shared form for the entries that carry no value: a null data pointer and length 0.
  lits &entry(int16_t type, int16_t nesting = 0) {
    entries_.push_back({nullptr, type, 0, 0, nesting});
    return *this;
  }
  // ints_ and texts_ own the bytes that the entries point at. entries_ holds the list as built so
  // far, and list_ is the copy with its terminator that get hands out.
  std::deque<int32_t> ints_;
  std::deque<std::string> texts_;
  std::vector<sqli_litval> entries_;
  std::vector<sqli_litval> list_;
};

/* A field-name list of 150-byte entries. */
std::string names(std::initializer_list<const char *> list) {
  // Each name is copied into a zero-filled slot of SQLI_FIELDNAME_SIZE bytes, and a last all-zero
  // slot ends the list. For example, names({"c", "b"}) is three slots long. A name must fit in its
  // slot, or memcpy writes past it.
  std::string out;
  for (const char *n : list) {
    std::string entry(SQLI_FIELDNAME_SIZE, '\0');
    std::memcpy(entry.data(), n, std::strlen(n));
    out += entry;
  }
  return out + std::string(SQLI_FIELDNAME_SIZE, '\0');
}

/* A typed collection or row host variable over ti, without data. */
struct coll_var {
  // The variable is typed by ti and starts without data. ti is declared before c, and the
  // destructor frees c in its body, so the type info is still held while dvz_coll_free runs.
  explicit coll_var(typeinfo_ptr t) : ti(std::move(t)) {
    EXPECT_EQ(dvz_coll_init(&c, ti.get(), 1, nullptr, 0), 0);
  }
  ~coll_var() { EXPECT_EQ(dvz_coll_free(&c), 0); }
  // Copying is blocked because each copy's destructor would run dvz_coll_free on the same
  // collection state.
  coll_var(const coll_var &) = delete;
  coll_var &operator=(const coll_var &) = delete;
  typeinfo_ptr ti;
  dvz_coll_t c {};
};

/* Every element (or field) of c as stored. */
std::vector<std::string> elements(dvz_coll_t *c) {
  // The bytes come back exactly as the cursor hands them over, with their stored length, so tests
  // can compare them with int_elem or null_int. An empty collection gives an empty vector.
  std::vector<std::string> out;
  dvz_coll_cursor_t cur;
  EXPECT_EQ(dvz_coll_open(c, &cur), 0);
  for (;;) {
    // p is reset to null on every pass because, as the test further down notes, a non-null pointer
    // asks dvz_coll_next for a copy instead of a pointer into the stored data.
    char *p = nullptr;
    int32_t len = 0;
    if (dvz_coll_next(c, &cur, &p, &len) != 0) break;
    out.emplace_back(p, static_cast<size_t>(len));
  }
  EXPECT_EQ(dvz_coll_close(c, &cur), 0);
  return out;
}

// This builds a NULL INTEGER value (indicator -1) and lets rvaldata write its 4-byte stored form,
// which is what a NULL field looks like among the bytes that elements returns.
std::string null_int() {
  value_t v {};
  v.vtype = sql_type_integer;
  v.vind = -1;
  char out[4];
  EXPECT_EQ(rvaldata(&v, out, sql_type_integer, 4), 0);
  return std::string(out, 4);
}

// Level 0 describes the collection kind and level 1 its INTEGER element. notnull is ORed into the
// element type; the refusal test passes 0x100 there to get a NOT NULL element.
typeinfo_ptr set_of_int(int kind = sql_type_set, int notnull = 0) {
  return make_typeinfo({{0, kind, 0}, {1, sql_type_integer | notnull, 4}});
}
/* ROW(a INTEGER, b INTEGER, c INTEGER). */
typeinfo_ptr row_abc() {
  // There is one level-0 ROW descriptor and three level-1 INTEGER fields named a, b and c, so a
  // literal list for it holds at most three values.
  return typeinfo_of_fields({field(0, sql_type_row, 0), field(1, sql_type_integer, 4, "a"),
                             field(1, sql_type_integer, 4, "b"),
                             field(1, sql_type_integer, 4, "c")});
}
/* LIST(ROW(a, b, c)). */
typeinfo_ptr list_of_rows() {
  // Compared with row_abc, everything is one level deeper. The list sits at level 0, each ROW
  // element at level 1 and its three fields at level 2.
  return typeinfo_of_fields({field(0, sql_type_list, 0), field(1, sql_type_row, 0),
                             field(2, sql_type_integer, 4, "a"), field(2, sql_type_integer, 4, "b"),
                             field(2, sql_type_integer, 4, "c")});
}

/* An INTEGER output host variable with its indicator. */
struct int_out {
  // The starting values are sentinels. A read that leaves them as they are shows that the variable
  // or the indicator was not written.
  int32_t value = -77;
  int16_t ind = 99;
  // The descriptor points at this object's own members, so the int_out must outlive the descriptor
  // and must not be moved while it is used.
  sqlvar_struct var() {
    sqlvar_struct v {};
    v.sqltype = host_type_int;
    v.sqllen = 4;
    v.sqldata = reinterpret_cast<char *>(&value);
    v.sqlind = &ind;
    return v;
  }
};

class CollectionRows : public sqli_test::StartedRuntimeTest {};

TEST_F(CollectionRows, InsertsLiteralsAndSetsEveryElement) {
  coll_var set(set_of_int());
  lits l;
  // No names and position 0 insert the three literals in turn.
  ASSERT_EQ(dvz_rc_construct(&set.c, nullptr, l.i(1).sep().i(2).sep().i(3).get(), 0), 0);
  EXPECT_EQ(elements(&set.c), (std::vector<std::string> {int_elem(1), int_elem(2), int_elem(3)}));
  // isnull starts at 7 so that the check below proves dvz_cl_card writes 0 for a collection that
  // is not NULL.
  int isnull = 7;
  EXPECT_EQ(dvz_cl_card(&set.c, &isnull), 3);
  EXPECT_EQ(isnull, 0);

  lits five;
  // Setting every element of {1, 2, 3} to 5 gives three equal values, which the SET folds into
  // one.
  ASSERT_EQ(dvz_rc_setall(&set.c, nullptr, five.i(5).get()), 0);
  EXPECT_EQ(elements(&set.c), (std::vector<std::string> {int_elem(5)})) << "a SET keeps one";

  /* A LIST keeps every element, each set to the value; text literals are
  ** converted for the field. */
  coll_var list(set_of_int(sql_type_list));
  lits three;
  ASSERT_EQ(dvz_rc_construct(&list.c, nullptr, three.i(1).sep().i(2).sep().i(3).get(), 0), 0);
  lits text;
  // The text literal "42" is converted to INTEGER before it is stored, so all three list elements
  // become the same 4-byte value.
  ASSERT_EQ(dvz_rc_setall(&list.c, nullptr, text.text("42").get()), 0);
  EXPECT_EQ(elements(&list.c), std::vector<std::string>(3, int_elem(42)));

  /* An insert position in a LIST. */
  lits at;
  // Position 2 puts the new element second, so the list 42, 42, 42 becomes 42, 7, 42, 42.
  // Positions therefore count from 1.
  ASSERT_EQ(dvz_rc_construct(&list.c, nullptr, at.i(7).get(), 2), 0);
  EXPECT_EQ(elements(&list.c),
            (std::vector<std::string> {int_elem(42), int_elem(7), int_elem(42), int_elem(42)}));
}

/* A host of the character type over size bytes of text, with ind. */
sqlvar_struct text_host(int type, char *text, int size, int16_t *ind) {
  // The descriptor points at caller-owned text and an indicator. size becomes sqllen, so it must
  // not exceed the buffer.
  sqlvar_struct var {};
  var.sqltype = static_cast<int16_t>(type);
  var.sqllen = size;
  var.sqldata = text;
  var.sqlind = ind;
  return var;
}

/* The first element of c read into a character host. */
std::string first_as_text(dvz_coll_t *c, sqli_tcb *tcb, int *rc) {
  // The code from dvz_rc_get goes out through rc because the return value is the text. The cursor
  // is closed whatever that code is.
  dvz_coll_cursor_t cur;
  EXPECT_EQ(dvz_coll_open(c, &cur), 0);
  char *element = nullptr;
  int32_t len = 0;
  EXPECT_EQ(dvz_coll_next(c, &cur, &element, &len), 0);
  char text[40] = {};
  int16_t ind = 0;
  sqlvar_struct var = text_host(host_type_char, text, sizeof text, &ind);
  *rc = dvz_rc_get(c, &cur, element, nullptr, 1, &var, 0, tcb);
  EXPECT_EQ(dvz_coll_close(c, &cur), 0);
  // The zero-filled buffer ends the string at the first NUL, and trailing blanks are cut off. For
  // all-blank or empty text, find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
  // is empty.
  std::string out(text);
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

TEST_F(CollectionRows, ConvertsEachLiteralForItsField) {
  struct row {
    const char *what;
    int type;
    int length;
    sqli_litval lit;
    const char *text; /* read back, or null when refused */
    int code;
  };
  // The arrays are static and writable because literal entries hold a plain char pointer, and they
  // must last as long as the table that points at them.
  static char date_text[] = "2026-12-11";
  static char long_text[] = "abcdefg";
  static char empty[] = "";
  static char one[] = "\1";
  static char decimal_text[] = "1.5";
  // The same word serves both as the DATETIME field's length and as the literal's fourth word, so
  // the literal and the field agree on their qualifier.
  constexpr int year_to_day = 0x0804;
  const row rows[] = {
      {"DATETIME text under its qualifier",
       sql_type_datetime,
       year_to_day,
       {date_text, sql_type_datetime, 10, year_to_day, 0},
       "2026-12-11",
       0},
      {"text cut to a VARCHAR",
       sql_type_varchar,
       5,
       {long_text, sql_type_char, 7, 0, 0},
       "abcde",
       0},
      {"empty text as BOOLEAN false", sql_type_boolean, 1, {empty, sql_type_char, 0, 0, 0}, "f", 0},
      {"byte 1 as BOOLEAN true", sql_type_boolean, 1, {one, sql_type_char, 1, 0, 0}, "t", 0},
      {"LVARCHAR without a length",
       sql_type_lvarchar,
       0,
       {long_text, sql_type_char, 7, 0, 0},
       "abcdefg",
       0},
      {"CHAR of length 0", sql_type_char, 0, {long_text, sql_type_char, 7, 0, 0}, nullptr, -406},
      /* Packed by a precision above 32: more bytes than a dec_t. */
      {"DECIMAL(255) text",
       sql_type_decimal,
       0xFF00,
       {decimal_text, sql_type_char, 3, 0, 0},
       "2", /* scale 0 */
       0},
      {"NULL as DECIMAL(255)", sql_type_decimal, 0xFF00, {nullptr, sqli_lit_null, 0, 0, 0}, "", 0},
  };
  // Each row gets a fresh LIST whose one element has the row's type and length, and a one-entry
  // literal list with its terminator.
  for (const row &r : rows) {
    coll_var v(make_typeinfo({{0, sql_type_list, 0}, {1, r.type, r.length}}));
    sqli_litval list[] = {r.lit, {}};
    // Clearing the status first means that any code or warning checked afterwards comes from this
    // construct alone.
    _sqclrca(tcb);
    ASSERT_EQ(dvz_rc_construct(&v.c, nullptr, list, 0), r.code) << r.what;
    // For a refused row only the code is checked, since nothing was stored to read back.
    if (r.text == nullptr) continue;
    int rc = 0;
    EXPECT_EQ(first_as_text(&v.c, tcb, &rc), r.text) << r.what;
    EXPECT_EQ(rc, 0) << r.what;
  }
  /* The cut text raised the truncation warning. */
  coll_var v(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_varchar, 5}}));
  // A 7-byte text goes into a VARCHAR(5), as in the second row, but this time the test checks the
  // SQLSTATE instead of the stored text.
  sqli_litval list[] = {{long_text, sql_type_char, 7, 0, 0}, {}};
  _sqclrca(tcb);
  ASSERT_EQ(dvz_rc_construct(&v.c, nullptr, list, 0), 0);
  EXPECT_EQ(std::string(SQLSTATE, 5), "01004");
}

TEST_F(CollectionRows, RefusedListsChangeNothing) {
  struct row {
    const char *what;
    std::function<typeinfo_ptr()> type;
    std::function<sqli_litval *(lits &)> list;
    int code;
  };
  // Several rows hold valid literals before the failing one (1 before the NULL, three values
  // before the fourth). The checks below show that those earlier values are not kept either.
  const row rows[] = {
      {"NULL into NOT NULL", [] { return set_of_int(sql_type_set, 0x100); },
       [](lits &l) { return l.i(1).sep().null().get(); }, -1225},
      {"nested literal for a scalar", [] { return set_of_int(); },
       [](lits &l) { return l.open(sql_type_set).i(1).close().get(); }, -1818},
      {"scalar for a nested field",
       [] {
         return make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, 2, 4}});
       },
       [](lits &l) { return l.i(1).get(); }, -1818},
      {"opaque literal for INTEGER", [] { return set_of_int(); },
       [](lits &l) { return l.raw(sql_type_fixed_udt, 4).get(); }, -1818},
      {"INTEGER for an opaque field",
       [] {
         return make_typeinfo({{0, sql_type_set, 0}, {1, sql_type_fixed_udt, 4}});
       },
       [](lits &l) { return l.i(1).get(); }, -1818},
      {"more literals than fields", row_abc,
       [](lits &l) { return l.i(1).sep().i(2).sep().i(3).sep().i(4).get(); }, -1819},
      {"unclosed nested literal",
       [] {
         return make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, 2, 4}});
       },
       [](lits &l) { return l.open(sql_type_set).i(1).get(); }, -1818},
      {"text that is no number", [] { return set_of_int(); },
       [](lits &l) { return l.i(1).sep().text("x1").get(); }, -1213},
  };
  // Each row starts from a fresh, empty variable and a fresh builder.
  for (const row &r : rows) {
    coll_var v(r.type());
    lits l;
    EXPECT_EQ(dvz_rc_construct(&v.c, nullptr, r.list(l), 0), r.code) << r.what;
    // The code returned must also be the one left in sqlca, and the collection must still have no
    // log and a cardinality of 0.
    EXPECT_EQ(sqlca.sqlcode, r.code) << r.what;
    EXPECT_EQ(v.c.cl_log, nullptr) << r.what;
    EXPECT_EQ(v.c.cl_cardinality, 0) << r.what;
    // The status is cleared after each row so that the next row's sqlcode check does not see this
    // row's code.
    _sqclrca(tcb);
  }
}

TEST_F(CollectionRows, NamedInsertFillsTheOtherFieldsWithNull) {
  // The single name b matches the single literal, so only field b gets a value.
  const std::string b = names({"b"});
  coll_var row(row_abc());
  lits one;
  ASSERT_EQ(dvz_rc_construct(&row.c, b.data(), one.i(20).get(), 0), 0);
  // Fields a and c get the stored NULL form, and b gets 20.
  EXPECT_EQ(elements(&row.c), (std::vector<std::string> {null_int(), int_elem(20), null_int()}));

  coll_var list(list_of_rows());
  lits two;
  // On a LIST of rows, a named insert adds a whole row: b gets 21 and the other fields are NULL.
  ASSERT_EQ(dvz_rc_construct(&list.c, b.data(), two.i(21).get(), 0), 0);
  ASSERT_EQ(list.c.cl_cardinality, 1);
  /* Read back field by field: NULLs show in the indicators. */
  int_out out[3];
  sqlvar_struct vars[3] = {out[0].var(), out[1].var(), out[2].var()};
  dvz_coll_cursor_t cur;
  ASSERT_EQ(dvz_coll_open(&list.c, &cur), 0);
  char *element = nullptr;
  int32_t len = 0;
  ASSERT_EQ(dvz_coll_next(&list.c, &cur, &element, &len), 0);
  // Without names, the three fields go to the three variables in order.
  EXPECT_EQ(dvz_rc_get(&list.c, &cur, element, nullptr, 3, vars, 0, tcb), 0);
  EXPECT_EQ(out[0].ind, -1);
  EXPECT_EQ(out[1].ind, 0);
  EXPECT_EQ(out[1].value, 21);
  EXPECT_EQ(out[2].ind, -1);
  /* With names, only the named field goes to the variable at its place. */
  const std::string cb = names({"c", "b"});
  int_out named[2];
  sqlvar_struct nvars[2] = {named[0].var(), named[1].var()};
  // The first name, c, goes to named[0], which gets NULL and an indicator of -1. The second name,
  // b, goes to named[1], which gets 21.
  EXPECT_EQ(dvz_rc_get(&list.c, &cur, element, cb.data(), 2, nvars, 0, tcb), 0);
  EXPECT_EQ(named[0].ind, -1);
  EXPECT_EQ(named[1].value, 21);
  const std::string bad = names({"z"});
  // An unknown field name is refused with -1816, even though the cursor and element are valid.
  EXPECT_EQ(dvz_rc_get(&list.c, &cur, element, bad.data(), 2, nvars, 0, tcb), -1816);
  ASSERT_EQ(dvz_coll_close(&list.c, &cur), 0);

  struct refusal {
    std::string names;
    int code;
  };
  // An unknown name gives -1816. Two names for a single literal give -236. In both cases no log is
  // started.
  for (const refusal &r : {refusal {names({"z"}), -1816}, refusal {names({"a", "b"}), -236}}) {
    coll_var fresh(row_abc());
    lits l;
    EXPECT_EQ(dvz_rc_construct(&fresh.c, r.names.data(), l.i(1).get(), 0), r.code);
    EXPECT_EQ(fresh.c.cl_log, nullptr);
  }
}

TEST_F(CollectionRows, UpdatesNamedFieldsOfRowsAndTheCursorElement) {
  coll_var row(row_abc());
  lits all;
  ASSERT_EQ(dvz_rc_construct(&row.c, nullptr, all.i(1).sep().i(2).sep().i(3).get(), 0), 0);
  const std::string cname = names({"c"});
  lits nine;
  // A named set changes only field c of the single row, so 1, 2, 3 becomes 1, 2, 9.
  ASSERT_EQ(dvz_rc_setall(&row.c, cname.data(), nine.i(9).get()), 0);
  EXPECT_EQ(elements(&row.c), (std::vector<std::string> {int_elem(1), int_elem(2), int_elem(9)}));
  const std::string zname = names({"z"});
  lits z;
  EXPECT_EQ(dvz_rc_setall(&row.c, zname.data(), z.i(9).get()), -1816);

  coll_var list(list_of_rows());
  // Each pass inserts a nested row literal, first 10, 11, 12 and then 20, 21, 22.
  for (int n : {10, 20}) {
    lits l;
    ASSERT_EQ(
        dvz_rc_construct(&list.c, nullptr,
                         l.open(sql_type_row).i(n).sep().i(n + 1).sep().i(n + 2).close().get(), 0),
        0);
  }
  const std::string bname = names({"b"});
  lits five;
  // The named set touches b in every row, so the rows become 10, 5, 12 and 20, 5, 22, which the
  // loop below checks.
  ASSERT_EQ(dvz_rc_setall(&list.c, bname.data(), five.i(5).get()), 0);
  dvz_coll_cursor_t cur;
  ASSERT_EQ(dvz_coll_open(&list.c, &cur), 0);
  for (int n : {10, 20}) {
    char *element = nullptr;
    int32_t len = 0;
    ASSERT_EQ(dvz_coll_next(&list.c, &cur, &element, &len), 0);
    int_out out[3];
    sqlvar_struct vars[3] = {out[0].var(), out[1].var(), out[2].var()};
    ASSERT_EQ(dvz_rc_get(&list.c, &cur, element, nullptr, 3, vars, 0, tcb), 0);
    EXPECT_EQ(out[0].value, n);
    EXPECT_EQ(out[1].value, 5);
    EXPECT_EQ(out[2].value, n + 2);
  }
  ASSERT_EQ(dvz_coll_close(&list.c, &cur), 0);

  /* At a cursor position: only the current element changes. */
  coll_var ints(set_of_int(sql_type_list));
  lits three;
  ASSERT_EQ(dvz_rc_construct(&ints.c, nullptr, three.i(1).sep().i(2).sep().i(3).get(), 0), 0);
  ASSERT_EQ(dvz_coll_open(&ints.c, &cur), 0);
  char *element = nullptr;
  int32_t len = 0;
  ASSERT_EQ(dvz_coll_next(&ints.c, &cur, &element, &len), 0);
  // The element pointer is reset before the second next so that it points at the stored second
  // element, which dvz_rc_updcur then takes as the element to change.
  element = nullptr; /* a non-null pointer asks for a copy */
  ASSERT_EQ(dvz_coll_next(&ints.c, &cur, &element, &len), 0);
  lits eight;
  // Only the element under the cursor is replaced, so 1, 2, 3 becomes 1, 8, 3.
  ASSERT_EQ(dvz_rc_updcur(&ints.c, nullptr, eight.i(8).get(), &cur, element), 0);
  ASSERT_EQ(dvz_coll_close(&ints.c, &cur), 0);
  EXPECT_EQ(elements(&ints.c), (std::vector<std::string> {int_elem(1), int_elem(8), int_elem(3)}));
}

TEST_F(CollectionRows, NestedLiteralsAndCollectionHostVariables) {
  coll_var list(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, 2, 4}}));
  coll_var inner(set_of_int());
  lits in;
  ASSERT_EQ(dvz_rc_construct(&inner.c, nullptr, in.i(7).get(), 0), 0);
  lits l;
  // The three elements come from three sources: a nested SET literal {1, 2}, a NULL, and the
  // collection host variable inner, which holds {7}.
  ASSERT_EQ(
      dvz_rc_construct(
          &list.c, nullptr,
          l.open(sql_type_set).i(1).sep().i(2).close().sep().null().sep().coll(&inner.c).get(), 0),
      0);
  ASSERT_EQ(list.c.cl_cardinality, 3);

  /* Each element into a collection host variable that has no type info:
  ** it receives the element's and owns it. */
  dvz_coll_cursor_t cur;
  ASSERT_EQ(dvz_coll_open(&list.c, &cur), 0);
  const std::vector<std::vector<std::string>> expected = {
      {int_elem(1), int_elem(2)}, {}, {int_elem(7)}};
  // The NULL element gives an indicator of -1 and no elements, so its contents are not compared.
  const int16_t expected_ind[] = {0, -1, 0};
  for (size_t k = 0; k < expected.size(); ++k) {
    char *element = nullptr;
    int32_t len = 0;
    ASSERT_EQ(dvz_coll_next(&list.c, &cur, &element, &len), 0);
    // The host starts zeroed and without type info on every pass. After the read it holds type
    // info even for the NULL element, and it must be freed before the next pass.
    dvz_coll_t host {};
    int16_t ind = 5;
    sqlvar_struct var {};
    var.sqltype = host_type_collection;
    var.sqldata = reinterpret_cast<char *>(&host);
    var.sqlind = &ind;
    ASSERT_EQ(dvz_rc_get(&list.c, &cur, element, nullptr, 1, &var, 0, tcb), 0) << k;
    EXPECT_EQ(ind, expected_ind[k]) << k;
    if (ind == 0) {
      EXPECT_EQ(elements(&host), expected[k]) << k;
    }
    EXPECT_NE(host.cl_svr_typeinfo, nullptr);
    ASSERT_EQ(dvz_coll_free(&host), 0);
  }
  ASSERT_EQ(dvz_coll_close(&list.c, &cur), 0);
}

TEST_F(CollectionRows, ReadingIntoVariablesWithoutData) {
  coll_var set(set_of_int());
  lits l;
  ASSERT_EQ(dvz_rc_construct(&set.c, nullptr, l.i(4).get(), 0), 0);
  dvz_coll_cursor_t cur;
  ASSERT_EQ(dvz_coll_open(&set.c, &cur), 0);
  char *element = nullptr;
  int32_t len = 0;
  ASSERT_EQ(dvz_coll_next(&set.c, &cur, &element, &len), 0);
  sqlvar_struct var {};
  var.sqltype = host_type_int;
  var.sqllen = 4;
  // A host variable with no sqldata is refused with -402.
  EXPECT_EQ(dvz_rc_get(&set.c, &cur, element, nullptr, 1, &var, 0, tcb), -402);
  /* A collection host variable without its record. */
  coll_var list(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, 2, 4}}));
  lits n;
  ASSERT_EQ(dvz_rc_construct(&list.c, nullptr, n.null().get(), 0), 0);
  dvz_coll_cursor_t lc;
  ASSERT_EQ(dvz_coll_open(&list.c, &lc), 0);
  // The list's one NULL element is read into a collection host that still has no sqldata, which
  // gives -1814.
  element = nullptr; /* a non-null pointer asks for a copy */
  ASSERT_EQ(dvz_coll_next(&list.c, &lc, &element, &len), 0);
  var.sqltype = host_type_collection;
  EXPECT_EQ(dvz_rc_get(&list.c, &lc, element, nullptr, 1, &var, 0, tcb), -1814);
  ASSERT_EQ(dvz_coll_close(&list.c, &lc), 0);
  ASSERT_EQ(dvz_coll_close(&set.c, &cur), 0);

  // A collection that has only its magic and no type info is refused with -1815, and a null
  // collection with -1814. The second call to get rebuilds the same one-literal list.
  dvz_coll_t untyped {};
  untyped.magic = DVZ_COLL_MAGIC;
  lits any;
  EXPECT_EQ(dvz_rc_construct(&untyped, nullptr, any.i(1).get(), 0), -1815);
  EXPECT_EQ(dvz_rc_construct(nullptr, nullptr, any.get(), 0), -1814);
}

/* Runs op on the first element of c under a cursor of its own. */
int on_first(dvz_coll_t *c, const std::function<int(dvz_coll_cursor_t *, char *)> &op) {
  // The cursor is always closed, and the result of op is passed through unchanged.
  dvz_coll_cursor_t cur;
  EXPECT_EQ(dvz_coll_open(c, &cur), 0);
  char *element = nullptr;
  int32_t len = 0;
  EXPECT_EQ(dvz_coll_next(c, &cur, &element, &len), 0);
  const int rc = op(&cur, element);
  EXPECT_EQ(dvz_coll_close(c, &cur), 0);
  return rc;
}

/* Stored data (as a server's value loads it) whose element holds fewer
** bytes than its field's reader takes: refused as damaged (-1815), never
** read past; the same field with its bytes whole is read. The data lies in
** a block of its own size, so that a read past it is a fault. */
TEST_F(CollectionRows, ElementShorterThanItsFieldIsRefusedNotReadPast) {
  using coll_test::variable_data;
  struct Case {
    const char *what;
    int kind; /* sql_type_row: read as a row variable; else the element */
    int type;
    int length;
    std::string data;
    int expected;
    const char *text;
  };
  // Each refused case expects the host text to stay empty, which shows that nothing was written
  // before the refusal.
  const Case cases[] = {
      {"CHAR(96) field of 2 bytes", sql_type_row, sql_type_char, 96, variable_data({"ab"}), -1815,
       ""},
      {"CHAR(2) field whole", sql_type_row, sql_type_char, 2, variable_data({"ab"}), 0, "ab"},
      {"VARCHAR counting 5 of 2", sql_type_row, sql_type_varchar, 10, variable_data({"\5ab"}),
       -1815, ""},
      {"VARCHAR whole", sql_type_row, sql_type_varchar, 10, variable_data({"\2ab"}), 0, "ab"},
      {"INTEGER of length 2 in a SET", sql_type_set, sql_type_integer, 2, std::string("\0\7", 2),
       -1815, ""},
      {"DECIMAL(16,2) of 3 bytes", sql_type_row, sql_type_decimal, (16 << 8) | 2,
       variable_data({std::string("\xc1\x01\x02", 3)}), -1815, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    typeinfo_ptr ti = make_typeinfo({{0, c.kind, 0}, {1, c.type, c.length}});
    // The vector is exactly the size of the data, so a read past the data's end leaves this block.
    std::vector<char> data(c.data.begin(), c.data.end());
    dvz_coll_t coll {};
    ASSERT_EQ(dvz_coll_init(&coll, ti.get(), 0, data.data(), static_cast<int32_t>(data.size())), 0);
    char text[100] = {};
    int16_t ind = 0;
    sqlvar_struct out = text_host(host_type_string, text, sizeof text, &ind);
    // A ROW is read whole, with no cursor or element. Any other kind is read through its first
    // element.
    const int rc = c.kind == sql_type_row
                       ? dvz_rc_get(&coll, nullptr, nullptr, nullptr, 1, &out, 0, tcb)
                       : on_first(&coll, [&](dvz_coll_cursor_t *cur, char *element) {
                           return dvz_rc_get(&coll, cur, element, nullptr, 1, &out, 0, tcb);
                         });
    EXPECT_EQ(rc, c.expected);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(dvz_coll_free(&coll), 0);
  }
}

/* Every allocation of each operation failed in turn: -406 each time, the
** collection unchanged, and nothing leaked (LeakSanitizer). */
TEST_F(CollectionRows, MemoryFailuresGive406AndLeaveTheCollection) {
  const std::string b = names({"b"});
  struct op {
    const char *what;
    std::function<typeinfo_ptr()> type;
    std::function<int(dvz_coll_t *, lits &)> run;
    bool seeded = false; /* works on a collection holding one row */
  };
  const op ops[] = {
      {"insert into a SET", [] { return set_of_int(); },
       [](dvz_coll_t *c, lits &l) {
         return dvz_rc_construct(c, nullptr, l.i(1).sep().i(2).get(), 0);
       }},
      {"nested insert",
       [] {
         return make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, 2, 4}});
       },
       [](dvz_coll_t *c, lits &l) {
         return dvz_rc_construct(c, nullptr, l.open(sql_type_set).i(1).close().get(), 0);
       }},
      {"named insert into rows", list_of_rows,
       [&b](dvz_coll_t *c, lits &l) { return dvz_rc_construct(c, b.data(), l.i(1).get(), 0); }},
      {"set every row", list_of_rows,
       [&b](dvz_coll_t *c, lits &l) { return dvz_rc_setall(c, b.data(), l.i(3).get()); }, true},
      {"update the row at the cursor", list_of_rows,
       [&b](dvz_coll_t *c, lits &l) {
         return on_first(c, [&](dvz_coll_cursor_t *cur, char *element) {
           return dvz_rc_updcur(c, b.data(), l.i(4).get(), cur, element);
         });
       },
       true},
      {"read a row", list_of_rows,
       [this](dvz_coll_t *c, lits &) {
         return on_first(c, [&](dvz_coll_cursor_t *cur, char *element) {
           int_out out[3];
           sqlvar_struct vars[3] = {out[0].var(), out[1].var(), out[2].var()};
           return dvz_rc_get(c, cur, element, nullptr, 3, vars, 0, tcb);
         });
       },
       true},
  };
  // For each operation, allocation number 1, then 2, and so on is made to fail, until the
  // operation succeeds because it makes no more allocations than that.
  for (const op &o : ops) {
    coll_var seed(o.type());
    if (o.seeded) {
      lits l;
      // Seeded operations first get one row with b = 1, inserted outside any failing scope.
      ASSERT_EQ(dvz_rc_construct(&seed.c, b.data(), l.i(1).get(), 0), 0);
    }
    int failures = 0;
    for (int at = 1; at < 64; ++at) {
      const std::vector<std::string> before = elements(&seed.c);
      lits l;
      int rc = 0;
      {
        FailingMemory fail(at);
        rc = o.run(&seed.c, l);
      }
      // The first success ends the loop. That run changed the collection, so it is not compared
      // with before.
      if (rc == 0) break;
      ++failures;
      EXPECT_EQ(rc, -406) << o.what << " allocation " << at;
      EXPECT_EQ(elements(&seed.c), before) << o.what << " allocation " << at;
      _sqclrca(tcb);
    }
    // At least one failure shows that the operation made at least one allocation that the loop
    // reached.
    EXPECT_GT(failures, 0) << o.what;
  }
}

TEST_F(CollectionRows, ChecksBeforeABindList) {
  auto ti = set_of_int();
  // d0 and ti_fields[1] are changed in place below, and those changes are what the checks are
  // expected to see through coll.
  dvz_coll_field_t &d0 = ti->ti_fields[0];
  dvz_coll_t coll {};
  ASSERT_EQ(dvz_coll_init(&coll, ti.get(), 1, nullptr, 0), 0);
  sqlvar_struct var {};
  var.sqltype = host_type_collection;
  var.sqldata = reinterpret_cast<char *>(&coll);

  struct row {
    int16_t field_len;
    int16_t type_len;
    int16_t owner_len;
    int code;
  };
  // In these rows, a field name or type name of 18 and an owner of 8 pass, while 19, 19 or 9 gives
  // -253.
  for (const row &r :
       {row {18, 18, 8, 0}, row {19, 0, 0, -253}, row {0, 19, 0, -253}, row {0, 0, 9, -253}}) {
    ti->ti_fields[1].fieldnmlen = r.field_len;
    d0.xtype_nm_len = r.type_len;
    d0.xtype_owner_len = r.owner_len;
    EXPECT_EQ(validate_cl_idents(1, &var, tcb), r.code) << r.field_len << r.type_len << r.owner_len;
    _sqclrca(tcb);
  }
  /* Descriptors after the next one numbered 0 are not looked at. */
  d0.xtype_nm_len = 0;
  d0.xtype_owner_len = 0;
  // With seqno 0 on field 1, a field name of 19 is no longer refused.
  ti->ti_fields[1].fieldnmlen = 19;
  ti->ti_fields[1].seqno = 0;
  EXPECT_EQ(validate_cl_idents(1, &var, tcb), 0);

  EXPECT_EQ(validate_cl_types(1, &var, tcb), 0);
  // Without its typed flag and type info, coll fails the type check with -1815. The name check
  // passes and leaves the matter to the type check.
  coll.cl_typed = 0;
  coll.cl_typeinfo = nullptr;
  EXPECT_EQ(validate_cl_types(1, &var, tcb), -1815);
  EXPECT_EQ(validate_cl_idents(1, &var, tcb), 0) << "left to the type check";
  // With no sqldata, both checks give -1814, until an indicator of -1 marks the variable NULL for
  // the type check.
  var.sqldata = nullptr;
  EXPECT_EQ(validate_cl_types(1, &var, tcb), -1814);
  EXPECT_EQ(validate_cl_idents(1, &var, tcb), -1814);
  int16_t ind = -1;
  var.sqlind = &ind;
  EXPECT_EQ(validate_cl_types(1, &var, tcb), 0) << "a NULL by its indicator needs no data";
}

TEST_F(CollectionRows, CardinalityAndRowTypeName) {
  // A null collection gives -1814. A collection flagged NULL gives a cardinality of 0 and sets
  // isnull to 1.
  EXPECT_EQ(dvz_cl_card(nullptr, nullptr), -1814);
  coll_var set(set_of_int());
  set.c.cl_flags |= DVZ_COLL_NULL;
  int isnull = 0;
  EXPECT_EQ(dvz_cl_card(&set.c, &isnull), 0);
  EXPECT_EQ(isnull, 1);

  EXPECT_EQ(dvz_cl_get_row_xtype(nullptr), nullptr);
  coll_var row(row_abc());
  dvz_coll_field_t &d0 = row.ti->ti_fields[0];
  // The name comes back as allocated text that the caller releases with free. An unnamed row's
  // text begins with "row(".
  char *text = dvz_cl_get_row_xtype(&row.c);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).rfind("row(", 0), 0u) << text;
  std::free(text);
  // With the 0x1000 bit set on the level-0 type and a 5-byte name in xtype_name, the name itself
  // comes back instead of the row text.
  d0.type = static_cast<int16_t>(d0.type | 0x1000);
  std::memcpy(d0.xtype_name, "point", 5);
  d0.xtype_nm_len = 5;
  text = dvz_cl_get_row_xtype(&row.c);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "point");
  std::free(text);
}

TEST_F(CollectionRows, ReleaseWithoutAServerHandleSendsNothing) {
  coll_var set(set_of_int());
  // A collection that has no server handle, and a null collection, both give 0.
  EXPECT_EQ(_sqrelcoll(&set.c, tcb), 0);
  EXPECT_EQ(_sqrelcoll(nullptr, tcb), 0);
}

}  // namespace
