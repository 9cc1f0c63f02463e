#!/usr/bin/python3
"""A hostile MySQL/MariaDB server on 127.0.0.1 for the SQL client's tests.

Speaks enough of the client/server protocol for Connector/C, never offering
TLS, and behaves as the mode says:

  clear     switches the sign-in to mysql_clear_password
  dialog    switches it to dialog with a password question
  sha2full  signs in with caching_sha2_password and asks for full authentication
  sha2fast  signs in with caching_sha2_password, fast path (no password needed)
  native    signs in with mysql_native_password and prints the client's answer
            (the scramble made from the password) as an AUTH line
  nullrows  signs in, then answers every prepared statement with rows of NULLs
            that never end
  stall     signs in, sends one row of a prepared statement's answer and then
            nothing; a KILL QUERY on another connection closes the stalled one
  mute      reads what the client sends and never answers

Prints "PORT n" once listening on a free port, then "AUTH hex" for every
packet received after the sign-in was switched or continued, and "END" when a
client has gone.
"""

import os
import socket
import struct
import sys

from db_listen import read_to_end, recv_exact, say, serve_forever

MODE = sys.argv[1]

CAPS = (0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x200000)


class Link:
    def __init__(self, s):
        self.s = s
        self.seq = 0

    def read(self):
        head = recv_exact(self.s, 4)
        n = head[0] | head[1] << 8 | head[2] << 16
        self.seq = (head[3] + 1) & 0xFF
        return recv_exact(self.s, n)

    def pack(self, body):
        p = struct.pack("<I", len(body))[:3] + bytes([self.seq]) + body
        self.seq = (self.seq + 1) & 0xFF
        return p

    def send(self, *bodies):
        self.s.sendall(b"".join(self.pack(b) for b in bodies))


def lenenc(b):
    return bytes([len(b)]) + b


OK = b"\x00\x00\x00\x02\x00\x00\x00"
EOF = b"\xfe\x00\x00\x02\x00"


def handshake(plugin, scramble):
    return (b"\x0a" + b"5.5.5-10.11.0-peer\0" + struct.pack("<I", 7) + scramble[:8] + b"\0" +
            struct.pack("<H", CAPS & 0xFFFF) + b"\x2d" + struct.pack("<H", 2) + struct.pack("<H", CAPS >> 16) +
            bytes([21]) + b"\0" * 10 + scramble[8:] + b"\0" + plugin.encode() + b"\0")


def column(name):
    # catalog, schema, table, org_table, name, org_name; then the fixed part: VARCHAR utf8mb4
    return (lenenc(b"def") + lenenc(b"") + lenenc(b"t") + lenenc(b"t") + lenenc(name.encode()) +
            lenenc(name.encode()) + b"\x0c" + struct.pack("<HIBHB", 45, 255, 0xFD, 0, 0) + b"\0\0")


stalled = []


def sign_in(link):
    scramble = os.urandom(20).replace(b"\0", b"\1")
    plugin = "caching_sha2_password" if MODE.startswith("sha2") else "mysql_native_password"
    link.send(handshake(plugin, scramble))
    answer = link.read()  # the client's answer: user, scramble response, database
    if MODE == "native":
        say("AUTH " + answer.hex())
        link.send(b"\xff\x15\x04#28000no")
        return False
    if MODE in ("clear", "dialog"):
        data = b"" if MODE == "clear" else b"\x05Password: "
        link.send(b"\xfe" + ("mysql_clear_password" if MODE == "clear" else "dialog").encode() + b"\0" + data)
    elif MODE == "sha2full":
        link.send(b"\x01\x04")
    elif MODE == "sha2fast":
        link.send(b"\x01\x03", OK)
        return True
    else:
        link.send(OK)
        return True
    while True:
        say("AUTH " + link.read().hex())
        link.send(b"\xff\x15\x04#28000no")


def commands(link):
    while True:
        link.seq = 0
        pkt = link.read()
        cmd = pkt[0]
        if cmd == 0x01:  # COM_QUIT
            return
        if cmd == 0x03 and pkt[1:].upper().startswith(b"KILL"):
            for other in list(stalled):
                try:
                    other.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            link.send(OK)
        elif cmd in (0x03, 0x0E):  # COM_QUERY (the session set-up), COM_PING
            link.send(OK)
        elif cmd == 0x16:  # COM_STMT_PREPARE: two columns, no parameters
            link.send(b"\x00" + struct.pack("<IHHBH", 1, 2, 0, 0, 0), column("a"), column("b"), EOF)
        elif cmd == 0x17:  # COM_STMT_EXECUTE
            link.send(b"\x02", column("a"), column("b"), EOF)
            if MODE == "stall":
                link.send(b"\x00\x0c")
                stalled.append(link.s)
                say("STALLED")
                return read_to_end(link.s)
            if MODE == "nullrows":
                batch = b"".join(link.pack(b"\x00\x0c") for _ in range(4096))
                while True:
                    link.s.sendall(batch)
            link.send(EOF)
        elif cmd == 0x19:  # COM_STMT_CLOSE: no answer
            pass
        else:
            link.send(OK)


def serve(s):
    if MODE == "mute":
        return read_to_end(s)
    link = Link(s)
    if sign_in(link):
        commands(link)


def main():
    serve_forever(serve)


if __name__ == "__main__":
    main()
