#!/usr/bin/python3
"""Reads over a link with a round trip of DELAY_MS (a delaying proxy on
loopback in front of the test PostgreSQL): the median time of a short read
(SELECT 1, and a read of a column whose type the server renders) through
quorin-cmd's db_query, against the same statement in one psql session
(\\timing). Prints one line per statement: name, quorin ms, psql ms, by tabs.

Usage: round_trips.py QUORIN_CMD ROUNDS  (QUORIN_TEST_PG_* from the rig)
"""

import json
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time

DELAY = float(os.environ.get("DELAY_MS", "40")) / 2000  # each way
E = os.environ


def pump(src, dst):
    """Passes what src sends on to dst, each piece DELAY after it came."""
    pending = []
    cond = threading.Condition()
    done = [False]

    def writer():
        while True:
            with cond:
                while not pending and not done[0]:
                    cond.wait()
                if not pending:
                    break
                due, data = pending.pop(0)
            time.sleep(max(0, due - time.monotonic()))
            try:
                dst.sendall(data)
            except OSError:
                break
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    while True:
        try:
            data = src.recv(65536)
        except OSError:
            data = b""
        with cond:
            if not data:
                done[0] = True
            else:
                pending.append((time.monotonic() + DELAY, data))
            cond.notify()
        if not data:
            break
    t.join()


def proxy(to_port):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)

    def serve():
        while True:
            c, _ = ls.accept()
            s = socket.create_connection(("127.0.0.1", to_port))
            for a, b in ((c, s), (s, c)):
                a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                threading.Thread(target=pump, args=(a, b), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    return ls.getsockname()[1]


def quorin(cmd, port, sql, rounds):
    p = subprocess.Popen([cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                         env=dict(E, PGSSLMODE="disable"))

    def ask(i, name, args):
        p.stdin.write(json.dumps({"id": i, "cmd": name, "args": args}) + "\n")
        p.stdin.flush()
        answer = json.loads(p.stdout.readline())
        if not answer.get("ok"):
            sys.exit(f"{name}: {answer}")

    ask(0, "db_connect", {"sessionId": "b", "host": "127.0.0.1", "port": port, "database": E["QUORIN_TEST_PG_DATABASE"],
                          "username": E["QUORIN_TEST_PG_USER"], "password": E["QUORIN_TEST_PG_PASSWORD"]})
    times = []
    for i in range(rounds):
        t0 = time.monotonic()
        ask(i + 1, "db_query", {"sessionId": "b", "sql": sql})
        times.append((time.monotonic() - t0) * 1000)
    p.stdin.close()
    p.wait()
    return statistics.median(times)


def psql(port, sql, rounds):
    script = "\\timing on\n" + (sql + ";\n") * rounds
    out = subprocess.run(["psql", "-X", "-q", "-At", "-h", "127.0.0.1", "-p", str(port), "-U", E["QUORIN_TEST_PG_USER"],
                          "-d", E["QUORIN_TEST_PG_DATABASE"]], input=script, capture_output=True, text=True,
                         env=dict(E, PGPASSWORD=E["QUORIN_TEST_PG_PASSWORD"], PGSSLMODE="disable"), check=True).stdout
    return statistics.median(float(m) for m in re.findall(r"^Time: ([\d.]+) ms", out, re.M))


def main():
    cmd, rounds = sys.argv[1], int(sys.argv[2])
    port = proxy(int(E["QUORIN_TEST_PG_PORT"]))
    for name, sql in (("SELECT 1", "SELECT 1"), ("a column the server renders", "SELECT now() AS t")):
        print(f"{name}\t{quorin(cmd, port, sql, rounds):.1f}\t{psql(port, sql, rounds):.1f}")


main()
