#!/usr/bin/env python3
"""Start to first page load, and peak memory, of the application against a
minimal WebKitGTK window loading the same page: the product's interface, which
the application serves from its embedded copy and the baseline reads from the
ui/dist it was built from. Run:  python3 bench/shell/startup.py build
It starts itself again in a network namespace of its own with only loopback
(the interface tries to reach the online service; here that fails at once, the
same on both sides, and nothing leaves the machine), under Xvfb and a private
session bus. Prints the medians with their spread and the ratios (targets: time <= 1.2,
memory <= 1.3). The rounds alternate, so a change of machine load hits both."""
import os, signal, statistics, subprocess, sys, tempfile, time

if not os.environ.get("QUORIN_BENCH_ISOLATED"):
    inner = "ip link set lo up && exec xvfb-run -a dbus-run-session -- \"$0\" \"$@\""
    os.execvpe("unshare", ["unshare", "-rn", "sh", "-c", inner, sys.executable, *sys.argv],
               dict(os.environ, QUORIN_BENCH_ISOLATED="1"))

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(os.environ.get("ROUNDS", "7"))
root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
dist = os.path.join(root, "ui/dist")


def rss_of_group(pgid):
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.getpgid(int(pid)) != pgid:
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except (OSError, ProcessLookupError):
            pass
    return total  # KiB


def one(argv):
    home = tempfile.mkdtemp(prefix="qbench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/c",
               XDG_CONFIG_HOME=home + "/f", XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1",
               WEBKIT_DISABLE_DMABUF_RENDERER="1", WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1",
               QUORIN_TEST_REPORT_LOAD="1")
    start = time.monotonic()
    p = subprocess.Popen(argv, env=env, stderr=subprocess.PIPE, text=True, start_new_session=True)
    loaded = None
    peak = 0
    for line in p.stderr:
        if "load-finished" in line:
            loaded = time.monotonic() - start
            break
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        peak = max(peak, rss_of_group(p.pid))
        time.sleep(0.05)
    os.killpg(p.pid, signal.SIGKILL)
    p.wait()
    subprocess.run(["rm", "-rf", home])
    return loaded, peak


app = [os.path.join(build, "bench/shell/shell_startup_app")]
base = [os.path.join(build, "bench/shell/shell_minimal_webview"), dist]
t_app, t_base, m_app, m_base = [], [], [], []
one(app), one(base)  # warm the caches of both
for _ in range(rounds):
    t, m = one(app); t_app.append(t); m_app.append(m)
    t, m = one(base); t_base.append(t); m_base.append(m)
if None in t_app or None in t_base:
    sys.exit("a window never reported its page as loaded")
ta, tb = statistics.median(t_app), statistics.median(t_base)
ma, mb = statistics.median(m_app), statistics.median(m_base)
def spread(xs, unit):
    return f"{min(xs)*unit:.0f}-{max(xs)*unit:.0f}"
ratios = sorted(a / b for a, b in zip(t_app, t_base))
print(f"start to load: app {ta*1000:.0f} ms ({spread(t_app, 1000)}), minimal {tb*1000:.0f} ms "
      f"({spread(t_base, 1000)}), ratio {ta/tb:.2f} (per round {ratios[0]:.2f}-{ratios[-1]:.2f}; target <= 1.2)")
print(f"peak RSS:      app {ma/1024:.0f} MiB ({spread(m_app, 1/1024)}), minimal {mb/1024:.0f} MiB "
      f"({spread(m_base, 1/1024)}), ratio {ma/mb:.2f} (target <= 1.3)")
