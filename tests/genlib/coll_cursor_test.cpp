/*
** Tests of collection cursors and the change log: random operation
** sequences on LISTs, MULTISETs, SETs and ROWs checked against a
** std::vector model after every step and every rebuild; the rebuild's
** layout; cursors that block each other; NULL and next-only collections;
** nested references inside elements; the collection hash; the record copy
** and the dump. Element values are written by rvaldata, as the runtime
** builds them.
*/
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coll_fixtures.h"
#include "dvz_be.h"
#include "ere.h"
#include "gen_collection.h"
#include "gen_decimal.h"
#include "gen_types.h"
#include "gen_value.h"
#include "value_builders.h"

namespace {

using namespace value_test;
using namespace coll_test;
using bytes = std::string;

/* A VARCHAR(40) element as the runtime writes it. */
bytes varchar_elem(const std::string &text) {
  // rvaldata writes the value as the runtime does: a length byte first, then the text. The element
  // is therefore 1 + out[0] bytes, and "ab" gives 3.
  value_t v = text_value(sql_type_varchar, text.c_str());
  char out[256] = {};
  EXPECT_EQ(rvaldata(&v, out, sql_type_varchar, 40), 0);
  return bytes(out, 1 + static_cast<unsigned char>(out[0]));
}

/* Every element through a fresh cursor; also checks the end is 100 and the
** count is the cardinality. */
std::vector<bytes> read_all(dvz_coll_t *coll) {
  // Opens a fresh cursor and reads until the status is nonzero, which must be 100. The 100000 cap
  // stops a cursor that never ends. The count read must also equal cl_cardinality.
  dvz_coll_cursor_t c;
  EXPECT_EQ(dvz_coll_open(coll, &c), 0);
  std::vector<bytes> out;
  for (;;) {
    char *p = nullptr;
    int32_t len = 0;
    const int status = dvz_coll_next(coll, &c, &p, &len);
    if (status != 0) {
      EXPECT_EQ(status, 100);
      break;
    }
    out.emplace_back(p, static_cast<size_t>(len));
    if (out.size() > 100000) break;
  }
  EXPECT_EQ(dvz_coll_close(coll, &c), 0);
  EXPECT_EQ(static_cast<int32_t>(out.size()), coll->cl_cardinality);
  return out;
}

/* A record over caller data, freed at the end of the test. */
struct record {
  // coll is value-initialised before dvz_coll_init. ti owns the type info, and data holds the
  // caller bytes handed to the collection.
  dvz_coll_t coll {};
  typeinfo_ptr ti;
  bytes data;
  record(typeinfo_ptr t, bytes d) : ti(std::move(t)), data(std::move(d)) {
    // Empty data is passed as a null pointer with length 0.
    EXPECT_EQ(dvz_coll_init(&coll, ti.get(), 1, data.empty() ? nullptr : data.data(),
                            static_cast<int32_t>(data.size())),
              0);
  }
  // dvz_coll_free answers -9984 while a cursor is open, as DeleteAllRefused shows. Each test must
  // close its cursors before its record goes out of scope.
  ~record() { EXPECT_EQ(dvz_coll_free(&coll), 0); }
  record(const record &) = delete;
  record &operator=(const record &) = delete;
};

/* ---- Model-based sequences --------------------------------------------------------- */

struct model_case {
  const char *name;
  // kind is the collection's sql_type_* code: LIST, MULTISET or SET.
  int kind;
  bool variable; /* VARCHAR elements, else INTEGER */
};

// gtest prints the case name in failure messages instead of the struct's bytes.
void PrintTo(const model_case &c, std::ostream *os) { *os << c.name; }

class CollModelSequences : public ::testing::TestWithParam<model_case> {};

TEST_P(CollModelSequences, AgreeWithVectorAfterEveryStepAndRebuild) {
  const model_case &mc = GetParam();
  const int elem_type = mc.variable ? sql_type_varchar : sql_type_integer;
  const int elem_len = mc.variable ? 40 : 4;
  // The seed depends on kind and element type, so each case runs its own fixed, repeatable
  // sequence.
  std::mt19937 rng(12345u + static_cast<unsigned>(mc.kind) * 7u + (mc.variable ? 1u : 0u));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const bool set = mc.kind == sql_type_set;
  int serial = 0;
  /* A value never seen before; a SET also draws from a small range, so that
  ** its inserts and updates meet present values. */
  auto unique = [&]() {
    // serial makes every value distinct. Variable values also vary in length through 0 to 9
    // leading 'a's, for example "aaa7".
    ++serial;
    return mc.variable ? varchar_elem(std::string(static_cast<size_t>(pick(0, 9)), 'a') +
                                      std::to_string(serial))
                       : int_elem(1000 + serial);
  };
  // On a SET, half the draws are INTEGERs 0 to 12, which meet each other. Values from unique()
  // start at 1001 and never collide.
  auto fresh = [&]() { return set && pick(0, 1) == 0 ? int_elem(pick(0, 12)) : unique(); };
  std::vector<bytes> model;
  for (int i = 0; i < 5; ++i)
    model.push_back(unique());
  /* Whether a SET holds e at another index than except. */
  auto present = [&](const bytes &e, int except) {
    for (size_t i = 0; i < model.size(); ++i) {
      // The function returns set, not true, so on a LIST or MULTISET, where duplicates stay, it is
      // always false.
      if (static_cast<int>(i) != except && model[i] == e) return set;
    }
    return false;
  };
  bytes initial;
  // Variable elements need variable_data's layout with its offset table; fixed elements are just
  // concatenated.
  if (mc.variable) {
    initial = variable_data(model);
  } else {
    for (const bytes &e : model)
      initial += e;
  }
  record r(make_typeinfo({{0, mc.kind, 0}, {1, elem_type, elem_len}}), initial);
  dvz_coll_t *coll = &r.coll;
  // Expected size of the offset table, 4 bytes per element plus 4: 24 for the first five. cl_len
  // keeps counting it until a rebuild, which step 8 recomputes.
  int64_t table_bytes = mc.variable ? 4 * (static_cast<int64_t>(model.size()) + 1) : 0;
  // Only a LIST takes an insert position; other kinds append with position 0.
  const bool positions = mc.kind == sql_type_list;

  for (int step = 0; step < 400; ++step) {
    const int card = static_cast<int>(model.size());
    const int op = pick(0, 9);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    if (op <= 1) {
      /* Insert through a private cursor, at a position on a LIST. */
      const bytes e = fresh();
      // Positions run from 0 to card + 1. Both 0 and card + 1 append, and k from 1 to card inserts
      // before element k, at model index k - 1.
      const int pos = positions ? pick(0, card + 1) : 0;
      ASSERT_EQ(
          dvz_coll_insert(coll, const_cast<char *>(e.data()), static_cast<int32_t>(e.size()), pos),
          0);
      if (present(e, -1)) {
        /* A SET keeps one of each value. */
      } else if (pos == 0 || pos > card) {
        model.push_back(e);
      } else {
        model.insert(model.begin() + (pos - 1), e);
      }
    } else if (op == 2 && positions && card > 0) {
      /* Insert through an open cursor: at its element, which it keeps. */
      dvz_coll_cursor_t a;
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      // Through an open, positioned cursor, the insert goes in at the cursor's element, whatever
      // position is passed. The cursor keeps number k, now the new element, so next returns the
      // former k-th element, now at index k.
      const int k = pick(1, card);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      const bytes e = fresh();
      ASSERT_EQ(
          dvz_coll_insert(coll, const_cast<char *>(e.data()), static_cast<int32_t>(e.size()), 1),
          0);
      model.insert(model.begin() + (k - 1), e);
      EXPECT_EQ(a.cr_elemno, k);
      char *p = nullptr;
      int32_t len = 0;
      ASSERT_EQ(dvz_coll_next(coll, &a, &p, &len), 0);
      EXPECT_EQ(bytes(p, static_cast<size_t>(len)), model[static_cast<size_t>(k)]);
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else if (op == 3 && card > 0) {
      dvz_coll_cursor_t a;
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      const int k = pick(1, card);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      const bytes e = fresh();
      ASSERT_EQ(
          dvz_coll_update(coll, &a, const_cast<char *>(e.data()), static_cast<int32_t>(e.size())),
          0);
      // On a SET, updating to a value held elsewhere removes the updated element and flags the
      // cursor DELETED.
      if (present(e, k - 1)) {
        /* Present elsewhere in a SET: the element goes instead. */
        model.erase(model.begin() + (k - 1));
        EXPECT_NE(a.cr_flags & DVZ_CURS_DELETED, 0);
      } else {
        model[static_cast<size_t>(k - 1)] = e;
      }
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else if (op == 4 && card > 0) {
      /* Delete; the cursor then yields the element that followed. */
      dvz_coll_cursor_t a;
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      const int k = pick(1, card);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      ASSERT_EQ(dvz_coll_delete(coll, &a, 0), 0);
      model.erase(model.begin() + (k - 1));
      EXPECT_NE(a.cr_flags & DVZ_CURS_DELETED, 0);
      // The cursor's element is already gone, so a second delete answers -9983.
      EXPECT_EQ(dvz_coll_delete(coll, &a, 0), -9983);
      char *p = nullptr;
      int32_t len = 0;
      const int status = dvz_coll_next(coll, &a, &p, &len);
      // next continues with the follower, now at index k - 1. When the last element was deleted it
      // answers 100.
      if (k <= static_cast<int>(model.size())) {
        ASSERT_EQ(status, 0);
        EXPECT_EQ(bytes(p, static_cast<size_t>(len)), model[static_cast<size_t>(k - 1)]);
      } else {
        EXPECT_EQ(status, 100);
      }
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else if (op == 5 && card > 0) {
      /* Two cursors on one element block each other's changes. */
      dvz_coll_cursor_t a;
      dvz_coll_cursor_t b;
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      ASSERT_EQ(dvz_coll_open(coll, &b), 0);
      const int k = pick(1, card);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      ASSERT_EQ(dvz_coll_pos(coll, &b, k), 0);
      const bytes e = unique();
      // Each cursor's change is refused while the other sits on the same element: delete answers
      // -9981 and update -9982.
      EXPECT_EQ(dvz_coll_delete(coll, &a, 0), -9981);
      EXPECT_EQ(
          dvz_coll_update(coll, &b, const_cast<char *>(e.data()), static_cast<int32_t>(e.size())),
          -9982);
      /* b moves on; a deletes, and b (beyond) moves back with the data. */
      if (k < card) {
        char *p = nullptr;
        int32_t len = 0;
        ASSERT_EQ(dvz_coll_next(coll, &b, &p, &len), 0);
        ASSERT_EQ(dvz_coll_delete(coll, &a, 0), 0);
        model.erase(model.begin() + (k - 1));
        EXPECT_EQ(b.cr_elemno, k);
        ASSERT_EQ(dvz_coll_pos(coll, &b, k), 0);
        p = nullptr;
        ASSERT_EQ(dvz_coll_next(coll, &b, &p, &len), k < card - 1 ? 0 : 100);
      }
      ASSERT_EQ(dvz_coll_close(coll, &b), 0);
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else if (op == 6 && card > 0) {
      const int k = pick(1, card);
      const bytes e = fresh();
      ASSERT_EQ(dvz_coll_update_pos(coll, k, const_cast<char *>(e.data()),
                                    static_cast<int32_t>(e.size())),
                0);
      model[static_cast<size_t>(k - 1)] = e;
    } else if (op == 7 && card > 0) {
      /* Positioning anywhere, then reading on with next. */
      dvz_coll_cursor_t a;
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      const int k = pick(1, card);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      // Reads every element after k, then one more, which must answer 100.
      for (int i = k + 1; i <= card + 1; ++i) {
        char *p = nullptr;
        int32_t len = 0;
        const int status = dvz_coll_next(coll, &a, &p, &len);
        if (i > card) {
          EXPECT_EQ(status, 100);
        } else {
          ASSERT_EQ(status, 0);
          EXPECT_EQ(bytes(p, static_cast<size_t>(len)), model[static_cast<size_t>(i - 1)]);
        }
      }
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else if (op == 8) {
      // A rebuild clears the log and makes cl_datalen equal cl_len. The table is re-sized for the
      // new count, and an empty variable collection has none.
      ASSERT_EQ(dvz_coll_tuple(coll), 0);
      EXPECT_EQ(coll->cl_log, nullptr);
      EXPECT_EQ(coll->cl_datalen, coll->cl_len);
      table_bytes =
          mc.variable && !model.empty() ? 4 * (static_cast<int64_t>(model.size()) + 1) : 0;
    } else if (op == 9 && pick(0, 9) == 0) {
      ASSERT_EQ(dvz_coll_delete(coll, nullptr, DVZ_COLL_DELETE_ALL), 0);
      model.clear();
      table_bytes = 0;
    }
    // After every step the whole collection is read back. cl_len must equal the table bytes plus
    // the element sizes.
    ASSERT_EQ(read_all(coll), model);
    int64_t expected_len = table_bytes;
    for (const bytes &e : model)
      expected_len += static_cast<int64_t>(e.size());
    ASSERT_EQ(coll->cl_len, expected_len);
  }
  // A last rebuild, to check that the change log of the final steps rebuilds into the same
  // elements.
  ASSERT_EQ(dvz_coll_tuple(coll), 0);
  EXPECT_EQ(read_all(coll), model);
}

INSTANTIATE_TEST_SUITE_P(Collections, CollModelSequences,
                         ::testing::Values(model_case {"ListFixed", sql_type_list, false},
                                           model_case {"ListVariable", sql_type_list, true},
                                           model_case {"MultisetFixed", sql_type_multiset, false},
                                           model_case {"MultisetVariable", sql_type_multiset, true},
                                           model_case {"SetFixed", sql_type_set, false}),
                         [](const auto &info) { return std::string(info.param.name); });

/* A ROW is filled field by field and updated in place of its fields. */
TEST(CollRowSequences, FillUpdateAndRebuildKeepFieldOrder) {
  // A ROW of INTEGER, VARCHAR(40) and INTEGER, starting empty, so that its fields are inserted in
  // order.
  record r(make_typeinfo({{0, sql_type_row, 0},
                          {1, sql_type_integer, 4},
                          {1, sql_type_varchar, 40},
                          {1, sql_type_integer, 4}}),
           bytes());
  dvz_coll_t *coll = &r.coll;
  std::vector<bytes> model = {int_elem(7), varchar_elem("seven"), int_elem(77)};
  for (const bytes &e : model) {
    ASSERT_EQ(
        dvz_coll_insert(coll, const_cast<char *>(e.data()), static_cast<int32_t>(e.size()), 0), 0);
  }
  EXPECT_EQ(read_all(coll), model);
  ASSERT_EQ(dvz_coll_tuple(coll), 0);
  EXPECT_EQ(read_all(coll), model);
  const bytes text = varchar_elem("a longer text");
  ASSERT_EQ(dvz_coll_update_pos(coll, 2, const_cast<char *>(text.data()),
                                static_cast<int32_t>(text.size())),
            0);
  model[1] = text;
  EXPECT_EQ(read_all(coll), model);
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(coll, &a), 0);
  ASSERT_EQ(dvz_coll_pos(coll, &a, 1), 0);
  // A field of a ROW cannot be deleted, and the attempt answers -9974.
  EXPECT_EQ(dvz_coll_delete(coll, &a, 0), -9974);
  ASSERT_EQ(dvz_coll_close(coll, &a), 0);
  ASSERT_EQ(dvz_coll_tuple(coll), 0);
  EXPECT_EQ(read_all(coll), model);
  // After the rebuild the data is 4 + the VARCHAR bytes + 4 for the fields, plus 16: the 4 * (3 +
  // 1) offset table for three fields.
  EXPECT_EQ(coll->cl_datalen, 4 + static_cast<int32_t>(text.size()) + 4 + 16);
  /* Random updates of its fields, by cursor and by position, and rebuilds. */
  std::mt19937 rng(99);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    const int k = pick(1, 3);
    // Field 2 always receives a VARCHAR of 0 to 30 'r's and the others INTEGERs, so each update
    // keeps the field's type.
    const bytes e = k == 2 ? varchar_elem(std::string(static_cast<size_t>(pick(0, 30)), 'r'))
                           : int_elem(pick(-1000, 1000));
    const int op = pick(0, 2);
    if (op == 0) {
      ASSERT_EQ(dvz_coll_update_pos(coll, k, const_cast<char *>(e.data()),
                                    static_cast<int32_t>(e.size())),
                0);
    } else if (op == 1) {
      ASSERT_EQ(dvz_coll_open(coll, &a), 0);
      ASSERT_EQ(dvz_coll_pos(coll, &a, k), 0);
      ASSERT_EQ(
          dvz_coll_update(coll, &a, const_cast<char *>(e.data()), static_cast<int32_t>(e.size())),
          0);
      ASSERT_EQ(dvz_coll_close(coll, &a), 0);
    } else {
      ASSERT_EQ(dvz_coll_tuple(coll), 0);
      // The step skips its own readback, and the next step's readback checks the rebuilt data.
      continue;
    }
    model[static_cast<size_t>(k - 1)] = e;
    ASSERT_EQ(read_all(coll), model);
  }
}

/* ---- Edge cases ------------------------------------------------------------------- */

TEST(CollChangeLog, InsertAtTwoLeavesDataUntilRebuild) {
  const bytes initial = int_elem(10) + int_elem(20) + int_elem(30);
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}), initial);
  const bytes e = int_elem(15);
  // An insert at position 2 is logged. cl_len and the cardinality count it, but cl_data still
  // holds the original 12 bytes until the rebuild writes 16 bytes into a buffer the collection
  // owns.
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(e.data()), 4, 2), 0);
  EXPECT_EQ(r.coll.cl_len, 16);
  EXPECT_EQ(r.coll.cl_cardinality, 4);
  EXPECT_EQ(read_all(&r.coll),
            (std::vector<bytes> {int_elem(10), int_elem(15), int_elem(20), int_elem(30)}));
  EXPECT_EQ(bytes(r.coll.cl_data, 12), initial);
  ASSERT_EQ(dvz_coll_tuple(&r.coll), 0);
  EXPECT_EQ(bytes(r.coll.cl_data, 16), int_elem(10) + int_elem(15) + int_elem(20) + int_elem(30));
  EXPECT_NE(r.coll.cl_flags & DVZ_COLL_OWNS_DATA, 0u);
}

/* An append through the first open cursor leaves it on the new last
** element, ready to change it. */
TEST(CollChangeLog, AppendMovesTheOpenCursorToTheLastElement) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2));
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  ASSERT_EQ(dvz_coll_pos(&r.coll, &a, 1), 0);
  const bytes three = int_elem(3);
  // The append moves the open cursor from 1 to the new last element, 3. The update then changes
  // that element, and the later append and delete show the cursor was moved again to the second
  // appended element.
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(three.data()), 4, 0), 0);
  EXPECT_EQ(a.cr_elemno, 3);
  const bytes four = int_elem(4);
  ASSERT_EQ(dvz_coll_update(&r.coll, &a, const_cast<char *>(four.data()), 4), 0);
  char *p = nullptr;
  int32_t len = 0;
  EXPECT_EQ(dvz_coll_next(&r.coll, &a, &p, &len), 100);
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(three.data()), 4, 0), 0);
  ASSERT_EQ(dvz_coll_delete(&r.coll, &a, 0), 0);
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
  EXPECT_EQ(read_all(&r.coll), (std::vector<bytes> {int_elem(1), int_elem(2), int_elem(4)}));
}

TEST(CollChangeLog, RebuildOfTwoAppendedElementsHasTheirOffsets) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_varchar, 40}}), bytes());
  const bytes three = varchar_elem("ab");
  const bytes five = varchar_elem("abcd");
  ASSERT_EQ(three.size(), 3u);
  ASSERT_EQ(five.size(), 5u);
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(three.data()), 3, 0), 0);
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(five.data()), 5, 0), 0);
  ASSERT_EQ(dvz_coll_tuple(&r.coll), 0);
  ASSERT_EQ(r.coll.cl_datalen, 3 + 5 + 12);
  // After the element bytes, the 12-byte table holds 4 * (2 + 1) big-endian words. Read from the
  // end they give element 1's offset 0 and element 2's offset 3, and the all-ones word comes
  // first.
  const bytes expected = three + five + bytes("\xff\xff\xff\xff\0\0\0\x03\0\0\0\0", 12);
  EXPECT_EQ(bytes(r.coll.cl_data, 20), expected);
}

TEST(CollChangeLog, FixedUpdateOverwritesCallerDataInPlace) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2));
  const bytes e = int_elem(9);
  ASSERT_EQ(dvz_coll_update_pos(&r.coll, 2, const_cast<char *>(e.data()), 4), 0);
  // A fixed-size update writes straight into the caller's bytes, so r.data changes and no log is
  // made.
  EXPECT_EQ(r.data, int_elem(1) + int_elem(9));
  EXPECT_EQ(r.coll.cl_log, nullptr);
  /* A length other than the element size is refused, not over-read. */
  EXPECT_EQ(dvz_coll_update_pos(&r.coll, 1, const_cast<char *>(e.data()), 2), -9973);
  EXPECT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(e.data()), 3, 0), -9973);
}

TEST(CollChangeLog, DeleteAllKeepsOwnedTypeInfoSoFreeReleasesIt) {
  dvz_coll_t coll {};
  typeinfo_ptr ti = make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}});
  // ti.release() hands the type info to the collection. OWNS_TYPEINFO, set after init, makes
  // dvz_coll_free release it.
  ASSERT_EQ(dvz_coll_init(&coll, ti.release(), 1, nullptr, 0), 0);
  coll.cl_flags |= DVZ_COLL_OWNS_TYPEINFO;
  const bytes e = int_elem(3);
  ASSERT_EQ(dvz_coll_insert(&coll, const_cast<char *>(e.data()), 4, 0), 0);
  ASSERT_EQ(dvz_coll_tuple(&coll), 0);
  ASSERT_EQ(dvz_coll_insert(&coll, const_cast<char *>(e.data()), 4, 0), 0);
  ASSERT_EQ(dvz_coll_delete(&coll, nullptr, DVZ_COLL_DELETE_ALL), 0);
  // After delete-all only HASHED and OWNS_TYPEINFO remain; the log, data and data ownership are
  // gone.
  EXPECT_EQ(coll.cl_flags, DVZ_COLL_HASHED | DVZ_COLL_OWNS_TYPEINFO);
  EXPECT_EQ(coll.cl_data, nullptr);
  EXPECT_EQ(coll.cl_cardinality, 0);
  EXPECT_EQ(dvz_coll_free(&coll), 0); /* LeakSanitizer checks the type info */
}

TEST(CollChangeLog, DeleteAllRefusedWhileAnotherCursorIsBeforeTheFirst) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}), int_elem(1));
  dvz_coll_cursor_t a;
  dvz_coll_cursor_t b;
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  ASSERT_EQ(dvz_coll_open(&r.coll, &b), 0);
  // Opening a cursor that is already open answers -9987.
  EXPECT_EQ(dvz_coll_open(&r.coll, &b), -9987);
  // Delete-all through a is refused while b is open before the first element, and free is refused
  // while any cursor is open.
  EXPECT_EQ(dvz_coll_delete(&r.coll, &a, DVZ_COLL_DELETE_ALL), -9981);
  EXPECT_EQ(dvz_coll_free(&r.coll), -9984);
  ASSERT_EQ(dvz_coll_close(&r.coll, &b), 0);
  // Closing a cursor a second time answers -1.
  EXPECT_EQ(dvz_coll_close(&r.coll, &b), -1);
  EXPECT_EQ(dvz_coll_delete(&r.coll, &a, DVZ_COLL_DELETE_ALL), 0);
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
}

TEST(CollChangeLog, EveryOperationRefusesANullCollection) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}), int_elem(1));
  r.coll.cl_flags |= DVZ_COLL_NULL;
  dvz_coll_cursor_t a;
  // On a NULL collection, open and close still succeed and every other call answers -9976; next
  // also sets len to 0.
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  char e[4] = {};
  char *p = nullptr;
  int32_t len = 99;
  EXPECT_EQ(dvz_coll_insert(&r.coll, e, 4, 0), -9976);
  EXPECT_EQ(dvz_coll_delete(&r.coll, &a, 0), -9976);
  EXPECT_EQ(dvz_coll_delete(&r.coll, &a, DVZ_COLL_DELETE_ALL), -9976);
  EXPECT_EQ(dvz_coll_update(&r.coll, &a, e, 4), -9976);
  EXPECT_EQ(dvz_coll_update_pos(&r.coll, 1, e, 4), -9976);
  EXPECT_EQ(dvz_coll_next(&r.coll, &a, &p, &len), -9976);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 1), -9976);
  EXPECT_EQ(dvz_coll_tuple(&r.coll), -9976);
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
  char area[DVZ_COLL_NESTED_AREA];
  std::memset(area, 0x55, sizeof area);
  EXPECT_EQ(dvz_coll_set_nested_coll(&r.coll, area), 0);
  // For a NULL collection the nested area gets the 3-byte null reference {0, 1, 1}; the fourth
  // byte keeps its 0x55 fill.
  EXPECT_EQ(bytes(area, 4), bytes("\0\x01\x01\x55", 4));
}

TEST(CollChangeLog, PutCollOfTheNullReferenceMarksTheRecordNull) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2));
  const char null_ref[3] = {0, 1, 1};
  // Putting the null reference marks the record NULL and HASHED, with no data and cardinality 0.
  ASSERT_EQ(dvz_coll_put_coll(&r.coll, null_ref), 0);
  EXPECT_NE(r.coll.cl_flags & DVZ_COLL_NULL, 0u);
  EXPECT_NE(r.coll.cl_flags & DVZ_COLL_HASHED, 0u);
  EXPECT_EQ(r.coll.cl_cardinality, 0);
  EXPECT_EQ(r.coll.cl_data, nullptr);
}

TEST(CollChangeLog, RowRebuildNeedsEveryField) {
  record r(make_typeinfo({{0, sql_type_row, 0},
                          {1, sql_type_integer, 4},
                          {1, sql_type_integer, 4},
                          {1, sql_type_integer, 4}}),
           bytes());
  const bytes e = int_elem(1);
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(e.data()), 4, 0), 0);
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(e.data()), 4, 0), 0);
  EXPECT_EQ(r.coll.cl_cardinality, 2);
  // Two of three ROW fields are set, so the rebuild answers -9989 and keeps the log; a positional
  // insert into the ROW answers -9980.
  EXPECT_EQ(dvz_coll_tuple(&r.coll), -9989);
  EXPECT_NE(r.coll.cl_log, nullptr); /* the log stays */
  EXPECT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(e.data()), 4, 1), -9980);
}

TEST(CollPositioning, NextOnlyCollectionTakesOnlyTheNextElement) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2) + int_elem(3));
  r.coll.cl_flags |= DVZ_COLL_NEXTONLY;
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  // A next-only cursor accepts only the element right after its current one. From the start that
  // is 1, then 2; 0, -1, a repeat of 1 and a jump to 3 all answer -9944.
  for (const int pos : {0, 2, 3, -1})
    EXPECT_EQ(dvz_coll_pos(&r.coll, &a, pos), -9944) << pos;
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 1), 0);
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 1), -9944);
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 3), -9944);
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 2), 0);
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
}

TEST(CollPositioning, OutOfRangeSetsTheNumberAndAnswers100) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2));
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  // An out-of-range position answers 100 yet stores the number, so cr_elemno is 5 and next also
  // answers 100.
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 5), 100);
  EXPECT_EQ(a.cr_elemno, 5);
  char *p = nullptr;
  int32_t len = 0;
  EXPECT_EQ(dvz_coll_next(&r.coll, &a, &p, &len), 100);
  // Position 0 also answers 100, but puts the cursor before the first element, so next yields
  // element 1.
  EXPECT_EQ(dvz_coll_pos(&r.coll, &a, 0), 100);
  EXPECT_EQ(dvz_coll_next(&r.coll, &a, &p, &len), 0);
  EXPECT_EQ(bytes(p, 4), int_elem(1));
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
}

/* Offsets damaged after the cardinality was taken: every read answers
** -9986 instead of leaving the buffer. */
TEST(CollPositioning, DamagedOffsetsAreRefusedOnEveryUse) {
  struct damage_case {
    const char *name;
    // word counts 4-byte words back from the end of the data; word 1 is element 1's offset.
    int word; /* offset word from the end, 1 = element 1 */
    int32_t value;
  };
  // The elements take 4 and 3 bytes, so an offset of 9 for element 1 points into the 12-byte
  // offset table.
  const damage_case cases[] = {
      {"negative", 1, -7},
      {"past the table", 2, 1000},
      {"decreasing", 2, 0x7fffffff},
      {"into the table", 1, 9},
  };
  for (const damage_case &dc : cases) {
    SCOPED_TRACE(dc.name);
    record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_varchar, 40}}),
             variable_data({varchar_elem("abc"), varchar_elem("de")}));
    ASSERT_EQ(r.coll.cl_cardinality, 2);
    // The damage is written after dvz_coll_init, so the cardinality of 2 was taken from the intact
    // table.
    dvz_st_be_i32(dc.value, r.data.data() + r.data.size() - 4 * dc.word);
    dvz_coll_cursor_t a;
    ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
    int status = 0;
    // At most two reads. Every successful read must lie within cl_data to cl_data + cl_datalen,
    // and the first failure must be -9986.
    for (int i = 0; i < 2 && status == 0; ++i) {
      char *p = nullptr;
      int32_t len = 0;
      status = dvz_coll_next(&r.coll, &a, &p, &len);
      if (status == 0) {
        EXPECT_GE(p, r.coll.cl_data);
        EXPECT_LE(p + len, r.coll.cl_data + r.coll.cl_datalen);
      }
    }
    EXPECT_EQ(status, -9986);
    ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
    // dvz_coll_set_cardinality reads the table again and refuses the damage too.
    EXPECT_EQ(dvz_coll_set_cardinality(&r.coll), -9986);
  }
}

/* ---- SETs ------------------------------------------------------------------------ */

struct set_case {
  const char *name;
  int type;
  int length;
  bytes present;
  bytes equal; /* equal to present by comparison */
  bytes other;
};

bytes char_elem(const char *text, int width) {
  value_t v = text_value(sql_type_char, text);
  // The element starts as width blanks, and rvaldata writes the CHAR value over them.
  bytes out(static_cast<size_t>(width), ' ');
  EXPECT_EQ(rvaldata(&v, out.data(), sql_type_char, width), 0);
  return out;
}
bytes decimal_elem(const char *text, int length) {
  dec_t d {};
  EXPECT_EQ(deccvasc(text, static_cast<int>(std::strlen(text)), &d), 0);
  value_t v = of_type(sql_type_decimal);
  v.vdec = d;
  v.vprec = static_cast<int16_t>(length);
  // The element size comes from the length word; for 0x0802 it is (8 + 0 + 3) / 2 = 5 bytes.
  bytes out(static_cast<size_t>((((length >> 8) & 0xFF) + (length & 1) + 3) / 2), '\0');
  EXPECT_EQ(rvaldata(&v, out.data(), sql_type_decimal, length), 0);
  return out;
}
bytes date_elem(int month, int day, int year) {
  value_t v = date_value(month, day, year);
  char out[4];
  EXPECT_EQ(rvaldata(&v, out, sql_type_date, 4), 0);
  return bytes(out, 4);
}

TEST(CollSets, KeepTheirElementsUnique) {
  const set_case cases[] = {
      {"integer", sql_type_integer, 4, int_elem(5), int_elem(5), int_elem(6)},
      {"char", sql_type_char, 6, char_elem("ab", 6), char_elem("ab    ", 6), char_elem("abc", 6)},
      {"decimal", sql_type_decimal, 0x0802, decimal_elem("1.5", 0x0802),
       decimal_elem("1.50", 0x0802), decimal_elem("1.25", 0x0802)},
      {"date", sql_type_date, 4, date_elem(2, 29, 2024), date_elem(2, 29, 2024),
       date_elem(3, 1, 2024)},
  };
  for (const set_case &sc : cases) {
    SCOPED_TRACE(sc.name);
    record r(make_typeinfo({{0, sql_type_set, 0}, {1, sc.type, sc.length}}), sc.present);
    const auto len = static_cast<int32_t>(sc.present.size());
    bytes equal = sc.equal;
    bytes other = sc.other;
    // Inserting a value equal by comparison, such as "ab    " for "ab" or 1.50 for 1.5, changes
    // nothing and logs nothing.
    ASSERT_EQ(dvz_coll_insert(&r.coll, equal.data(), len, 0), 0);
    EXPECT_EQ(r.coll.cl_cardinality, 1);
    EXPECT_EQ(r.coll.cl_log, nullptr);
    ASSERT_EQ(dvz_coll_insert(&r.coll, other.data(), len, 0), 0);
    EXPECT_EQ(r.coll.cl_cardinality, 2);
    /* Updating the second element to the first's value deletes it. */
    dvz_coll_cursor_t a;
    ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
    ASSERT_EQ(dvz_coll_pos(&r.coll, &a, 2), 0);
    // Updating element 2 to a value equal to element 1 removes element 2, leaving only the
    // original value.
    ASSERT_EQ(dvz_coll_update(&r.coll, &a, equal.data(), len), 0);
    ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
    EXPECT_EQ(read_all(&r.coll), std::vector<bytes> {sc.present});
  }
}

/* ---- Nested references in elements ------------------------------------------------- */

/* A LIST of SET(INTEGER): elements given as pointer-form references are
** logged inline and rebuilt with the padding of their new place. */
TEST(CollNested, ElementsAreRewrittenInlineForTheirPlace) {
  record inner(make_typeinfo({{0, sql_type_set, 0}, {1, sql_type_integer, 4}}),
               int_elem(1) + int_elem(2) + int_elem(3));
  record outer(
      make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, sql_type_integer, 4}}),
      bytes());
  alignas(8) char area[DVZ_COLL_NESTED_AREA + 8];
  const char null_ref[3] = {0, 1, 1};
  // Three pointer-form references, each placed at a different address offset, alternate with null
  // references, giving six elements.
  for (int shift = 0; shift < 3; ++shift) {
    ASSERT_EQ(dvz_coll_set_nested_coll(&inner.coll, area + shift), 0);
    ASSERT_EQ(dvz_coll_insert(&outer.coll, area + shift, DVZ_COLL_NESTED_AREA, 0), 0);
    ASSERT_EQ(dvz_coll_insert(&outer.coll, const_cast<char *>(null_ref), 3, 0), 0);
  }
  ASSERT_EQ(dvz_coll_tuple(&outer.coll), 0);
  ASSERT_EQ(outer.coll.cl_cardinality, 6);
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&outer.coll, &a), 0);
  for (int i = 1; i <= 6; ++i) {
    char *p = nullptr;
    int32_t len = 0;
    ASSERT_EQ(dvz_coll_next(&outer.coll, &a, &p, &len), 0);
    if (i % 2 == 0) {
      EXPECT_EQ(bytes(p, static_cast<size_t>(len)), bytes(null_ref, 3));
      continue;
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    // pad, between 3 and 10, is the one that makes p + pad 8-aligned. When (at + 3) % 8 is 5, at
    // is 2 mod 8 and pad is 11 - 5 = 6.
    const int pad = (at + 3) % 8 == 0 ? 3 : 11 - static_cast<int>((at + 3) % 8);
    EXPECT_EQ((at + static_cast<uintptr_t>(pad)) % 8, 0u);
    // The big-endian length word counts the 12 data bytes, the padding and 6 more. The form word
    // lies at pad, the hash at pad + 4 and the data at pad + 8.
    EXPECT_EQ(dvz_ld_be_i16(p), 12 + pad + 6);
    EXPECT_EQ(dvz_ld_be_u32(p + pad), static_cast<uint32_t>(DVZ_NREF_INLINE));
    EXPECT_EQ(dvz_ld_be_u32(p + pad + 4), inner.coll.cl_hashvalue);
    EXPECT_EQ(bytes(p + pad + 8, 12), inner.data);
    /* Loaded into a record of its own, the element is the inner set. */
    dvz_coll_t loaded {};
    // dvz_coll_elem_coll loads an element into a record of its own, which must be freed after use.
    ASSERT_EQ(dvz_coll_elem_coll(&outer.coll, &loaded, p, 0), 0);
    EXPECT_EQ(read_all(&loaded), (std::vector<bytes> {int_elem(1), int_elem(2), int_elem(3)}));
    ASSERT_EQ(dvz_coll_free(&loaded), 0);
  }
  ASSERT_EQ(dvz_coll_close(&outer.coll, &a), 0);
  /* The outer hash folds the inner hash once per non-NULL element. */
  ASSERT_EQ(dvz_coll_hash(&outer.coll), 0);
  // The outer hash must equal the inner hash, as three folds of that one value under the XOR
  // folding of CollHash give; the null references add nothing.
  EXPECT_EQ(outer.coll.cl_hashvalue, inner.coll.cl_hashvalue);
}

/* An element given with fewer bytes than its reference's header claims
** (a caller's short buffer): insert and update read only the bytes given,
** refuse it, and log nothing. The buffer is exactly its length for ASan. */
TEST(CollNested, ReferenceLongerThanItsElementIsRefused) {
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, sql_type_integer, 4}}),
           bytes());
  // Each length is shorter than the 28 bytes the header claims, and each must answer -9875 with no
  // log.
  for (int32_t len : {3, 10, 16, 27}) {
    SCOPED_TRACE(len);
    /* Inline form at an 8-aligned address: length 26, flag 0, padding to
    ** 8, form and hash, then 12 bytes of data (28 bytes in all). */
    std::unique_ptr<char[]> element(new char[static_cast<size_t>(len)]());
    // The low byte of the big-endian length: 26, with the NULL flag byte left 0.
    element[1] = 26;
    if (len >= 12) dvz_st_be_u32(DVZ_NREF_INLINE, element.get() + 8);
    EXPECT_EQ(dvz_coll_insert(&r.coll, element.get(), len, 0), -9875);
    EXPECT_EQ(r.coll.cl_log, nullptr);
  }
}
/* A reference in the data whose length is below its padding + 6: the
** copy handed out, the rebuild and the hash refuse it and change nothing. */
TEST(CollNested, ShortReferenceLengthIsRefusedByEveryReader) {
  bytes element(16, '\0');
  element[1] = 5; /* L 5, NULL flag 0: a negative data length */
  record r(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, sql_type_integer, 4}}),
           variable_data({element}));
  ASSERT_EQ(r.coll.cl_cardinality, 1);
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&r.coll, &a), 0);
  alignas(8) char copy[DVZ_COLL_NESTED_AREA];
  std::memset(copy, 0x33, sizeof copy);
  char *out = copy;
  int32_t len = 0;
  // next refuses to copy the element into the caller's area, which keeps its 0x33 fill.
  EXPECT_EQ(dvz_coll_next(&r.coll, &a, &out, &len), -9875);
  EXPECT_EQ(copy[0], 0x33);
  ASSERT_EQ(dvz_coll_close(&r.coll, &a), 0);
  EXPECT_EQ(dvz_coll_hash(&r.coll), -9875);
  EXPECT_EQ(r.coll.cl_flags & DVZ_COLL_HASHED, 0u);
  const char null_ref[3] = {0, 1, 1};
  ASSERT_EQ(dvz_coll_insert(&r.coll, const_cast<char *>(null_ref), 3, 0), 0);
  // The logged insert forces a rebuild, which fails at the short reference. It keeps the caller's
  // data pointer and the log.
  EXPECT_EQ(dvz_coll_tuple(&r.coll), -9875);
  EXPECT_EQ(r.coll.cl_data, r.data.data());
  EXPECT_NE(r.coll.cl_log, nullptr);
}

TEST(CollNested, NextCopiesACompositeElementAsAPointerReference) {
  record inner(make_typeinfo({{0, sql_type_set, 0}, {1, sql_type_integer, 4}}),
               int_elem(4) + int_elem(5));
  record outer(
      make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_set, 0}, {2, sql_type_integer, 4}}),
      bytes());
  alignas(8) char area[DVZ_COLL_NESTED_AREA];
  ASSERT_EQ(dvz_coll_set_nested_coll(&inner.coll, area), 0);
  ASSERT_EQ(dvz_coll_insert(&outer.coll, area, sizeof area, 0), 0);
  dvz_coll_cursor_t a;
  ASSERT_EQ(dvz_coll_open(&outer.coll, &a), 0);
  alignas(8) char copy[DVZ_COLL_NESTED_AREA + 1];
  // The copy area is one byte past an 8-aligned address, so the copied reference needs 7 bytes of
  // padding.
  char *out = copy + 1;
  int32_t len = 0;
  ASSERT_EQ(dvz_coll_next(&outer.coll, &a, &out, &len), 0);
  const int pad = 7; /* (a + 3) mod 8 = 4 at an address 1 past a multiple of 8 */
  ASSERT_EQ(pad, 11 - static_cast<int>((reinterpret_cast<uintptr_t>(out) + 3) % 8));
  // The pointer-form copy is 8 + 7 + 6 + 2 = 23 bytes; the 8 bytes at pad + 8 hold a pointer to
  // the inner set's 8 data bytes.
  EXPECT_EQ(len, 8 + pad + 6 + 2);
  EXPECT_EQ(dvz_ld_be_u32(out + pad), static_cast<uint32_t>(DVZ_NREF_POINTER));
  char *data = nullptr;
  std::memcpy(&data, out + pad + 8, sizeof data);
  EXPECT_EQ(bytes(data, 8), inner.data);
  ASSERT_EQ(dvz_coll_close(&outer.coll, &a), 0);
}

/* ---- Hash, copy and dump ------------------------------------------------------------ */

TEST(CollHash, FoldsEachElementByItsTypeAndCachesTheResult) {
  record ints(make_typeinfo({{0, sql_type_multiset, 0}, {1, sql_type_integer, 4}}),
              int_elem(0x01020304) + int_elem(0x10203040));
  ASSERT_EQ(dvz_coll_hash(&ints.coll), 0);
  // INTEGER elements fold by their value with XOR; the result is cached and flagged HASHED.
  EXPECT_EQ(ints.coll.cl_hashvalue, 0x01020304u ^ 0x10203040u);
  EXPECT_NE(ints.coll.cl_flags & DVZ_COLL_HASHED, 0u);
  record texts(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_varchar, 40}}),
               variable_data({varchar_elem("abc"), varchar_elem("xyz")}));
  ASSERT_EQ(dvz_coll_hash(&texts.coll), 0);
  const bytes a = varchar_elem("abc");
  const bytes b = varchar_elem("xyz");
  // VARCHAR elements fold by dvz_hashpjw over their 4 bytes: the length byte and "abc" or "xyz".
  EXPECT_EQ(texts.coll.cl_hashvalue,
            static_cast<uint32_t>(dvz_hashpjw(a.data(), 4) ^ dvz_hashpjw(b.data(), 4)));
  /* A change clears the cached hash; rebuilding computes it again. */
  ASSERT_EQ(dvz_coll_insert(&ints.coll, const_cast<char *>(int_elem(0x10203040).data()), 4, 0), 0);
  EXPECT_EQ(ints.coll.cl_flags & DVZ_COLL_HASHED, 0u);
  ASSERT_EQ(dvz_coll_tuple(&ints.coll), 0);
  // After the rebuild the hash is 0x01020304 ^ 0x10203040 ^ 0x10203040, which is 0x01020304.
  EXPECT_EQ(ints.coll.cl_hashvalue, 0x01020304u);
}

TEST(CollCopy, GivesAPrivateCopyOfTheRebuiltData) {
  record src(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}), int_elem(1));
  const bytes e = int_elem(2);
  ASSERT_EQ(dvz_coll_insert(&src.coll, const_cast<char *>(e.data()), 4, 0), 0);
  record dst(make_typeinfo({{0, sql_type_list, 0}, {1, sql_type_integer, 4}}), bytes());
  // The copy rebuilds src's logged insert into a buffer that dst owns, so the two records share no
  // data.
  ASSERT_EQ(dvz_coll_copy(&dst.coll, &src.coll), 0);
  EXPECT_NE(dst.coll.cl_data, src.coll.cl_data);
  EXPECT_NE(dst.coll.cl_flags & DVZ_COLL_OWNS_DATA, 0u);
  EXPECT_EQ(read_all(&dst.coll), (std::vector<bytes> {int_elem(1), int_elem(2)}));
}

TEST(CollDump, FixedRecordMatchesItsTextWithPointersMasked) {
  record r(make_typeinfo({{0, sql_type_set, 0}, {1, sql_type_integer, 4}}),
           int_elem(1) + int_elem(2));
  ::testing::internal::CaptureStdout();
  dvz_dump(&r.coll, "test");
  // Hex words and (nil) are masked as PTR, which also hides the flag and hash words.
  const std::string text = testbed::ere_replace(::testing::internal::GetCapturedStdout(),
                                                "0x[0-9a-f]+|\\(nil\\)", "PTR");
  const std::string expected =
      "************************************************************\n"
      "Dumping collection in test\n"
      "collp: PTR\n"
      "\tSET cl_len = 8, cl_datalen = 8\n"
      "\tcl_cardinality = 2, cl_isfixed = 1, cl_elsize = 4\n"
      "\tcl_flags = PTR, cl_hashvalue = PTR, cl_handle = 0\n"
      "\tcl_typed = 1, cl_typelen = 1132\n"
      "\tcl_curs = PTR, cl_log = PTR, cl_lastlog = PTR, cl_data = PTR\n"
      "\tcl_svr_typeinfo = PTR, cl_typeinfo = PTR\n"
      "typeinfo: PTR\n"
      "Dumping changelog starting at PTR\n"
      "8 bytes at PTR\n"
      "    0: 00 00 00 01 00 00 00 02                          ........\n";
  EXPECT_EQ(text, expected);
}

TEST(CollDump, HexDumpSuppressesRepeatedLines) {
  bytes data(48, 'A');
  data += "tail\x01";
  ::testing::internal::CaptureStdout();
  // The 48 'A's make three identical 16-byte rows. The first is printed and the other two are
  // reported as suppressed, and the 5-byte tail row at offset 48 shows byte 01 as '.'.
  dvz_hex_dump(data.data(), static_cast<int32_t>(data.size()));
  const std::string text =
      testbed::ere_replace(::testing::internal::GetCapturedStdout(), "0x[0-9a-f]+", "PTR");
  EXPECT_EQ(text,
            "53 bytes at PTR\n"
            "    0: 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41 AAAAAAAAAAAAAAAA\n"
            "\t****** dup output suppressed 2 rows\n"
            "   48: 74 61 69 6c 01                                   tail.\n");
}

}  // namespace
