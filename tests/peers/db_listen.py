"""What the database peers (pg_peer.py, my_peer.py) share: printing their
events one line at a time, reading exact byte counts, and serving each client
on a thread of its own from a free port on 127.0.0.1."""

import os
import socket
import sys
import threading

_out = threading.Lock()


def say(line):
    with _out:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        part = s.recv(n - len(b))
        if not part:
            raise EOFError
        b += part
    return b


def read_to_end(s):
    """Takes what the client sends, answering nothing, until it goes."""
    while s.recv(4096):
        pass


def _client(serve, s):
    try:
        serve(s)
    except (EOFError, OSError):
        pass
    finally:
        try:
            s.close()
        except OSError:
            pass
        say("END")


def serve_forever(serve):
    """Prints "PORT n" once listening, then runs serve(socket) per client and
    prints "END" when it is done with one. Ends when its standard input does:
    a test that dies leaves no peer behind."""
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    say("PORT %d" % ls.getsockname()[1])
    while True:
        s, _ = ls.accept()
        threading.Thread(target=_client, args=(serve, s), daemon=True).start()
