/*
** journal_hex.h: the requests a runtime test's SQLI server double
** journaled, as hex to compare with the bytes the wire tables give: the
** messages from the connection's first statement text or id on, a 16-bit
** word and a cursor-name message; and the statement ids the requests
** released.
*/
#ifndef DVZ_TESTS_SQLI_JOURNAL_HEX_H
#define DVZ_TESTS_SQLI_JOURNAL_HEX_H

#include <cstdio>
#include <string>
#include <vector>

#include "double_server.h"

namespace sqli_test {

inline std::string hex_of(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}
inline std::string hex16(int v) {
  char four[5];
  std::snprintf(four, sizeof four, "%04x", v & 0xFFFF);
  return four;
}

/* The hex of the SQLI messages the double received after the connection's
** own session requests (from the first statement text or id on), each
** request ending in its 000c. */
inline std::string cursor_requests(const DoubleServer &d) {
  std::string out;
  bool started = false;
  for (const auto &e : d.entries("sqli")) {
    const std::string raw = e.get("raw");
    if (raw.rfind("0001", 0) == 0 || raw.rfind("0004", 0) == 0) started = true;
    if (started) out += raw;
  }
  return out;
}

/* The cursor-name message 3 of name (padded when odd). */
inline std::string name_hex(const std::string &name) {
  return "0003" + hex16(static_cast<int>(name.size())) + hex_of(name) +
         (name.size() % 2 != 0 ? "00" : "");
}

/* The statement ids the requests released: each release 11 with the id
** its request named before it, in order. */
inline std::vector<int> released_ids(const DoubleServer &d) {
  std::vector<int> out;
  std::string id;
  for (const auto &e : d.entries("sqli")) {
    const std::string code = e.get("code");
    if (code == "4") id = e.get("id");
    if (code == "11" && !id.empty()) out.push_back(std::stoi(id));
    if (code == "12") id.clear();
  }
  return out;
}

}  // namespace sqli_test

#endif
