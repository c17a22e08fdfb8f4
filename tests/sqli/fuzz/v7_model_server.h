/*
** v7_model_server.h: a model of the database server for fuzz_v7_cursors'
** oracle run, written from the wire tables (its own reader and the tests'
** codec, nothing of the runtime's): it reads each request the runtime
** sends and answers it as a server of the forms a connection of
** capabilities 0x61 reads (no extended describe). Two tables, "t" of
** three rows and "u" of two, each (a INTEGER, b VARCHAR(10)), row i
** holding i and "<table> row i"; a statement text (message 1 or 2) naming
** either is described with a new statement id, and one that carries its
** cursor's open or fetch (a deferred PREPARE, a cursor's text under
** deferred PREPARE) is described and then opened and fetched. "4 id" opens
** (6), fetches (9; scroll 23 from the position named), closes (10) and
** releases (11); COMMIT, ROLLBACK and BEGIN WORK get the end. Every batch
** holds the rows the request's size leaves room for, with the done when
** the last row went.
**
** Refusals are the program's steps': the harness says which step is
** running and which OPEN step's open a cursor call may carry, and the
** model refuses the open of the OPEN steps it is given (-908, after the
** describe of a statement text the same request carries), and the fetch
** request of the FETCH steps it is given (-244) unless that request also
** carries an open (then the refusal would be the open's: a client cannot
** tell the two apart). It keeps what it refused, by step, for a second
** model to refuse the same in a run of the same steps that sends its
** requests otherwise (OPTOFC and deferred PREPARE off).
**
** A request it does not know (a message code outside those, a statement
** of another table, bind values of other types) is a fault of the
** harness's step language, reported by throwing std::runtime_error.
*/
#ifndef DVZ_TESTS_SQLI_FUZZ_V7_MODEL_SERVER_H
#define DVZ_TESTS_SQLI_FUZZ_V7_MODEL_SERVER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wire_codec.h"

namespace fuzz_v7 {

/* The steps whose opens and fetches a model refuses, or refused. */
struct Refusals {
  std::set<int> opens;
  std::set<int> fetches;
};

class ModelServer {
 public:
  explicit ModelServer(Refusals refuse) : refuse_(std::move(refuse)) {}

  /* The replies to the requests in bytes (everything sent since the last
  ** answer), joined. */
  sqli_test::Bytes answer(const sqli_test::Bytes &bytes);
  /* The step now running, and the OPEN step whose open a cursor call of
  ** it may send (-1 for none). */
  void at_step(int step, int open_step) {
    step_ = step;
    open_step_ = open_step;
  }
  /* What the model refused so far. */
  const Refusals &refused() const { return refused_; }
  /* The fetches sent so far of a statement not open (never opened,
  ** closed, refused its open, or released): a client that knows its
  ** cursor is not open sends none. */
  size_t stray_fetches() const { return stray_fetches_; }

  /* The reply codes it writes, and the errors it refuses with. */
  static constexpr int open_refusal = -908;
  static constexpr int fetch_refusal = -244;

 private:
  struct Message {
    int code = 0;
    std::string text; /* 1, 2 */
    int id = 0; /* 4 */
    int size = 0; /* 9, 23 */
    int direction = 0, position = 0; /* 23 */
  };
  struct Statement {
    std::string table;
    bool open = false;
    int sent = 0; /* rows sent since the open */
    int first = 0, last = 0; /* of the last batch */
  };
  std::vector<Message> parse_request(const sqli_test::Bytes &b, size_t *at) const;
  void reply_to(const std::vector<Message> &request, sqli_test::Wire *out);
  void describe(const std::string &table, int id, sqli_test::Wire *out) const;
  void rows(Statement *s, const Message &fetch, sqli_test::Wire *out) const;
  static void error(int code, sqli_test::Wire *out);

  Refusals refuse_;
  Refusals refused_;
  size_t stray_fetches_ = 0;
  int step_ = -1;
  int open_step_ = -1;
  std::map<int, Statement> ids_;
  int next_id_ = 1;
};

}  // namespace fuzz_v7

#endif
