#!/usr/bin/python3
"""A hostile PostgreSQL server on 127.0.0.1 for the SQL client's tests.

Speaks enough of the wire protocol (version 3) for libpq: refuses TLS, then
behaves as the mode says:

  cleartext  asks for the password in clear (AuthenticationCleartextPassword)
  md5        asks for it as an MD5 hash
  nullrows   signs in, then answers every extended-protocol execution with rows
             of NULLs (two text columns) that never end
  notices    sends notices full of terminal escapes, during the start-up and
             before each answer, then answers normally
  stall      signs in, sends one row of an answer and then nothing; a cancel
             request closes the stalled connection
  mute       reads what the client sends and never answers

Prints "PORT n" once listening on a free port, then one line per event:
"PASSWORD hex" for a password message received, "END" when a client has gone.
"""

import socket
import struct
import sys

from db_listen import read_to_end, recv_exact, say, serve_forever

MODE = sys.argv[1]
NOTICES = int(sys.argv[2]) if len(sys.argv) > 2 else 20005
stalled = []


def msg(kind, body=b""):
    return kind + struct.pack("!I", len(body) + 4) + body


def cstr(text):
    return text.encode() + b"\0"


def notice(text):
    return msg(b"N", b"S" + cstr("NOTICE") + b"V" + cstr("NOTICE") + b"C" + cstr("00000") + b"M" + cstr(text) + b"\0")


ESCAPES = "\x1b]0;pwned\x07\x1b[2J\x1b[H\xc2\x9b31m"


def read_startup(s):
    """The start-up packet after any encryption requests (answered 'N'); None for a cancel."""
    while True:
        (length,) = struct.unpack("!I", recv_exact(s, 4))
        body = recv_exact(s, length - 4)
        (code,) = struct.unpack("!I", body[:4])
        if code in (80877103, 80877104):  # SSLRequest, GSSENCRequest
            s.sendall(b"N")
            continue
        if code == 80877102:  # CancelRequest
            return None
        return body


def signed_in():
    out = msg(b"R", struct.pack("!I", 0))
    for k, v in (("server_version", "15.0"), ("server_encoding", "UTF8"), ("client_encoding", "UTF8"),
                 ("DateStyle", "ISO, MDY"), ("integer_datetimes", "on"), ("standard_conforming_strings", "on"),
                 ("TimeZone", "UTC")):
        out += msg(b"S", cstr(k) + cstr(v))
    out += msg(b"K", struct.pack("!II", 1, 2))
    return out + msg(b"Z", b"I")


def row_description(cols):
    """Columns as (name, type oid) pairs."""
    body = struct.pack("!H", len(cols))
    for n, oid in cols:
        body += cstr(n) + struct.pack("!IHIhiH", 0, 0, oid, -1, -1, 0)
    return msg(b"T", body)


def null_row(n):
    return msg(b"D", struct.pack("!H", n) + struct.pack("!i", -1) * n)


def text_row(values):
    body = struct.pack("!H", len(values))
    for v in values:
        b = v.encode()
        body += struct.pack("!i", len(b)) + b
    return msg(b"D", body)


def queries(s):
    """Yields each client request: ('simple', sql, []) or, at Sync, ('extended', sql, kinds): the
    statement the batch parsed (or the last one parsed) and the kinds of its messages in order."""
    sql, kinds = "", []
    while True:
        kind = recv_exact(s, 1)
        (length,) = struct.unpack("!I", recv_exact(s, 4))
        body = recv_exact(s, length - 4)
        if kind == b"X":
            return
        if kind == b"Q":
            yield "simple", body.rstrip(b"\0").decode(errors="replace"), []
        elif kind == b"S":
            yield "extended", sql, kinds
            kinds = []
        else:
            if kind == b"P":  # name, then the statement's text
                sql = body.split(b"\0")[1].decode(errors="replace")
            kinds.append(kind + (body[:1] if kind == b"D" else b""))


def shape(sql):
    """The columns (name, type oid) of the one statement the peer knows, and its row: as rendered
    JSON text, or as the plain columns of SELECT 1 AS a."""
    if sql.lstrip().upper().startswith("SELECT TO_JSON("):
        return [("_row", 25)], ['{"a":1}']
    return [("a", 23)], ["1"]


def head(kinds, names):
    """What the messages before Execute are answered with."""
    out = b""
    for k in kinds:
        if k == b"P":
            out += msg(b"1")
        elif k == b"B":
            out += msg(b"2")
        elif k == b"DS":
            out += msg(b"t", struct.pack("!H", 0)) + row_description(names)
        elif k == b"DP":
            out += row_description(names)
    return out


def answer_normally(s, kind, sql, kinds):
    if kind == "simple":
        if sql.strip() == "":
            s.sendall(msg(b"I") + msg(b"Z", b"I"))
        else:
            s.sendall(msg(b"C", cstr("SET")) + msg(b"Z", b"I"))
        return
    cols, row = shape(sql)
    out = head(kinds, cols)
    if b"E" in kinds:
        out += text_row(row) + msg(b"C", cstr("SELECT 1"))
    s.sendall(out + msg(b"Z", b"I"))


def serve(s):
    if MODE == "mute":
        return read_to_end(s)
    startup = read_startup(s)
    if startup is None:
        for t in list(stalled):
            try:
                t.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return
    if MODE in ("cleartext", "md5"):
        code = struct.pack("!I", 3) if MODE == "cleartext" else struct.pack("!I", 5) + b"salt"
        s.sendall(msg(b"R", code))
        kind = recv_exact(s, 1)
        (length,) = struct.unpack("!I", recv_exact(s, 4))
        body = recv_exact(s, length - 4)
        if kind == b"p":
            say("PASSWORD " + body.hex())
        s.sendall(msg(b"E", b"S" + cstr("FATAL") + b"C" + cstr("28P01") + b"M" + cstr("no") + b"\0"))
        return
    if MODE == "notices":  # after the sign-in, before ReadyForQuery: still the start-up
        ok = signed_in()
        s.sendall(ok[:9] + b"".join(notice("start-up " + ESCAPES) for _ in range(5)) + ok[9:])
    else:
        s.sendall(signed_in())
    for kind, sql, kinds in queries(s):
        executes = kind == "extended" and b"E" in kinds
        if MODE == "nullrows" and executes:
            s.sendall(head(kinds, [("a", 25), ("b", 25)]))
            batch = null_row(2) * 4096
            while True:
                s.sendall(batch)
        if MODE == "stall" and executes:
            cols, row = shape(sql)
            s.sendall(head(kinds, cols) + text_row(row))
            stalled.append(s)
            say("STALLED")
            return read_to_end(s)
        if MODE == "notices" and executes:
            s.sendall(b"".join(notice("row " + str(i) + " " + ESCAPES) for i in range(NOTICES)))
        if MODE == "nullrows" and kind == "extended":
            s.sendall(head(kinds, [("a", 25), ("b", 25)]) + msg(b"Z", b"I"))
            continue
        answer_normally(s, kind, sql, kinds)


def main():
    serve_forever(serve)


if __name__ == "__main__":
    main()
