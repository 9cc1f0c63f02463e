#!/usr/bin/env python3
"""Every benchmark against its peer, in rounds, as one table: `make bench`.

Run through bench/run.sh (which starts the SQL test servers):
    python3 bench/bench.py BUILD
ROUNDS (default 3) rounds; the benchmarks of one round run one after the other
and the next round starts over, and the benchmarks that compare with a tool in
one script let the tool go first in odd rounds (BENCH_ROUND). The archive
benchmark makes its trees once and takes its own rounds. BENCH_ONLY=db,redis,...
picks benchmarks (db redis archive ui upload hash scan scan1m many ssh dispatch
e2e startup bigresult rediswin idle); MANY_FILES sets the size of the many-files
root (default 1M); `many` gives the device's peak memory during that root's
first sync and its idle memory after it, in MiB. The archive rows include
extraction through quorin-cmd as a whole process.

Prints path, peer, target, the median value with its range over the rounds, the
1-minute load average seen at the rounds' starts, and whether the target is met;
a copy goes to BUILD/bench-results/ (results.json, results.tsv, log.txt). The
machine is shared: the load column says how much else was running.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
ROUNDS = max(1, int(os.environ.get("ROUNDS", "3")))
ONLY = [x for x in os.environ.get("BENCH_ONLY", "").split(",") if x]
OUT = os.path.join(BUILD, "bench-results")
os.makedirs(OUT, exist_ok=True)
LOG = open(os.path.join(OUT, "log.txt"), "w")

rows = {}  # (path, peer) -> {path, peer, op, target, unit, values, details, loads}


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def record(path, peer, op, target, value, detail="", unit="x", load=None):
    r = rows.setdefault((path, peer), {"path": path, "peer": peer, "op": op, "target": target, "unit": unit,
                               "values": [], "details": [], "loads": []})
    r["values"].append(value)
    r["details"].append(detail)
    r["loads"].append(loadavg() if load is None else load)


def run(cmd, env=None, timeout=3600):
    """Runs a benchmark; its output goes to the log, and is answered (None on failure)."""
    full = dict(os.environ, **(env or {}))
    LOG.write(f"$ {' '.join(cmd)}\n")
    LOG.flush()
    try:
        p = subprocess.run(cmd, cwd=ROOT, env=full, capture_output=True, text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as e:
        LOG.write(f"failed: {e}\n")
        return None
    LOG.write(p.stdout + p.stderr + f"(exit {p.returncode})\n")
    LOG.flush()
    if p.returncode != 0:
        sys.stderr.write(f"  {cmd[0]} failed (exit {p.returncode}); see {OUT}/log.txt\n")
        return None
    return p.stdout


def results_of(text, load):
    """The RESULT lines a script prints: path, peer, op, target, value, detail."""
    for line in (text or "").splitlines():
        f = line.split("\t")
        if f[0] == "RESULT" and len(f) >= 6:
            record(f[1], f[2], f[3], float(f[4]), float(f[5]), f[6] if len(f) > 6 else "", load=load)


def grab(pattern, text):
    m = re.search(pattern, text or "")
    return float(m.group(1)) if m else None


def binary(name):
    path = os.path.join(BUILD, "bench", name)
    return path if os.path.exists(path) else None


# ---- the benchmarks ------------------------------------------------------

def db(r, load):
    if not os.environ.get("QUORIN_TEST_PG_PORT") or not os.environ.get("QUORIN_TEST_MYSQL_PORT"):
        return
    results_of(run(["bash", "bench/db/run.sh"], {"BENCH_ROUND": str(r), "QUORIN_CMD": os.path.join(BUILD, "quorin-cmd")}), load)


def redis(r, load):
    results_of(run(["bash", "bench/redisdb/run.sh", BUILD], {"BENCH_ROUND": str(r), "NO_PARSER": "1"}), load)


def ui(r, load):
    if not os.path.isdir(os.path.join(ROOT, "ui/node_modules")) or not os.path.isdir(os.path.join(ROOT, "tests/e2e/node_modules")):
        return
    out = run(["node", "bench/ui/pages.mjs", "children", "keytree", "lists"], {"QUORIN_BUILD_DIR": BUILD})
    # The whole-table export as the page makes it in the real window (skipped
    # without its test build), and the native side of it alone through quorin-cmd.
    if os.path.exists(os.path.join(BUILD, "tests/shell/quorin-talvex-test")):
        w = run(["bash", "bench/ui/run.sh", "window", "1"], {"QUORIN_BUILD_DIR": BUILD, "BENCH_ROUND": str(r)})
        v = grab(r"window whole-table CSV.*ratio ([\d.]+) \(", w)
        if v is not None:
            record("db_table_csv whole-table CSV export in the window's page, 100,000 x 10", "psql \\copy", "<=", 1.5, v, load=load)
        v = grab(r"window shown-result CSV[^:]*: (\d+) ms", w)
        if v is not None:
            record("db_result_csv shown-result CSV in the window's page, 100,000 x 10", "(none)", "<", 500, v, unit="ms", load=load)
        v = grab(r"through quorin-cmd's pipe \(no window\) \d+ ms, ratio ([\d.]+)", w)
        if v is not None:
            record("db_table_csv whole-table CSV export through quorin-cmd, 100,000 x 10", "psql \\copy", "<=", 3, v, load=load)
    v = grab(r"SyncTree render of \d+ nodes.* ([\d.]+) ms \(target", out)
    if v is not None:
        record("sync tree of 5000 rows, first paint", "(none)", "<", 100, v, unit="ms", load=load)
    v = grab(r"key tree, \d+ keys: build median of 20 ([\d.]+) ms", out)
    if v is not None:
        record("redis key tree of 3500 keys, build", "(none)", "<", 50, v, unit="ms", load=load)
    for what, page in (("archive page, a ZIP of 65,535 entries", "archive page's listing of a 65,535-entry ZIP"),
                       ("SFTP panel, a folder of 10,000 entries", "SFTP panel's folder of 10,000 entries"),
                       ("storage page, a folder of 10,000 files", "storage page's folder of 10,000 files")):
        m = re.search(rf"list {what}: shown ([\d.]+) ms .* a click then painted in ([\d.]+) ms", out or "")
        if m:
            record(f"{page}, shown after its answer", "(none)", "<", 300, float(m.group(1)), unit="ms", load=load)
            record(f"{page}, a click answered once shown", "(none)", "<", 100, float(m.group(2)), unit="ms", load=load)


def upload(r, load):
    b = binary("upload/upload_bench")
    v = grab(r"throughput ratio \(ours / curl\): ([\d.]+)", run([b]) if b else None)
    if v:
        record("upload_send of 1 GiB", "curl -H 'Expect:' -F", "<=", 1.2, 1 / v, load=load)


# The sync benchmarks keep their files in memory (tmpfs): the disk of a shared
# machine can be rate-limited after many gigabytes written.
SHM = "/dev/shm" if os.path.isdir("/dev/shm") else "/tmp"


def hashing(r, load):
    b = binary("sync/sync_hash_bench")
    v = grab(r"ratio vs openssl\s+([\d.]+)", run([b, SHM]) if b else None)
    if v is not None:
        record("hash_file of 1 GiB (throughput)", "openssl dgst -sha256", ">=", 0.9, v, load=load)


def scan(r, load):
    b = binary("sync/sync_scan_bench")
    v = grab(r"ratio scan / find\s+([\d.]+)", run([b, "100000", SHM, "3"]) if b else None)
    if v is not None:
        record("full scan of 100k unchanged files", "find -printf", "<=", 1.3, v, load=load)


def scan_million():
    """A million files take minutes to make: made once, measured in its own rounds."""
    b = binary("sync/sync_scan_bench")
    if not b:
        return
    load = loadavg()
    out = run([b, "1000000", SHM, str(max(3, ROUNDS))])
    v = grab(r"ratio scan / find\s+([\d.]+)", out)
    if v is not None:
        record("full scan of 1M unchanged files", "find -printf", "<=", 1.5, v, load=load)
    v = grab(r"scan peak RSS\s+([\d.]+) MiB", out)
    if v is not None:
        record("scan peak memory at 1M files", "(none)", "<=", 150, v * 1.048576, unit="MB", load=load)


def ssh(r, load):
    if not binary("ssh/ssh_bench"):
        return
    out = run(["bash", "bench/ssh/run.sh", BUILD], {"BENCH_ROUND": str(r)})
    for what, pat in (("download", r"sftp download 1 GiB.*throughput ratio ([\d.]+)"),
                      ("upload", r"sftp upload 1 GiB.*throughput ratio ([\d.]+)")):
        v = grab(pat, out)
        if v is not None:
            record(f"SFTP {what} of 1 GiB (throughput)", "sftp get" if what == "download" else "sftp put", ">=", 1.0, v, load=load)
    for what, peer in (("up", "sftp put -r"), ("down", "sftp get -r")):
        v = grab(rf"sftp folder of 2000 files {what}:.*time ratio ([\d.]+)", out)
        if v is not None:
            record(f"SFTP folder of 2000 small files (16.8 MB) {what}", peer, "<=", 1.0, v, load=load)
    v = grab(r"terminal output 256 MiB: ours/ssh time ratio ([\d.]+)", out)
    if v is not None:
        record("terminal output of 256 MiB through the pump's events", "ssh ... > /dev/null", "<=", 2, v, load=load)
    v = grab(r"terminal output 256 MiB through a PTY: ours/ssh -tt time ratio ([\d.]+)", out)
    if v is not None:
        record("terminal output of 256 MiB through the pump's events", "ssh -tt ... > /dev/null (PTY)", "<=", 2, v,
               load=load)
    v = grab(r"connect_ours_s=[\d.]+ connect_ssh_s=[\d.]+ ratio=([\d.]+)", out)
    if v is not None:
        record("SSH connect to the first prompt (same key)", "ssh -tt", "<=", 1.2, v, load=load)
    v = grab(r"echo_p99_us=([\d.]+)", out)
    if v is not None:
        record("keystroke echo p99", "(none)", "<", 5000, v, unit="us", load=load)


def dispatch(r, load):
    b = binary("shell/shell_dispatch_bench")
    out = run([b, "--benchmark_filter=BM_SyncNoArgs", "--benchmark_format=json"]) if b else None
    try:
        bm = json.loads(out)["benchmarks"][0]
        ns = bm["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[bm["time_unit"]]
        record("one synchronous command through quorin-cmd's path", "(none)", "<", 20, ns / 1000, unit="us", load=load)
    except (TypeError, ValueError, KeyError, IndexError):
        pass


def syncthing(args):
    """The peer of the sync rows: two Syncthing instances on loopback (bench/sync/syncthing_peer.py)."""
    if subprocess.run(["sh", "-c", "command -v syncthing"], capture_output=True).returncode != 0:
        return None
    return run(["python3", "bench/sync/syncthing_peer.py", "--tmp", SHM] + args, {"SS_CHECK": "1"})


def e2e(r, load):
    b = binary("sync/sync_e2e_bench")
    # The peer first in odd rounds, the engine first in even ones.
    peer = syncthing(["--big", "1024", "--edit"]) if r % 2 else None
    out = run([b, "10000", "1024", "0"], {"TMPDIR": SHM}) if b else None
    if not r % 2:
        peer = syncthing(["--big", "1024", "--edit"])
    v = grab(r"ratio sync / rsync\s+([\d.]+)", out)
    if v is not None:
        record("initial sync of 10000 small files A->B", "rsync -a", "<=", 2, v, load=load)
    v = grab(r"the product's own part\s+[\d.]+ s .*ratio to rsync ([\d.]+)", out)
    if v is not None:
        record("initial sync of 10000 small files A->B, own part (A against a block sink, B's pull)", "rsync -a",
               "<=", 2, v, load=load)
    v = grab(r"one new \d+ MiB file A->B\s+[\d.]+ s\s+([\d.]+) MB/s", out)
    if v is not None:
        record("one 1 GiB file A->B", "(none)", ">=", 300, v, unit="MB/s", load=load)
    ours = grab(r"one new \d+ MiB file A->B\s+([\d.]+) s", out)
    theirs = grab(r"new \d+ MiB file ([\d.]+) s", peer)
    if ours and theirs:
        record("one new 1 GiB file A->B, whole (fake service included)", "syncthing", "<=", 1.0, ours / theirs,
               load=load)
    own = grab(r"one new \d+ MiB file, the product's own part\s+([\d.]+) s", out)
    if own and theirs:
        record("one new 1 GiB file A->B, own part (A against a block sink, B's pull)", "syncthing", "<=", 1.0,
               own / theirs, load=load)
    ours = grab(r"one-byte edit of the \d+ MiB file\s+([\d.]+) s", out)
    theirs = grab(r"one-byte edit ([\d.]+) s", peer)
    if ours and theirs:
        record("one-byte edit of a 1 GiB file A->B", "syncthing", "<=", 1.0, ours / theirs, load=load)


def many_files():
    """A root of a million files: made once, one run (heavy)."""
    b = binary("sync/sync_many_bench")
    if not b:
        return
    load = loadavg()
    out = run([b, os.environ.get("MANY_FILES", "1000000"), "100"], {"TMPDIR": SHM}, timeout=7200)
    v = grab(r"peak memory during the first sync ([\d.]+) MiB", out)
    if v is not None:
        record("peak memory during the first sync of 1M files", "(none)", "<=", 400, v, unit="MiB", load=load)
    v = grab(r"idle memory after the first sync ([\d.]+) MiB", out)
    if v is not None:
        record("idle memory after the first sync of 1M files", "(none)", "<=", 64, v, unit="MiB", load=load)
    v = grab(r"changed during the read-back sent in .* ([\d.]+) s after the debounce", out)
    if v is not None:
        record("100 files of 1M changed during the first sync's read-back, sent after the debounce", "(none)", "<=",
               10, v, unit="s", load=load)
    v = grab(r"changed files by the watcher .* ([\d.]+) s after the debounce", out)
    if v is not None:
        record("100 changed files of 1M found and sent by the watcher, after the debounce", "(none)", "<=", 10, v,
               unit="s", load=load)


def startup(r, load):
    if not binary("shell/shell_startup_app"):
        return
    out = run(["python3", "bench/shell/startup.py", BUILD], {"ROUNDS": "3"})
    v = grab(r"start to load: .*ratio ([\d.]+) \(per round", out)
    if v is not None:
        record("start to first page load", "minimal WebKitGTK window", "<=", 1.2, v, load=load)
    v = grab(r"peak RSS: .*ratio ([\d.]+) \(target", out)
    if v is not None:
        record("peak memory after start", "minimal WebKitGTK window", "<=", 1.3, v, load=load)


def idle_window():
    """The idle window's CPU with three sessions open, shown then hidden: one run of 60 s each."""
    if not os.path.exists(os.path.join(BUILD, "tests/shell/quorin-talvex-test")) or \
            not os.path.isdir(os.path.join(ROOT, "tests/e2e/node_modules")):
        return
    load = loadavg()
    out = run(["bash", "bench/ui/run.sh", "idle-window", "60"], {"QUORIN_BUILD_DIR": BUILD})
    for what in ("shown", "hidden"):
        v = grab(rf"idle window {what}\b[^:]*: ([\d.]+) % of one core", out)
        if v is not None:
            record(f"idle window {what}, a database, a Redis and an SSH session open (main + web processes, 60 s)",
                   "(none)", "<=", 1, v, unit="% core", load=load)


def archive_once():
    b = binary("archive/archive_bench")
    if not b:
        return
    # In memory too: on the disk, write-back of the extracted gigabyte made one
    # tool's time range over threefold between rounds.
    # QUORIN_CMD adds the rows of whole processes: quorin-cmd's archive_extract
    # beside bsdtar's, as the user starts them.
    env = {"QUORIN_CMD": os.path.join(BUILD, "quorin-cmd")} if os.path.exists(os.path.join(BUILD, "quorin-cmd")) else {}
    for files, mib in (("2000", "1024"), ("200", "102")):
        load = loadavg()
        results_of(run([b, files, mib, SHM, str(ROUNDS)], env), load)


# A big result into the window (BENCH_ONLY=bigresult): db_query of 1M rows x 8
# into the real window's page against psql -At, and the peaks of the window's
# two processes (a fresh window each round, so the peak is the read's).
def bigresult(r, load):
    if not os.path.isdir(os.path.join(ROOT, "ui/node_modules")) or not os.path.isdir(os.path.join(ROOT, "tests/e2e/node_modules")):
        return
    if not os.path.exists(os.path.join(BUILD, "tests/shell/quorin-talvex-test")):
        return
    w = run(["bash", "bench/ui/run.sh", "window-query", "1"], {"QUORIN_BUILD_DIR": BUILD, "BENCH_ROUND": str(r)})
    size = grab(r"window db_query of [^:]*: \d+ ms \(an answer of ([\d.]+) MiB", w)
    detail = f"answer {size:.1f} MiB" if size is not None else ""
    v = grab(r"window db_query of .*ratio ([\d.]+) \(", w)
    if v is not None:
        record("db_query of 1M rows x 8 into the window's page", "psql -At", "<=", 1.5, v, detail, load=load)
    v = grab(r"window db_query peak memory: main process (\d+) MiB", w)
    if v is not None:
        record("db_query of 1M rows x 8 into the window's page, main process peak", "(none)", "<=", 270, v, detail,
               unit="MiB", load=load)
    v = grab(r"window db_query peak memory: .* web process (\d+) MiB", w)
    if v is not None:
        record("db_query of 1M rows x 8 into the window's page, web process peak", "(none)", "<=", 600, v, detail,
               unit="MiB", load=load)


# Results in the window's SQL tab (BENCH_ONLY=sqltab): 100,000 and 1M rows x 8
# shown (count and first row) against psql -At -o /dev/null, the page in use
# with 1M rows shown, and the web process's peak against the answer's text.
def sqltab(r, load):
    if not os.path.isdir(os.path.join(ROOT, "ui/dist")) or not os.path.isdir(os.path.join(ROOT, "tests/e2e/node_modules")):
        return
    if not os.path.exists(os.path.join(BUILD, "tests/shell/quorin-talvex-test")):
        return
    w = run(["bash", "bench/ui/run.sh", "sqltab-window", "1"], {"QUORIN_BUILD_DIR": BUILD, "BENCH_ROUND": str(r)})
    for n in ("100,000", "1,000,000"):
        m = re.search(rf"sql tab {n} x 8 rows shown [^:]*: (\d+) ms \(count and first row; the first row drawn at (\d+) ms\), "
                      rf"psql -At (\d+) ms, ratio ([\d.]+)", w or "")
        if m:
            record(f"db_query of {n} rows x 8 shown in the window's SQL tab", "psql -At", "<=", 1.5, float(m.group(4)),
                   f"{m.group(1)} ms, first row {m.group(2)} ms, psql {m.group(3)} ms", load=load)
    for pattern, path, target, unit in (
            (r"sql tab 1,000,000 rows in use: click (\d+) ms", "click answered with 1M rows shown in the window's SQL tab",
             100, "ms"),
            (r"sql tab 1,000,000 rows in use: .* scroll to the last row (\d+) ms",
             "scroll to the last of 1M rows in the window's SQL tab", 200, "ms"),
            (r"sql tab 1,000,000 rows web process peak: \d+ MiB over the \d+ MiB before the reads, ([\d.]+)x",
             "1M rows x 8 in the window's SQL tab, web process peak (less the window's own) over the answer's text", 3,
             "x")):
        v = grab(pattern, w)
        if v is not None:
            whole = re.search(r"sql tab 1,000,000 rows web process peak: (\d+) MiB over the (\d+) MiB.*the whole peak (\d+) MiB, ([\d.]+)x",
                              w or "") if unit == "x" else None
            detail = f"{whole.group(1)} MiB over {whole.group(2)}; whole peak {whole.group(3)} MiB, {whole.group(4)}x" if whole else ""
            record(path, "(none)", "<=", target, v, detail, unit=unit, load=load)


# ---- a big Redis value in the window's Redis page (BENCH_ONLY rediswin) ----
def redis_window(r, load):
    if not os.path.exists(os.path.join(BUILD, "tests/shell/quorin-talvex-test")) or \
            not os.path.isdir(os.path.join(ROOT, "tests/e2e/node_modules")):
        return
    out = run(["bash", "bench/ui/run.sh", "redis-window", "1"], {"QUORIN_BUILD_DIR": BUILD, "BENCH_ROUND": str(r)})
    for kind, n, peer, target in (("hash", 10000, "hgetall", 300), ("hash", 100000, "hgetall", 2000),
                                  ("list", 10000, "lrange", 300), ("set", 10000, "smembers", 300),
                                  ("zset", 10000, "zrange", 300)):
        m = re.search(rf"redis window {kind} of {n} \(median[^:]*: (\d+) ms.*redis-cli {peer} (\d+) ms", out or "")
        if m:
            part = "field" if kind == "hash" else "element"
            record(f"redis_get of a {n:,}-{part} {kind} shown in the window's Redis page", f"redis-cli {peer}", "<=",
                   target, float(m.group(1)), detail=f"redis-cli {m.group(2)} ms", unit="ms", load=load)
    v = grab(r"redis window click delay[^:]*: (\d+) ms", out)
    if v is not None:
        record("click answered while a 100,000-field hash loads in the window's Redis page", "(none)", "<=", 100, v,
               unit="ms", load=load)


PER_ROUND = [("db", db), ("redis", redis), ("ui", ui), ("upload", upload), ("hash", hashing), ("scan", scan),
             ("ssh", ssh), ("dispatch", dispatch), ("e2e", e2e), ("startup", startup),
             ("bigresult", bigresult), ("sqltab", sqltab), ("rediswin", redis_window)]


want = lambda name: not ONLY or name in ONLY



started = time.time()
if want("archive"):
    print("archive (its own rounds) ...", flush=True)
    archive_once()
if want("scan1m"):
    print("scan of 1M files (its own rounds) ...", flush=True)
    scan_million()
if want("idle"):
    print("idle window (one run) ...", flush=True)
    idle_window()
if want("many"):
    print("sync root of 1M files (one run) ...", flush=True)
    many_files()
for r in range(ROUNDS):
    for name, fn in PER_ROUND:
        if want(name):
            print(f"round {r + 1}/{ROUNDS}: {name} ...", flush=True)
            fn(r, loadavg())


def met(op, value, target):
    return {"<=": value <= target, "<": value < target, ">=": value >= target, ">": value > target}[op]


table = []
for r in rows.values():
    vals = r["values"]
    med = statistics.median(vals)
    table.append({
        "path": r["path"], "peer": r["peer"], "target": f"{r['op']} {r['target']:g}", "unit": r["unit"],
        "median": med, "min": min(vals), "max": max(vals), "rounds": len(vals),
        "load_min": min(r["loads"]), "load_max": max(r["loads"]), "met": met(r["op"], med, r["target"]),
        "detail": r["details"][-1],
    })

w = max([len(t["path"]) for t in table] + [4])
pw = max([len(t["peer"]) for t in table] + [4])
print(f"\n{'path':<{w}}  {'peer':<{pw}}  {'target':>10}  {'median (range)':>24}  {'load':>9}  met")
for t in table:
    unit = "" if t["unit"] == "x" else " " + t["unit"]
    rng = f"{t['median']:.2f} ({t['min']:.2f}-{t['max']:.2f})"
    print(f"{t['path']:<{w}}  {t['peer']:<{pw}}  {t['target'] + unit:>10}  {rng:>24}  "
          f"{t['load_min']:4.1f}-{t['load_max']:<4.1f}  {'yes' if t['met'] else 'NO'}")
print(f"\n{ROUNDS} rounds, {time.time() - started:.0f} s; load = 1-minute load average at the rounds' starts "
      f"(the machine has {os.cpu_count()} cores); log in {OUT}/log.txt")

with open(os.path.join(OUT, "results.json"), "w") as f:
    json.dump({"rounds": ROUNDS, "cores": os.cpu_count(), "results": table}, f, indent=1)
with open(os.path.join(OUT, "results.tsv"), "w") as f:
    f.write("path\tpeer\ttarget\tunit\tmedian\tmin\tmax\tload_min\tload_max\tmet\n")
    for t in table:
        f.write(f"{t['path']}\t{t['peer']}\t{t['target']}\t{t['unit']}\t{t['median']:.4f}\t{t['min']:.4f}\t"
                f"{t['max']:.4f}\t{t['load_min']:.2f}\t{t['load_max']:.2f}\t{'yes' if t['met'] else 'no'}\n")
sys.exit(0 if all(t["met"] for t in table) else 1)
