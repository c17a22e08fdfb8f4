/*
** table_t.h: the scenario of the tests that run statements on a listed
** connection to the SQLI server double: a table t (a INTEGER, b
** VARCHAR(10)) with the three rows 1 "one", 2 "two", 3 "three", and the
** rules given (a JSON list); what a program may do to the statement a
** cursor was declared FOR between the cursor's OPEN and its first FETCH;
** and how the server may refuse that FETCH when it carries the OPEN.
*/
#ifndef DVZ_TESTS_SQLI_TABLE_T_H
#define DVZ_TESTS_SQLI_TABLE_T_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sqli_cursor.h"
#include "sqli_prepare.h"
#include "sqli_status.h"

namespace sqli_test {

inline std::string table_t(const std::string &rules = "[]") {
  return R"({"capabilities": 65213, "tables": {"t": {"columns": [
              {"name": "a", "type": 2, "length": 4}, {"name": "b", "type": 13, "length": 10}],
            "rows": [[1, "one"], [2, "two"], [3, "three"]]}}, "rules": )" +
         rules + "}";
}

/* A change of statement s, prepared as "s" on a SELECT of t: FREE of s
** (s is then null), or PREPARE of s again on another text. */
struct statement_change {
  const char *what;
  void (*change)(void *&s);
};
inline const statement_change statement_changes[] = {
    {"FREE of the statement",
     [](void *&s) {
       EXPECT_EQ(sqli_curs_free(1, s), 0) << sqlca.sqlerrm;
       s = nullptr;
     }},
    {"PREPARE of the statement again",
     [](void *&s) {
       EXPECT_EQ(sqli_prep(1, "s", "select a, b from t where a = 3", nullptr, nullptr, 0, 0, 0), s)
           << sqlca.sqlerrm;
     }},
};

/* The server refuses the first FETCH of a cursor whose OPEN waits for it
** (OPTOFC): the statement on `text` (no such table) or the open, by the
** rules of its scenario. */
struct first_fetch_refusal {
  const char *what;
  const char *rules;
  const char *text;
  int32_t refusal;
};
inline const first_fetch_refusal first_fetch_refusals[] = {
    {"no such table", "[]", "select a, b from nosuch", -206},
    {"open refused", R"([{"code": 6, "error": -908}])", "select a, b from t", -908},
};

}  // namespace sqli_test

#endif
