#!/usr/bin/env python3
"""Writes the seeds of fuzz_v7_cursors: corpus/fuzz_v7_cursors/<name>, one
file per seed.

A seed of the fixed script is the target's five bytes (mode, capabilities,
receive cut, and the routes of the script's eight calls, two bits each,
the fourth byte's low bits first) and the replies of the server to the
script's requests, in order, written from the wire layout with the replies
of make_statement_seeds.py: one for each route (the handle, the registered
block, a kept copy, a block of no record) and for each kind of cursor and
mode. A seed of steps (mode bit 0x80) is the mode, capabilities, cut, the
drop point (two bytes), the number of step bytes, the steps (a further
step, op 15, takes the byte after it as its argument) and the replies:
one for each state a version-7 program reaches between two calls (COMMIT
and ROLLBACK between two OPENs, a server lost under an open cursor, a copy
taken after OPEN, a statement prepared again, converted lists, DISCONNECT
and CONNECT again, a second connection with SET CONNECTION and CLOSE
DATABASE, deferred PREPARE with and without OPTOFC, the program's edits
of its registered block's flags, a list two cursors share, a cursor on a
collection, values of every type, NULL ones pointing nowhere, and the
allocator handing freed blocks out again, short hosts, a second cursor FOR
one statement, deferred PREPARE without OPTOFC on the cursor's own text, a
first FETCH and an OPEN refused after their statement's describe, copies
freed by the program and descriptors it builds, indicators of every sign).
A seed of model mode (drop point 0xFFFF) is the steps and the refusals
after them, no replies: the target's model server answers, and a run with
OPTOFC and deferred PREPARE off is the oracle (among them deferred PREPARE
turned between the calls a carried request belongs to and the FETCH that
sends it).

Run from anywhere: python3 tests/sqli/fuzz/make_v7_seeds.py
"""
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
from make_statement_seeds import (CHAR, INTEGER, describe, done, eot, error, i16,  # noqa: E402
                                  i32, tuple_reply, write)

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_v7_cursors")

# Byte 0 of the target.
SELECT, SCROLL, INSERT, HOLD = 0, 1, 2, 3
AUTOFREE, LAGGING, PREPARED, OPTOFC, COLLECTION, STEPS = 0x04, 0x08, 0x10, 0x20, 0x40, 0x80
# Operations of a script of steps.
(OPEN, FETCH, PUT, FLUSH, CLOSE, FREE, TAKE_COPY, BEGIN, COMMIT, ROLLBACK, PREPARE, DECLARE,
 DISCONNECT, CONNECT, LET_GO, FURTHER) = range(16)
# The further steps (op 15), by route | variant << 2.
(SECOND_CONNECTION, SET_FIRST, CLOSE_DATABASE, EDIT_FLAGS, DEFERRED_PREPARE, SHARED_LIST, VALUES,
 REUSE, OWN_DESCRIPTORS) = range(1, 10)
# The second cursor's calls (SHARED_LIST's argument), and the program's own
# descriptors (OWN_DESCRIPTORS's): a copy kept, the oldest freed by the
# program (with its entries let go first), a descriptor built, the oldest
# copy taken back.
FZJ_SHARED, FZJ_OPEN, FZJ_FETCH, FZJ_CLOSE, FZJ_FREE, FZJ_FOR_STATEMENT = range(6)
COPY_KEPT, COPY_FREED, DESCRIPTOR_BUILT, COPY_TAKEN_BACK, ENTRIES_TOO = 0, 1, 2, 3, 4
# The drop point of model mode: the server is the target's model.
MODEL = 0xFFFF
# Routes.
HANDLE, REGISTERED, COPY, OWN = 0, 1, 2, 3
# Capabilities: the current protocol (OPTOFC needs it), AUTOFREE, the
# describe by statement id (deferred PREPARE).
CURRENT, AUTOFREE_CAP, DESCRIBE_ID = 0x1, 0x2, 0x20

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
        if steps[min(step, len(steps) - 1)] == OWN:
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
own_block_steps = [REGISTERED, OWN, COPY, OWN, OWN, REGISTERED, COPY, OWN]
add("select_with_a_block_of_no_record", SELECT, 0, own_block_steps, select_replies(own_block_steps))
add("select_on_a_prepared_statement", SELECT | PREPARED, 0, [COPY, REGISTERED],
    select_replies([COPY, REGISTERED], prepared=True))
add("scroll_through_kept_copy", SCROLL, 0, [COPY], select_replies([COPY]), cut=7)
add("hold_with_autofree", HOLD | AUTOFREE, AUTOFREE_CAP, [COPY, REGISTERED],
    select_replies([COPY, REGISTERED]))
add("select_optofc", SELECT | OPTOFC, CURRENT, [REGISTERED, COPY],
    select_replies([REGISTERED, COPY], optofc=True))
add("insert_through_blocks", INSERT, 0, [REGISTERED, COPY, HANDLE, COPY], insert_replies())
# The server's describe makes the SELECT cursor an insert-type record: its
# buffered-row count is then room left in an insert buffer.
add("select_described_as_an_insert", SELECT, 0, [HANDLE],
    describe(COLUMNS, False, 6) + done(0) + eot() + eot() + eot() * 8)
add("select_error_at_fetch", SELECT, 0, [COPY],
    describe(COLUMNS, False) + done(0) + eot() + eot() + tuple_reply(ROWS[0], False) +
    error(-244) + eot() + eot())


def step(op, route=HANDLE, variant=0):
    return op | route << 4 | variant << 6


def steps_seed(name, mode, steps, replies, caps=0, drop=0, cut=0):
    """A seed of steps: the header, the steps and the replies."""
    SEEDS[name] = (bytes([mode | STEPS, caps, cut, drop >> 8, drop & 0xFF, len(steps)]) +
                   bytes(steps) + replies)


# The replies to a SELECT cursor's calls: OPEN (its text and describe, then
# the open), a FETCH of one row, the end of the rows, CLOSE, a transaction's
# end closing the open cursor (its close, then the statement's own end).
OPEN_REPLY = describe(COLUMNS, False) + done(0) + eot() + eot()
ROW = {n: tuple_reply(ROWS[n - 1], False) + eot() for n in (1, 2, 3)}
LAST = done(0) + eot()
END_CLOSING = eot() + eot()

for route, label in ((REGISTERED, "registered_block"), (COPY, "copy_taken_before_open")):
    for op, what in ((COMMIT, "commit"), (ROLLBACK, "rollback")):
        steps_seed("steps_%s_between_two_opens_through_%s" % (what, label), SELECT,
                   [step(OPEN, route), step(FETCH, route), step(op), step(OPEN, route),
                    step(FETCH, route), step(CLOSE, route), step(FREE, route)],
                   OPEN_REPLY + ROW[1] + END_CLOSING + OPEN_REPLY + ROW[1] + eot() + eot())
for route, label in ((REGISTERED, "registered_block"), (COPY, "copy")):
    lost = OPEN_REPLY + ROW[1]
    for between, extra in (("", []), ("_rollback_between", [step(ROLLBACK)])):
        steps_seed("steps_server_lost_under_an_open_cursor_through_%s%s" % (label, between), SELECT,
                   [step(OPEN, route), step(FETCH, route), step(TAKE_COPY), step(CLOSE, route)] + extra +
                   [step(FREE, route), step(LET_GO), step(CONNECT), step(DECLARE, REGISTERED, 1),
                    step(OPEN, REGISTERED), step(FETCH, REGISTERED, 2)],
                   lost + i16(56) + OPEN_REPLY + ROW[2], drop=0)
steps_seed("steps_copy_taken_after_open_then_another_route", SELECT,
           [step(OPEN, REGISTERED), step(FETCH, REGISTERED), step(TAKE_COPY), step(CLOSE, REGISTERED),
            step(OPEN, REGISTERED), step(FETCH, COPY), step(CLOSE, COPY), step(FREE, COPY)],
           OPEN_REPLY + ROW[1] + eot() + OPEN_REPLY + ROW[1] + eot() + eot())
for route, label in ((HANDLE, "handle"), (REGISTERED, "registered_block"), (COPY, "copy")):
    steps_seed("steps_statement_prepared_again_through_%s" % label, SELECT | PREPARED,
               [step(OPEN, route), step(FETCH, route), step(CLOSE, route), step(PREPARE, HANDLE, 1),
                step(OPEN, route), step(FETCH, route), step(FREE, route)],
               describe(COLUMNS, False) + done(0) + eot() + eot() + ROW[1] + eot() +
               describe(COLUMNS, False) + done(0) + eot() + eot() + ROW[1] + eot() + eot())
steps_seed("steps_converted_lists_and_a_lost_connection", SELECT,
           [step(DECLARE, HANDLE, 1), step(OPEN, REGISTERED, 1), step(FETCH, REGISTERED, 2),
            step(FETCH, COPY, 1), step(DECLARE, HANDLE, 3), step(OPEN, COPY), step(FETCH, COPY, 2),
            step(FETCH, REGISTERED), step(ROLLBACK), step(LET_GO), step(FREE, COPY)],
           OPEN_REPLY + ROW[1] + ROW[2] + eot() + OPEN_REPLY + ROW[1] + i16(56))
steps_seed("steps_hold_cursor_across_commit_begin_and_rollback", HOLD,
           [step(BEGIN), step(OPEN, COPY), step(FETCH, REGISTERED), step(COMMIT),
            step(FETCH, COPY), step(BEGIN), step(ROLLBACK), step(FETCH, REGISTERED),
            step(CLOSE, COPY), step(FREE, REGISTERED)],
           eot() + OPEN_REPLY + ROW[1] + eot() + ROW[2] + eot() + eot() + ROW[3] + eot() + eot())
steps_seed("steps_disconnect_then_connect_again", SELECT | OPTOFC,
           [step(OPEN, REGISTERED), step(FETCH, COPY), step(DISCONNECT), step(FETCH, REGISTERED),
            step(CLOSE, COPY), step(FREE, REGISTERED), step(CONNECT), step(DECLARE, HANDLE, 2),
            step(TAKE_COPY, HANDLE, 1), step(OPEN, COPY), step(FETCH, REGISTERED), step(FREE, COPY)],
           describe(COLUMNS, False) + done(0) + eot() + ROW[1] + eot() + eot() + OPEN_REPLY +
           ROW[1] + eot(), caps=CURRENT)
steps_seed("steps_insert_cursor_through_blocks_with_a_drop", INSERT,
           [step(OPEN, REGISTERED), step(PUT, COPY), step(FLUSH, REGISTERED), step(TAKE_COPY),
            step(PUT, REGISTERED), step(CLOSE, COPY), step(OPEN, OWN), step(FREE, REGISTERED)],
           describe(COLUMNS, False, 6) + done(0) + eot() + eot() + done(1) + eot() + done(1) +
           eot() + eot(), drop=60)



def further(which, arg=0):
    """A further step: op 15 with its number in the route and variant bits,
    then its argument."""
    return [FURTHER | (which & 3) << 4 | (which >> 2) << 6, arg]


def edit(first=0, second=0, call=1):
    """The argument of an edit of the registered block's flag words: the
    bits picked in each word, and the call made through it after (1 FETCH,
    2 CLOSE, 3 FREE, 0 OPEN)."""
    return further(EDIT_FLAGS, first | second << 3 | call << 5)


steps_seed("steps_second_connection_set_connection_and_close_database", SELECT,
           [step(OPEN, REGISTERED), step(FETCH, COPY)] + further(SECOND_CONNECTION) +
           [step(FETCH, REGISTERED), step(FETCH, HANDLE)] + further(CLOSE_DATABASE) +
           further(SET_FIRST) + [step(FETCH, COPY), step(CLOSE, REGISTERED)] +
           further(SECOND_CONNECTION) + further(SET_FIRST) + further(CLOSE_DATABASE) +
           [step(FETCH, COPY), step(OPEN, REGISTERED), step(FREE, REGISTERED)],
           OPEN_REPLY + ROW[1] + eot() + ROW[2] + eot() + eot())
DEFERRED_FETCH = describe(COLUMNS, False) + done(0) + tuple_reply(ROWS[0], False) + eot()
steps_seed("steps_deferred_prepare_under_optofc_through_blocks", SELECT | PREPARED | OPTOFC,
           further(DEFERRED_PREPARE, 1) +
           [step(PREPARE), step(DECLARE), step(TAKE_COPY, HANDLE, 1), step(OPEN, REGISTERED),
            step(FETCH, COPY), step(FETCH, REGISTERED), step(FETCH, HANDLE), step(CLOSE, COPY),
            step(OPEN, COPY), step(FETCH, REGISTERED), step(FREE, REGISTERED)],
           describe(COLUMNS, False) + done(0) + eot() + eot() + DEFERRED_FETCH + ROW[2] + LAST +
           eot() + ROW[1] + eot() + eot(), caps=CURRENT | DESCRIBE_ID)
steps_seed("steps_deferred_prepare_without_optofc_through_blocks", SELECT | PREPARED,
           further(DEFERRED_PREPARE, 1) +
           [step(PREPARE), step(DECLARE), step(TAKE_COPY, HANDLE, 1), step(OPEN, REGISTERED),
            step(FETCH, COPY), step(FETCH, REGISTERED), step(FETCH, HANDLE), step(CLOSE, COPY),
            step(FREE, REGISTERED)],
           describe(COLUMNS, False) + done(0) + eot() + eot() + describe(COLUMNS, False) +
           done(0) + eot() + ROW[1] + ROW[2] + LAST + eot() + eot(), caps=DESCRIBE_ID)
steps_seed("steps_program_edits_of_the_registered_blocks_flags", SELECT,
           [step(OPEN, REGISTERED)] + edit(first=1) + edit(first=1, call=1) + edit(first=3) +
           edit(second=1, call=2) + edit(second=2, call=0) + edit(first=4, call=1) +
           [step(FETCH, COPY), step(FETCH, HANDLE)] + edit(second=3, call=3),
           OPEN_REPLY + ROW[1] + ROW[2] + eot() + OPEN_REPLY + ROW[1] + ROW[2] + LAST + eot(),
           caps=AUTOFREE_CAP)
steps_seed("steps_a_list_shared_by_two_cursors_freed_in_either_order", SELECT,
           further(SHARED_LIST, 0) + further(SHARED_LIST, 1) + further(SHARED_LIST, 2) +
           [step(OPEN, REGISTERED), step(FETCH, COPY), step(FREE, HANDLE)] +
           further(SHARED_LIST, 2) + further(SHARED_LIST, 4) + further(SHARED_LIST, 0) +
           [step(TAKE_COPY, HANDLE, 1)] + further(SHARED_LIST, 4) +
           [step(OPEN, COPY), step(FETCH, REGISTERED), step(LET_GO), step(FREE, COPY)],
           OPEN_REPLY + ROW[1] + OPEN_REPLY + ROW[1] + eot() + ROW[2] + eot() + eot() +
           OPEN_REPLY + ROW[3] + eot())
for mode, label in ((SELECT, "select"), (SELECT | PREPARED, "select_prepared"),
                    (INSERT, "insert"), (SCROLL, "scroll")):
    steps_seed("steps_collection_%s_cursor_through_blocks" % label, COLLECTION | mode,
               [step(OPEN, REGISTERED), step(FETCH, COPY), step(PUT, REGISTERED),
                step(FETCH, HANDLE, 2), step(FETCH, COPY, 1), step(CLOSE, REGISTERED),
                step(OPEN, COPY), step(FLUSH, COPY), step(FETCH, OWN), step(DECLARE, HANDLE, 1),
                step(TAKE_COPY, HANDLE, 1), step(OPEN, COPY), step(FETCH, REGISTERED),
                step(FREE, COPY), step(LET_GO)], LAST)
VALUES_REPLY = describe([], False, 6) + done(0) + eot() + done(1) + eot()
steps_seed("steps_values_of_every_type_null_pointing_nowhere", SELECT,
           further(VALUES, 0) + further(VALUES, 0xFF) + further(VALUES, 0x5A) +
           [step(OPEN, REGISTERED, 1), step(FETCH, COPY)],
           VALUES_REPLY + done(1) + eot() + done(1) + eot() + OPEN_REPLY + ROW[1])
steps_seed("steps_converted_lists_with_freed_blocks_handed_out_again", SELECT,
           further(REUSE) +
           [step(DECLARE, HANDLE, 1), step(TAKE_COPY, HANDLE, 1), step(OPEN, REGISTERED, 1),
            step(FETCH, COPY, 2), step(DECLARE, HANDLE, 3), step(TAKE_COPY, HANDLE, 1),
            step(OPEN, REGISTERED), step(FETCH, COPY, 1), step(LET_GO), step(DECLARE, HANDLE, 2),
            step(OPEN, COPY), step(FETCH, REGISTERED, 2)] + further(SHARED_LIST, 0) +
           [step(TAKE_COPY, HANDLE, 1), step(OPEN, REGISTERED), step(FETCH, COPY, 2),
            step(FREE, COPY)] + further(SHARED_LIST, 4) +
           [step(DECLARE, HANDLE, 3), step(LET_GO), step(FREE, REGISTERED), step(LET_GO)],
           OPEN_REPLY + ROW[1] + eot() + OPEN_REPLY + ROW[2] + eot() + OPEN_REPLY + ROW[3] +
           eot() + OPEN_REPLY + ROW[1] + eot())


# Short hosts: the rows' texts are cut, their lengths the indicators.
steps_seed("steps_fetch_into_short_hosts_through_every_route", SELECT,
           [step(OPEN, REGISTERED), step(FETCH, COPY, 3), step(FETCH, REGISTERED, 3),
            step(FETCH, HANDLE, 3), step(CLOSE, COPY), step(FREE, HANDLE)],
           OPEN_REPLY + ROW[1] + ROW[2] + ROW[3] + eot() + eot())
# Deferred PREPARE without OPTOFC: OPEN of a cursor on its own text sends
# the text, its describe, the name and the open in one request.
steps_seed("steps_deferred_prepare_without_optofc_on_its_own_text", SELECT,
           further(DEFERRED_PREPARE, 1) +
           [step(OPEN, REGISTERED), step(FETCH, COPY), step(FETCH, HANDLE), step(CLOSE, COPY),
            step(OPEN, HANDLE), step(FETCH, REGISTERED), step(FREE, COPY)],
           describe(COLUMNS, False) + done(0) + eot() + ROW[1] + ROW[2] + eot() +
           describe(COLUMNS, False) + done(0) + eot() + ROW[1] + eot() + eot(),
           caps=DESCRIBE_ID)
# A second cursor FOR the statement fzk is declared FOR.
steps_seed("steps_a_second_cursor_for_one_statement", SELECT | PREPARED,
           further(SHARED_LIST, FZJ_FOR_STATEMENT) + further(SHARED_LIST, FZJ_OPEN) +
           further(SHARED_LIST, FZJ_FETCH) + [step(OPEN, REGISTERED), step(FETCH, COPY)] +
           further(SHARED_LIST, FZJ_FETCH) + further(SHARED_LIST, FZJ_CLOSE) +
           [step(PREPARE, HANDLE, 1), step(FETCH, REGISTERED)] + further(SHARED_LIST, FZJ_FREE) +
           [step(FREE, COPY)],
           describe(COLUMNS, False) + done(0) + eot() + OPEN_REPLY + ROW[1] + eot() + ROW[1] +
           ROW[2] + eot() + describe(COLUMNS, False) + done(0) + eot() + ROW[2] + eot())
# The server prepares the statement the first FETCH carries (deferred
# PREPARE under OPTOFC), then refuses the open: the describe, then the
# error. The next FETCH sends nothing; OPEN again gives the rows.
REFUSED_AFTER_DESCRIBE = describe(COLUMNS, False) + done(0) + error(-908) + eot()
steps_seed("steps_first_fetch_refused_after_its_describe", SELECT | PREPARED | OPTOFC,
           further(DEFERRED_PREPARE, 1) +
           [step(PREPARE), step(DECLARE), step(TAKE_COPY, HANDLE, 1), step(OPEN, REGISTERED),
            step(FETCH, COPY), step(FETCH, REGISTERED), step(OPEN, COPY), step(FETCH, HANDLE),
            step(FETCH, REGISTERED), step(CLOSE, COPY), step(FREE, REGISTERED)],
           REFUSED_AFTER_DESCRIBE + ROW[1] + ROW[2] + eot() + eot(), caps=CURRENT | DESCRIBE_ID)
steps_seed("steps_open_refused_after_its_describe_without_optofc", SELECT,
           further(DEFERRED_PREPARE, 1) +
           [step(OPEN, COPY), step(FETCH, REGISTERED), step(OPEN, HANDLE), step(FETCH, COPY),
            step(FREE, REGISTERED)],
           REFUSED_AFTER_DESCRIBE + eot() + ROW[1] + eot(), caps=DESCRIBE_ID)
# Copies the program frees itself and descriptors it builds, at the freed
# copies' addresses once freed blocks are handed out again.
steps_seed("steps_copies_freed_by_the_program_and_descriptors_it_builds", SELECT,
           further(OWN_DESCRIPTORS, COPY_KEPT) + further(OWN_DESCRIPTORS, DESCRIPTOR_BUILT) +
           further(REUSE) + further(OWN_DESCRIPTORS, COPY_KEPT) +
           further(OWN_DESCRIPTORS, COPY_FREED) + further(OWN_DESCRIPTORS, DESCRIPTOR_BUILT) +
           further(OWN_DESCRIPTORS, COPY_KEPT) +
           further(OWN_DESCRIPTORS, COPY_FREED | ENTRIES_TOO) +
           further(OWN_DESCRIPTORS, DESCRIPTOR_BUILT) + [step(DECLARE, HANDLE, 3)] +
           further(OWN_DESCRIPTORS, COPY_KEPT) + [step(OPEN, REGISTERED), step(FETCH, COPY, 1)] +
           further(OWN_DESCRIPTORS, COPY_TAKEN_BACK) + [step(FREE, COPY), step(LET_GO)] +
           further(OWN_DESCRIPTORS, DESCRIPTOR_BUILT),
           OPEN_REPLY + ROW[1] + eot())
steps_seed("steps_indicators_of_every_sign_in_values_and_rows", SELECT,
           further(VALUES, 0x0F) + further(VALUES, 0xF0) + further(VALUES, 0x81) +
           [step(OPEN, REGISTERED, 1), step(FETCH, COPY, 3), step(FETCH, HANDLE, 1)],
           VALUES_REPLY + done(1) + eot() + done(1) + eot() + OPEN_REPLY + ROW[1] + ROW[2])


def model_seed(name, mode, steps, refusals=()):
    """A seed of model mode: the steps, then the refusals (a step's index,
    0x80 added for its fetch)."""
    SEEDS[name] = (bytes([mode | STEPS, 0, 0, MODEL >> 8, MODEL & 0xFF, len(steps)]) +
                   bytes(steps) + bytes(refusals))


# Model mode: an OPEN's open or a FETCH's fetch refused, with OPTOFC and
# deferred PREPARE on and off, on a statement and on the cursor's text;
# the oracle makes the same steps with both off.
CYCLE = [step(OPEN, REGISTERED), step(FETCH, COPY), step(FETCH, HANDLE), step(OPEN, COPY),
         step(FETCH, REGISTERED), step(FETCH, COPY), step(FETCH, HANDLE), step(CLOSE, REGISTERED),
         step(FETCH, COPY), step(FREE, HANDLE)]
for mode, label in ((SELECT | PREPARED | OPTOFC, "statement_optofc"),
                    (SELECT | OPTOFC, "text_optofc"), (SELECT | PREPARED, "statement"),
                    (SELECT, "text"), (HOLD | PREPARED | OPTOFC, "hold_statement_optofc"),
                    (SCROLL | OPTOFC, "scroll_text_optofc")):
    for defprep in (0, 1):
        head = further(DEFERRED_PREPARE, 1) if defprep else further(0)
        # Steps: 0 the switch, 1 the copy, 2 OPEN, 3-4 FETCH, 5 OPEN, 6-8 FETCH.
        for refusal, what in ((2, "open"), (0x80 | 3, "first_fetch"), (0x80 | 4, "fetch"),
                              (5, "second_open")):
            model_seed("model_%s%s_%s_refused" % (label, "_deferred_prepare" if defprep else "",
                                                  what),
                       mode, head + [step(TAKE_COPY, HANDLE, 1)] + CYCLE, [refusal])
model_seed("model_a_second_cursor_for_one_statement_deferred_prepare_optofc",
           SELECT | PREPARED | OPTOFC,
           further(DEFERRED_PREPARE, 1) + further(SHARED_LIST, FZJ_FOR_STATEMENT) +
           further(SHARED_LIST, FZJ_OPEN) + [step(OPEN, REGISTERED)] +
           further(SHARED_LIST, FZJ_FETCH) + [step(FETCH, COPY), step(PREPARE, HANDLE, 1)] +
           further(SHARED_LIST, FZJ_FETCH) + [step(FETCH, REGISTERED), step(COMMIT)] +
           further(SHARED_LIST, FZJ_OPEN) + further(SHARED_LIST, FZJ_FETCH), [3, 0x80 | 7])
model_seed("model_statement_changed_before_the_first_fetch", SELECT | PREPARED | OPTOFC,
           further(DEFERRED_PREPARE, 1) +
           [step(OPEN, REGISTERED), step(PREPARE, HANDLE, 1), step(FETCH, COPY),
            step(FETCH, HANDLE), step(OPEN, COPY), step(FREE, HANDLE)] +
           [step(DECLARE), step(OPEN, REGISTERED), step(FETCH, COPY), step(ROLLBACK),
            step(FETCH, REGISTERED)], [1])

# Model mode, the copy the one taken at the start: once the cursor is
# freed and declared again, an OPEN through the copy reaches no record and
# opens nothing, while an OPEN through the registered block waits for its
# first FETCH. Steps: 2 and 6 OPENs that wait, 3 and 7 OPENs through the
# gone copy, 4 and 8 the FETCHes that carry 2's and 6's opens. Refused:
# the opens of 3 and 7, which no request carries (nothing is refused); 2's
# (its refusal moves to 4 across 3); 6's (the server's statement is still
# open from 2's: a cursor the refusal left open would have its FETCH at 9
# answered, not -400).
ACROSS_A_GONE_COPY = [step(FREE), step(DECLARE), step(OPEN, REGISTERED), step(OPEN, COPY),
                      step(FETCH), step(FETCH), step(OPEN, REGISTERED), step(OPEN, COPY),
                      step(FETCH), step(FETCH), step(CLOSE), step(FREE)]
for mode, label in ((SELECT | OPTOFC, "text"), (SELECT | PREPARED | OPTOFC, "statement")):
    for defprep in (0, 1):
        head = further(DEFERRED_PREPARE, 1) if defprep else []
        at = defprep  # the switch is one step of two bytes
        for refusals, what in (((3, 7), "gone_copys_opens"), ((2,), "waiting_open"),
                               ((6,), "second_waiting_open")):
            model_seed("model_%s%s_open_through_a_gone_copy_%s_refused" %
                       (label, "_deferred_prepare" if defprep else "", what), mode,
                       head + ACROSS_A_GONE_COPY, [at + r for r in refusals])

# Model mode, deferred PREPARE turned between the calls a carried request
# belongs to and the FETCH that sends it: after fzs's PREPARE, after the
# DECLARE, after the OPEN whose open waits for the first FETCH; on a
# statement and on the cursor's text, either way. Steps: 0 the switch, 1
# PREPARE, then DECLARE, OPEN and the FETCHes (5 to 7) with the turn
# between. Refused: nothing; the second FETCH's fetch (a first FETCH that
# asked for too few rows asks again there, and the oracle, its rows
# buffered, does not); after the OPEN, the first FETCH's request.
AFTER_THE_TURN = [step(FETCH, COPY), step(FETCH, HANDLE), step(FETCH, REGISTERED),
                  step(CLOSE), step(OPEN, COPY), step(FETCH), step(FREE)]
for mode, label in ((SELECT | PREPARED | OPTOFC, "statement"), (SELECT | OPTOFC, "text")):
    for on in (0, 1):
        for at, where in enumerate(("prepare", "declare", "open")):
            calls = [step(PREPARE), step(DECLARE), step(OPEN, REGISTERED)]
            turned = calls[:at + 1] + further(DEFERRED_PREPARE, 1 - on) + calls[at + 1:]
            steps = further(DEFERRED_PREPARE, on) + turned + AFTER_THE_TURN
            name = "model_%s_optofc_deferred_prepare_turned_%s_after_%s" % (
                label, "off" if on else "on", where)
            model_seed(name, mode, steps)
            model_seed(name + "_second_fetch_refused", mode, steps, [0x80 | 6])
            if where == "open":
                model_seed(name + "_first_fetch_refused", mode, steps, [0x80 | 5])

if __name__ == "__main__":
    write(OUT, SEEDS)
