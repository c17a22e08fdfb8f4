#!/usr/bin/env python3
"""Writes the seeds of fuzz_v7_cursors: corpus/fuzz_v7_cursors/<name>, one
file per seed.

A seed is the target's five bytes (mode, capabilities, receive cut, and
the routes of the script's eight calls, two bits each, the fourth byte's
low bits first) and the replies of the server to the script's requests,
in order, written from the wire layout with the replies of
make_statement_seeds.py. A seed for each route (the handle, the
registered block, a kept copy, a block of no record that has the
cursor's name) and for each kind of cursor and mode.

Run from anywhere: python3 tests/sqli/fuzz/make_v7_seeds.py
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from make_statement_seeds import (CHAR, INTEGER, describe, done, eot, error, i32,  # noqa: E402
                                  tuple_reply, write)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_v7_cursors")

# Byte 0 of the target.
SELECT, SCROLL, INSERT, HOLD = 0, 1, 2, 3
AUTOFREE, LAGGING, PREPARED, OPTOFC = 0x04, 0x08, 0x10, 0x20
# Routes.
HANDLE, REGISTERED, COPY, NAMESAKE = 0, 1, 2, 3
# Capabilities: the current protocol (OPTOFC needs it), AUTOFREE.
CURRENT, AUTOFREE_CAP = 0x1, 0x2

COLUMNS = [("id", INTEGER, 4), ("nm", CHAR, 6)]
ROWS = [i32(n) + b"row %-2d" % n for n in (1, 2, 3, 4)]


def routes(*each):
    """The two route bytes: the i-th call by each[i] (the last repeated)."""
    word = 0
    for step in range(8):
        word |= each[min(step, len(each) - 1)] << (2 * step)
    return bytes([word & 0xFF, word >> 8])


# The replies to the FETCHes of the script's steps 1, 2, 3 and 6: a row
# each without the end of the rows (so that the next FETCH asks again),
# then the end with no row (100), and after the second OPEN a row and the
# end.
FETCHES = {1: tuple_reply(ROWS[0], False) + eot(), 2: tuple_reply(ROWS[1], False) + eot(),
           3: done(2) + eot(), 6: tuple_reply(ROWS[2], False) + done(1) + eot()}


def select_replies(steps, prepared=False, optofc=False):
    """The replies to a SELECT cursor's script: OPEN (text and describe,
    then open; with a prepared statement only the open; under OPTOFC only
    the describe, the open going with the next FETCH), FETCH x3, CLOSE,
    OPEN, FETCH, FREE; a step taken by the block of no record gets what
    its own statement asks (no row, or its close and open)."""
    out = b""
    if prepared:
        out += describe(COLUMNS, False) + done(0) + eot()  # PREPARE
    own = {"fetch": done(0) + eot(), "close": eot(), "open": eot(), "free": eot()}
    script = ["open", "fetch", "fetch", "fetch", "close", "open", "fetch", "free"]
    for step, call in enumerate(script):
        if steps[min(step, len(steps) - 1)] == NAMESAKE:
            out += own[call]
            continue
        if call == "open":
            # A cursor on its text is released at CLOSE (the connection
            # parses statements again), and described again.
            if not prepared:
                out += describe(COLUMNS, False) + done(0) + eot()
            if not optofc:
                out += eot()
        elif call == "fetch":
            out += FETCHES[step]
        else:
            out += eot()
    return out


def insert_replies():
    """OPEN of the INSERT (its describe, then open), two PUTs kept in the
    buffer, FLUSH, CLOSE, OPEN, a PUT, and FREE, which flushes it first."""
    out = describe(COLUMNS, False, 6) + done(0) + eot() + eot()
    out += done(2) + eot()  # FLUSH
    out += eot() + eot()  # CLOSE, OPEN
    out += done(1) + eot() + eot()  # FREE: the pending row, then close and release
    return out


SEEDS = {}


def add(name, mode, caps, steps, replies, cut=0):
    SEEDS[name] = bytes([mode, caps, cut]) + routes(*steps) + replies


for route, label in ((HANDLE, "handle"), (REGISTERED, "registered_block"), (COPY, "kept_copy")):
    add("select_through_" + label, SELECT, 0, [route], select_replies([route]))
add("select_alternating_block_and_copy", SELECT, 0, [REGISTERED, COPY],
    select_replies([REGISTERED, COPY]))
add("select_handle_then_blocks", SELECT, 0, [HANDLE, REGISTERED, COPY, HANDLE, COPY],
    select_replies([HANDLE, REGISTERED, COPY, HANDLE, COPY]))
add("select_lagging_copy", SELECT | LAGGING, 0, [REGISTERED, COPY, REGISTERED, COPY],
    select_replies([REGISTERED, COPY]))
namesake_steps = [REGISTERED, NAMESAKE, COPY, NAMESAKE, NAMESAKE, REGISTERED, COPY, NAMESAKE]
add("select_with_a_block_of_no_record", SELECT, 0, namesake_steps, select_replies(namesake_steps))
add("select_on_a_prepared_statement", SELECT | PREPARED, 0, [COPY, REGISTERED],
    select_replies([COPY, REGISTERED], prepared=True))
add("scroll_through_kept_copy", SCROLL, 0, [COPY], select_replies([COPY]), cut=7)
add("hold_with_autofree", HOLD | AUTOFREE, AUTOFREE_CAP, [COPY, REGISTERED],
    select_replies([COPY, REGISTERED]))
add("select_optofc", SELECT | OPTOFC, CURRENT, [REGISTERED, COPY],
    select_replies([REGISTERED, COPY], optofc=True))
add("insert_through_blocks", INSERT, 0, [REGISTERED, COPY, HANDLE, COPY], insert_replies())
add("select_error_at_fetch", SELECT, 0, [COPY],
    describe(COLUMNS, False) + done(0) + eot() + eot() + tuple_reply(ROWS[0], False) +
    error(-244) + eot() + eot())


if __name__ == "__main__":
    write(OUT, SEEDS)
