/*
** table_t.h: the scenario of the tests that run statements on a listed
** connection to the SQLI server double: a table t (a INTEGER, b
** VARCHAR(10)) with the three rows 1 "one", 2 "two", 3 "three", and the
** rules given (a JSON list).
*/
#ifndef DVZ_TESTS_SQLI_TABLE_T_H
#define DVZ_TESTS_SQLI_TABLE_T_H

#include <string>

namespace sqli_test {

inline std::string table_t(const std::string &rules = "[]") {
  return R"({"capabilities": 65213, "tables": {"t": {"columns": [
              {"name": "a", "type": 2, "length": 4}, {"name": "b", "type": 13, "length": 10}],
            "rows": [[1, "one"], [2, "two"], [3, "three"]]}}, "rules": )" +
         rules + "}";
}

}  // namespace sqli_test

#endif
