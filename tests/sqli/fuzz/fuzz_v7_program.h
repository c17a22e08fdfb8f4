/*
** fuzz_v7_program.h: what fuzz_v7_cursors' program owns beside its cursor
** and the calls it makes on it: its host variables, the version-7 entries
** and descriptor they sit in, the lists and descriptor copies converted
** from them (the slot of the current one, a descriptor kept for a cursor,
** copies it keeps and frees itself), the descriptors it builds of its
** own, the values of every type it executes an INSERT with, and the
** allocator that hands freed blocks out again once a step asks. Every run
** of a plan does these steps alike; what they leave is checked against
** what any program is owed (a descriptor of its own is copied back and
** its slot cleared), not against another run.
*/
#ifndef DVZ_TESTS_SQLI_FUZZ_V7_PROGRAM_H
#define DVZ_TESTS_SQLI_FUZZ_V7_PROGRAM_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_v7_plan.h"
#include "gen_decimal.h"
#include "gen_types.h"
#include "gen_value.h"
#include "reusing_memory.h"
#include "sqli_compat7.h"
#include "sqli_cursors.h"
#include "sqli_prepare.h"
#include "sqli_status.h"

namespace fuzz_v7 {

class Program {
 protected:
  char text_[2][text_room] = {};
  int16_t ind_[2] = {};
  /* The program's converted lists and its slot, and a version-7
  ** descriptor's copy kept for step 14. */
  sqlvar7 vars7_[2] = {};
  sqlda7 da7_ {};
  sqlvar_struct *slot_ = nullptr;
  std::vector<sqlvar_struct *> lists_;
  sqlda *kept_ = nullptr;
  /* Copies the program keeps of its own, oldest first. */
  std::deque<sqlda *> own_copies_;
  /* The statement of the values of every type. */
  void *values_stmt_ = nullptr;
  /* The allocator that hands freed blocks out again, once a step asks. */
  std::optional<sqli_test::ReusingMemory> reuse_;
  size_t array_quarantine_ = 0; /* the freed lists' quarantine before reuse_ */

  sqlvar7 *v7_hosts() {
    for (int i = 0; i < 2; ++i) {
      vars7_[i] = {};
      vars7_[i].sqltype = host_type_char;
      vars7_[i].sqllen = text_room;
      vars7_[i].sqldata = text_[i];
      vars7_[i].sqlind = &ind_[i];
    }
    return vars7_;
  }
  sqlda7 *v7_descriptor() {
    da7_ = {};
    da7_.sqld = 2;
    da7_.sqlvar = v7_hosts();
    da7_.desc_occ = 2;
    return &da7_;
  }

  void reuse_freed_blocks() {
    if (reuse_) return;
    reuse_.emplace();
    array_quarantine_ = sqli_varlist_quarantine(0);
  }

  /* The program is done with its converted lists: updateda7 of the kept
  ** descriptor's copy, freesqlvar of the last list its slot names. Either
  ** may have been freed by the cursor that held it. */
  void let_go() {
    if (kept_ != nullptr) {
      updateda7(&da7_, kept_, 1, &slot_);
      kept_ = nullptr;
    }
    if (!lists_.empty()) freesqlvar(lists_.back(), &slot_);
  }

  /* Descriptors of the program's own (further step 9). */
  int32_t own_descriptors(int arg) {
    switch (arg & 3) {
      case 0: {
        /* getda9fr7 records -406 alone, and leaves the status else. */
        sqlda *copy = getda9fr7(v7_descriptor(), &slot_);
        if (copy == nullptr) return sqlca.sqlcode;
        own_copies_.push_back(copy);
        return 0;
      }
      case 1:
        if (!own_copies_.empty()) {
          sqlda *copy = own_copies_.front();
          own_copies_.pop_front();
          if ((arg & 4) != 0) freesqlvar(copy->sqlvar, nullptr);
          sqli_release(copy); /* as free() */
        }
        return 0;
      case 2:
        return built_descriptor();
      default:
        if (!own_copies_.empty()) {
          updateda7(&da7_, own_copies_.front(), 1, &slot_);
          own_copies_.pop_front();
          if (slot_ != nullptr) fail("updateda7 left the slot", 0);
        }
        return 0;
    }
  }

  /* A descriptor the program builds on the runtime's memory over a new
  ** converted list of its hosts, an entry's length changed, then taken
  ** back with updateda7: as any descriptor, its entries are copied back
  ** into the version-7 ones and the slot is cleared, whatever copy the
  ** runtime made at its address before. */
  int32_t built_descriptor() {
    auto *built = static_cast<sqlda *>(sqli_alloc(sizeof(sqlda)));
    if (built == nullptr) return -406; /* the program's own allocation */
    std::memset(built, 0, sizeof *built);
    built->sqld = 2;
    built->sqlvar = getvar9fr7(2, v7_descriptor()->sqlvar, &slot_);
    if (built->sqlvar == nullptr) {
      sqli_release(built);
      return sqlca.sqlcode;
    }
    constexpr int16_t changed = 7;
    built->sqlvar[1].sqllen = changed;
    da7_.sqld = 0;
    updateda7(&da7_, built, 1, &slot_);
    if (da7_.sqld != 2 || vars7_[1].sqllen != changed)
      fail("a descriptor the program built was not copied back", vars7_[1].sqllen);
    if (slot_ != nullptr) fail("a descriptor the program built left the slot", 0);
    return 0;
  }

  /* EXECUTE of a prepared INSERT with a version-7 value of every type; the
  ** argument's bit (index modulo 8) makes a value NULL, its payload bytes
  ** (a character value's pointer among them) pointing nowhere and its
  ** indicator -1, -2 or -32768. BYTE and TEXT values are always NULL; the
  ** others carry an indicator of 0 or 5, not NULL. */
  int32_t values_of_every_type(int arg) {
    static constexpr int16_t types[] = {
        sql_type_char,       sql_type_smallint, sql_type_integer, sql_type_float,
        sql_type_smallfloat, sql_type_decimal,  sql_type_serial,  sql_type_date,
        sql_type_money,      sql_type_datetime, sql_type_byte,    sql_type_text,
        sql_type_varchar,    sql_type_interval, sql_type_nchar,   sql_type_nvarchar};
    static constexpr int16_t null_indicators[] = {-1, -2, -32768};
    constexpr int n = sizeof types / sizeof types[0];
    if (sqli_live_cursor(values_stmt_) == nullptr) {
      std::string text = "insert into v values (?";
      for (int i = 1; i < n; ++i)
        text += ", ?";
      text += ")";
      values_stmt_ = sqli_prep(1, "fzv", text.c_str(), nullptr, nullptr, 0, 0, 0);
      if (values_stmt_ == nullptr) return sqlca.sqlcode;
    }
    char text[] = "v7 text";
    value7 in[n];
    std::memset(in, 0, sizeof in);
    for (int i = 0; i < n; ++i) {
      value7 &v = in[i];
      v.v_type = types[i];
      if (((arg >> (i % 8)) & 1) != 0 || types[i] == sql_type_byte || types[i] == sql_type_text) {
        v.v_ind = null_indicators[(i + arg) % 3];
        std::memset(&v.v, 0xA5, sizeof v.v);
        continue;
      }
      v.v_ind = static_cast<int16_t>(i % 3 == 0 ? 5 : 0);
      switch (types[i]) {
        case sql_type_char:
        case sql_type_varchar:
        case sql_type_nchar:
        case sql_type_nvarchar:
          v.v.v_charp = text;
          break;
        case sql_type_float:
          v.v.v_double = 1.5 * i;
          break;
        case sql_type_smallfloat:
          v.v.v_float = 2.5f;
          break;
        case sql_type_decimal:
        case sql_type_money:
          deccvint(i * 100, &v.v.v_dec);
          v.v_prec = (8 << 8) | 2;
          break;
        case sql_type_datetime:
        case sql_type_interval:
          deccvint(20240305, &v.v.v_dec);
          v.v_prec = 0x0E0A;
          break;
        default:
          v.v.v_int = i * 7;
          break;
      }
    }
    value_t *values = getval9fr7(n, in);
    if (values == nullptr) return sqlca.sqlcode;
    const int32_t rc = sqli_exec(1, values_stmt_, nullptr, nullptr, values, nullptr, nullptr, 0, 0);
    sqli_release(values);
    return rc;
  }

  /* Frees what the program still holds of its conversions. */
  void release_conversions() {
    let_go();
    for (sqlvar_struct *list : lists_)
      freesqlvar(list, nullptr);
    while (!own_copies_.empty()) {
      updateda7(nullptr, own_copies_.front(), 0, nullptr);
      own_copies_.pop_front();
    }
  }
  /* Puts the allocator back. */
  void end_reuse() {
    if (reuse_) sqli_varlist_quarantine(array_quarantine_);
    reuse_.reset();
  }
};

}  // namespace fuzz_v7

#endif
