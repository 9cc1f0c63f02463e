#!/usr/bin/python3
"""Opening a table as the database page does it, against the standard client.

    open_table.py QUORIN_CMD CONNECT_JSON SCHEMA TABLE ROUNDS -- PEER...

Ours: one quorin-cmd with the session already open; each round sends what the
page sends on selecting a table (db_columns and the first page of
db_table_rows, both at once, as useRowGrid asks for them) and waits for both
answers. The peer: PEER, the client running the same page statement
(SELECT * FROM the table LIMIT 100 OFFSET 0), the whole process (start, connect, query, exit). Rounds alternate which goes
first (BENCH_ROUND shifts the order); prints one line of medians and the median
of the per-round ratios.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

cmd, connect, schema, table, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
peer = sys.argv[sys.argv.index("--") + 1:]
shift = int(os.environ.get("BENCH_ROUND", "0"))

home = tempfile.mkdtemp(prefix="quorin-bench-open-")
p = subprocess.Popen([cmd], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=dict(os.environ, HOME=home),
                     text=True, bufsize=1)


def send(*reqs):
    for r in reqs:
        p.stdin.write(json.dumps(r) + "\n")
    p.stdin.flush()
    want = {r["id"] for r in reqs}
    while want:
        line = p.stdout.readline()
        if not line:
            raise SystemExit("quorin-cmd ended")
        a = json.loads(line)
        if not a.get("ok"):
            raise SystemExit(f"quorin-cmd: {line.strip()[:300]}")
        want.discard(a["id"])


send(json.loads(connect))
n = 10
args = {"sessionId": "b", "schema": schema, "table": table}


def ours():
    global n
    n += 2
    t0 = time.perf_counter()
    send({"id": n, "cmd": "db_columns", "args": args},
         {"id": n + 1, "cmd": "db_table_rows", "args": dict(args, limit=100, offset=0)})
    return time.perf_counter() - t0


def theirs():
    t0 = time.perf_counter()
    subprocess.run(peer, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


ours()  # the pool's first connection is open already; this warms the statement paths
got = []
for i in range(rounds):
    if (i + shift) % 2:
        b = theirs()
        a = ours()
    else:
        a = ours()
        b = theirs()
    got.append((a, b))
p.stdin.close()
p.wait()
shutil.rmtree(home, ignore_errors=True)
a = statistics.median(g[0] for g in got)
b = statistics.median(g[1] for g in got)
r = statistics.median(g[0] / g[1] for g in got)
print(f"{a * 1000:.1f} {b * 1000:.1f} {r:.3f} {min(g[0] / g[1] for g in got):.3f} {max(g[0] / g[1] for g in got):.3f}")
