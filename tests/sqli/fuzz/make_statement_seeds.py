#!/usr/bin/env python3
"""Writes the seeds of fuzz_statements that carry collection columns and
typed hosts: corpus/fuzz_statements/<name>, one file per seed.

A seed is the target's four bytes (script, capabilities, receive cut,
options) and the replies of the server to the script's requests, in order.
The stored collections are written here from the wire layout, never with
the library's writer, so that the seeds check its reader:

  stored form   u32 total (bytes after it), u32 type id, i16 header word,
                name, i16 field count, the field records, u32 handle,
                u32 data length, u32 flags, the element data
  field record  i16 seqno, level, parent, name length, name, i16 field
                number, type, length, u32 type id, i16 flags, i16 type
                name length, type name, i16 owner length, owner name,
                i16 alignment, u32 source type
  element data  fixed-size elements one after another; otherwise the
                elements, the word -1 and their offsets, the first
                element's last

Names are 18 bytes (no long identifiers). In a row the type id word also
gives the column's length (the field is that word + 4 bytes), so the seeds
write the total there.

Run from anywhere: python3 tests/sqli/fuzz/make_statement_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_statements")

NAME = 18
SET, MULTISET, LIST, ROW = 19, 20, 21, 22
CHAR, SMALLINT, INTEGER, FLOAT, SMALLFLOAT, DECIMAL = 0, 1, 2, 3, 4, 5
DATE, VARCHAR = 7, 13
NOT_NULL = 0x100
EXTENDED = 0x4  # capability: wide describe, i32 row lengths, return types

# Scripts of the target.
CURSOR, COLLECTIONS, TYPED = 0, 6, 7


def i16(v):
    return struct.pack(">h", v)


def u16(v):
    return struct.pack(">H", v)


def i32(v):
    return struct.pack(">i", v)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def name(text):
    raw = text.encode()
    return raw + b"\0" * (NAME - len(raw))


def pad(b):
    return b + b"\0" if len(b) % 2 else b


# ---- Stored collections ------------------------------------------------


def field(seqno, level, parent, ftype, length, fname=""):
    return (i16(seqno) + i16(level) + i16(parent) + i16(len(fname)) + name(fname) +
            i16(seqno) + i16(ftype) + i16(length) + u32(0) + i16(0) + i16(0) +
            name("") + i16(0) + name("") + i16(0) + u32(0))


def variable(elements):
    data = b"".join(elements)
    offsets = []
    at = 0
    for e in elements:
        offsets.append(at)
        at += len(e)
    return data + i32(-1) + b"".join(i32(o) for o in reversed(offsets))


def stored(fields, data, flags=0):
    """The stored form of a collection, as a column of a row carries it."""
    body = (i16(0) + name("") + i16(len(fields)) + b"".join(fields) + u32(0) +
            u32(len(data)) + u32(flags) + data)
    total = 4 + len(body)  # the type id word and the rest
    return u32(total) + u32(total) + body


def set_of_int(values):
    fields = [field(0, 0, -1, SET, 0, "s"), field(1, 1, 0, INTEGER | NOT_NULL, 4)]
    return stored(fields, b"".join(i32(v) for v in values))


def list_of_varchar(texts):
    fields = [field(0, 0, -1, LIST, 0, "l"), field(1, 1, 0, VARCHAR | NOT_NULL, 10)]
    return stored(fields, variable([bytes([len(t)]) + t.encode() for t in texts]))


def row_of_int_char(n, text):
    fields = [field(0, 0, -1, ROW, 0, "r"), field(1, 1, 0, INTEGER, 4, "a"),
              field(2, 1, 0, CHAR, 6, "b")]
    return stored(fields, variable([i32(n), text.ljust(6).encode()]))


def multiset_of_smallint(values):
    fields = [field(0, 0, -1, MULTISET, 0, "m"), field(1, 1, 0, SMALLINT, 2)]
    return stored(fields, b"".join(i16(v) for v in values))


def null_set():
    fields = [field(0, 0, -1, SET, 0, "s"), field(1, 1, 0, INTEGER | NOT_NULL, 4)]
    return stored(fields, b"", flags=0x4)


# ---- Replies -------------------------------------------------------------


def describe(columns, wide, stmt_type=2):
    """Reply 8 for a SELECT (type 2, id 5), or a statement of another type:
    columns (name, type, length); the fields start one after another up
    to the first varying one."""
    pool = b""
    entries = b""
    start = 0
    fixed = True
    for cname, ctype, length in columns:
        at = len(pool)
        pool += cname.encode() + b"\0"
        if wide:
            entries += (u16(at) + i32(start) + i16(ctype) + i32(0) + i16(0) + i16(0) + i16(0) +
                        i16(0) + i32(0) + i32(length))
        else:
            entries += u16(at) + i16(start) + i16(ctype) + i16(length)
        low = ctype & 0xFF
        if fixed and low in (SET, MULTISET, LIST, ROW):
            fixed = False
        if fixed:
            start += stored_size(low, length)
    rowsize = sum(stored_size(c[1] & 0xFF, c[2]) for c in columns)
    return (i16(8) + i16(stmt_type) + i16(5) + i32(7) + i16(rowsize) + i16(len(columns)) +
            u16(len(pool)) + entries + pad(pool))


def stored_size(low, length):
    if low == DECIMAL:
        return ((length >> 8) + (length & 1) + 3) // 2
    if low == VARCHAR:
        return (length & 255) + 1
    if low in (SET, MULTISET, LIST, ROW):
        return 0
    return length


def tuple_reply(row, wide):
    return i16(14) + i16(0) + (i32(len(row)) if wide else i16(len(row))) + pad(row)


def done(rows=0):
    return i16(15) + i16(0) + i32(rows) + i32(0) + i32(0)


def eot():
    return i16(12)


def seed(script, caps, cut, options, replies):
    return bytes([script, caps, cut, options]) + replies


def cursor_replies(columns, rows, wide, batch=0, after_rows=b""):
    """PREPARE and DESCRIBE, OPEN, FETCHes of every row (batch rows a
    reply, all for 0; the last reply ends with reply 15, so that the FETCH
    after it finds no row without asking), CLOSE. A row is its bytes, or
    its bytes and the replies that copying it reads (the values of its BYTE
    and TEXT columns); after_rows follows the values of the last batch."""
    rows = [r if isinstance(r, tuple) else (r, b"") for r in rows]
    batch = batch or len(rows)
    out = describe(columns, wide) + done(len(rows)) + eot()  # PREPARE
    out += eot()  # OPEN
    for at in range(0, len(rows), batch):
        part = rows[at:at + batch]
        last = at + batch >= len(rows)
        out += b"".join(tuple_reply(r, wide) for r, _ in part)
        out += (done(len(part)) if last else b"") + eot()
        out += b"".join(after for _, after in part) + (after_rows if last else b"")
    out += eot()  # CLOSE
    return out


SEEDS = {}


def collection_seed(seed_name, column, rows, caps=0):
    wide = (caps & EXTENDED) != 0
    columns = [("id", INTEGER, 4), column]
    SEEDS[seed_name] = seed(COLLECTIONS, caps, 0, 0,
                            cursor_replies(columns, [i32(n) + c for n, c in rows], wide))


collection_seed("collection_set_of_integers", ("s", SET, 100),
                [(1, set_of_int([1, 2, 3])), (2, set_of_int([40]))])
collection_seed("collection_list_of_varchar", ("l", LIST, 100),
                [(1, list_of_varchar(["ab", "", "cdefghij"]))])
collection_seed("collection_row_column", ("r", ROW, 100),
                [(1, row_of_int_char(7, "abc")), (2, row_of_int_char(-1, ""))])
collection_seed("collection_multiset_and_null", ("m", MULTISET, 100),
                [(1, multiset_of_smallint([3, 3, -2])), (2, null_set())])
collection_seed("collection_set_return_types", ("s", SET, 100),
                [(1, set_of_int([5, 6]))], caps=EXTENDED)
collection_seed("collection_row_return_types", ("r", ROW, 100),
                [(1, row_of_int_char(9, "xyz"))], caps=EXTENDED)

# Typed hosts: every scalar kind of column, each into the kinds from the
# offset the options give; then SELECT ... INTO (describe, the row, done)
# and the UPDATE (done).
TYPED_COLUMNS = [("a", INTEGER, 4), ("b", CHAR, 6), ("c", VARCHAR, 10),
                 ("d", SMALLINT | NOT_NULL, 2), ("e", FLOAT, 8), ("f", DATE, 4),
                 ("g", DECIMAL, (8 << 8) | 2)]


def typed_row(n, text):
    dec = bytes([0xC1, n % 100, 0x32, 0, 0])  # 10^2 exponent, sign in the byte
    return (i32(n) + text.ljust(6).encode() + bytes([len(text)]) +
            text.encode().ljust(10, b"\0") + i16(n) + struct.pack(">d", n / 4) + i32(45000 + n) +
            dec)


def typed_seed(seed_name, caps, options, rows, columns=None, script=TYPED, batch=0,
               after_rows=b""):
    wide = (caps & EXTENDED) != 0
    columns = columns or TYPED_COLUMNS
    out = cursor_replies(columns, rows, wide, batch, after_rows)
    if script == TYPED:
        first = rows[0] if isinstance(rows[0], tuple) else (rows[0], b"")
        out += describe(columns, wide) + tuple_reply(first[0], wide) + done(1) + eot()
        out += first[1] + done(1) + eot()
    SEEDS[seed_name] = seed(script, caps, 0, options, out)


typed_seed("typed_hosts", 0, 0, [typed_row(12, "abc"), typed_row(-3, "")])
typed_seed("typed_hosts_return_types", EXTENDED, 0, [typed_row(12, "abc")])
typed_seed("typed_hosts_return_types_from_varchar", EXTENDED, 0x20 | 1,
           [typed_row(7, "wxyz")])
typed_seed("typed_hosts_numeric_kinds", EXTENDED, 4, [typed_row(99, "n")])
typed_seed("typed_hosts_late_kinds", EXTENDED, 11, [typed_row(5, "late")])
typed_seed("typed_hosts_older_layout", EXTENDED, 0x40 | 2, [typed_row(1, "old")])

# BYTE and TEXT columns: the row holds a 56-byte descriptor, and the value
# comes in answer to a request of its own as the row is copied; into a file
# host (script 7, top bit), a file locator, and an array fetch of memory
# locators. A row with such columns fills the fetch buffer: one row a
# FETCH, but for the array fetch, whose buffer holds the array.
BYTE, TEXT = 11, 12
BLOB_COLUMNS = [("id", INTEGER, 4), ("bb", BYTE, 56), ("tt", TEXT, 56)]


def blob_row(n, array=False):
    """A row whose BYTE value is n bytes (NULL for 0) and whose TEXT is
    NULL, and the replies to the request for the BYTE value: its chunks
    and the end of the reply, which an array fetch's one request for all
    its rows' values has only once after them."""
    desc = b"\0" * 38 + i16(0 if n else 1) + b"\0" * 16
    null_desc = b"\0" * 38 + i16(1) + b"\0" * 16
    value = b""
    if n:
        data = bytes(range(65, 65 + n))
        value = i16(39) + i16(len(data)) + pad(data) + i16(39) + i16(0)
        if not array:
            value += eot()
    return (i32(n) + desc + null_desc, value)


typed_seed("typed_byte_and_text_into_file_hosts", 0, 0x80, [blob_row(4), blob_row(0)],
           BLOB_COLUMNS, batch=1)
typed_seed("byte_and_text_into_file_locators", 0, 0x80, [blob_row(6)], BLOB_COLUMNS, CURSOR,
           batch=1)
typed_seed("array_fetch_of_byte_and_text", 0, 2 << 2,
           [blob_row(2, True), blob_row(0, True), blob_row(8, True)], BLOB_COLUMNS, 2,
           after_rows=eot())


# A second connection ("c2", byte 0 bit 0x08: SET CONNECTION to the other
# connection after every call), code-set conversion (bit 0x40).
TWO_CONNECTIONS, CONVERTING, RECORDS_FREED = 0x08, 0x40, 0x80
SCROLL = 1


def file_open(fname, flags):
    raw = fname.encode()
    return (i16(98) + i16(0) + i16(len(raw)) + pad(raw) + i32(0o600) + i32(flags) + i32(0) +
            i16(12))


def file_write(data):
    return i16(98) + i16(3) + i16(107) + i16(len(data)) + pad(data) + i16(13) + i16(0)


def file_read(bufsize):
    return i16(98) + i16(2) + i16(bufsize) + i32(-1) + i16(12)


def file_close():
    return i16(98) + i16(1) + i16(12)


# Server file requests amid the FETCH of a row whose BYTE and TEXT go to
# file locators naming "blob": the file named, written; then another name,
# "blob" again, "blob" for reading, a symbolic-link-like name: all refused.
FILE_REQUESTS = (file_open("blob", 0x24) + file_write(b"abc") + file_close() +
                 file_open("other", 0x24) + file_write(b"xyz") + file_open("blob", 0x24) +
                 file_write(b"again") + file_open("blob", 0x10) + file_read(16) +
                 file_open("./blob", 0x20) + file_close())


def file_request_seed(seed_name, flags=0):
    out = describe(BLOB_COLUMNS, False) + done(1) + eot() + eot()  # PREPARE, OPEN
    row, value = blob_row(3)
    out += FILE_REQUESTS + tuple_reply(row, False) + done(1) + eot() + value + eot()
    SEEDS[seed_name] = seed(CURSOR | flags, 0, 0, 0x80, out)


file_request_seed("file_requests_naming_other_files")
file_request_seed("file_requests_on_two_connections", TWO_CONNECTIONS)


def error(code):
    return i16(13) + i16(code) + i16(0) + i16(0) + i16(0)


def rowpos(first):
    return i16(25) + i32(first)


# Scroll fetches (directions from options 5: ABSOLUTE 5, PREVIOUS,
# CURRENT, NEXT, ...) whose second batch fails after a row came: the rows
# buffered before must come back as they were.
SCROLL_COLUMNS = [("id", INTEGER, 4), ("nm", CHAR, 6)]


def scroll_seed(seed_name, columns, first_rows, failed_rows, caps=0, flags=0):
    wide = (caps & EXTENDED) != 0
    out = describe(columns, wide) + done(1) + eot() + eot()  # PREPARE, OPEN
    out += b"".join(tuple_reply(r, wide) for r in first_rows) + rowpos(5) + eot()
    out += b"".join(tuple_reply(r, wide) for r in failed_rows) + error(-244) + eot()
    out += b"".join(tuple_reply(r, wide) for r in first_rows) + rowpos(1) + done(1) + eot()
    out += eot()  # CLOSE
    SEEDS[seed_name] = seed(SCROLL | flags, caps, 0, 5, out)


scroll_seed("scroll_error_mid_batch", SCROLL_COLUMNS,
            [i32(n) + b"row %-2d" % n for n in (5, 6, 7)], [i32(4) + b"row 4 "])
scroll_seed("scroll_error_mid_batch_two_connections", SCROLL_COLUMNS,
            [i32(n) + b"row %-2d" % n for n in (5, 6, 7)], [i32(4) + b"row 4 "],
            flags=TWO_CONNECTIONS | 0x20)


def opaque(data):
    return b"\0" + u32(len(data)) + data


# Rows of varying length (an opaque column): a 10,000-byte row alone, then
# a failed batch of one short row, which a reader may fit in a smaller
# buffer.
scroll_seed("scroll_error_after_a_long_row", [("id", INTEGER, 4), ("v", 40, 20)],
            [i32(5) + opaque(b"L" * 9991)], [i32(4) + opaque(b"abc")], caps=EXTENDED)

# Text under conversion: Latin-1 bytes from the server read as UTF-8 (and
# UTF-8 read right), the typed hosts' texts and the update's value sent
# converted.
typed_seed("typed_hosts_converted", EXTENDED, 0, [typed_row(3, "abc"), typed_row(4, "x")])
SEEDS["typed_hosts_converted"] = (bytes([SEEDS["typed_hosts_converted"][0] | CONVERTING]) +
                                  SEEDS["typed_hosts_converted"][1:].replace(b"abc", b"\xe9t\xe9"))
# Characters read converted: UTF-8 that converts, bytes that do not, and
# an opaque LVARCHAR-like column taken as text.
SEEDS["text_read_converted"] = seed(
    CURSOR | CONVERTING, EXTENDED, 0, 0,
    cursor_replies([("id", INTEGER, 4), ("nm", CHAR, 6), ("l", 40, 100)],
                   [i32(1) + b"\xc3\xa9t\xc3\xa9 " + opaque(b"\xc3\xa9"),
                    i32(2) + b"\xff\xfe\xfd   " + opaque(b"\xff"),
                    i32(3) + b"abc\xc3\xa9" + opaque(b"")], True, 1))
for base in ("collection_list_of_varchar", "typed_hosts", "array_fetch_of_byte_and_text"):
    data = SEEDS[base]
    SEEDS[base + "_converted_on_two_connections"] = (
        bytes([data[0] | TWO_CONNECTIONS | CONVERTING | 0x10]) + data[1:])
# Records freed and declared again past the quarantine first, and stale
# handles used, before the script (whose records then take freed slots).
for base in ("typed_hosts", "collection_row_column", "typed_hosts_converted_on_two_connections"):
    data = SEEDS[base]
    SEEDS[base + "_after_records_freed_past_the_quarantine"] = (
        bytes([data[0] | RECORDS_FREED]) + data[1:])


def write(out, seeds):
    """Writes each seed as out/<name>."""
    os.makedirs(out, exist_ok=True)
    for seed_name, data in seeds.items():
        with open(os.path.join(out, seed_name), "wb") as f:
            f.write(data)


def main():
    write(OUT, SEEDS)


if __name__ == "__main__":
    main()
