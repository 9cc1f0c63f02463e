#!/usr/bin/env python3
"""The peer of the sync rows: two Syncthing instances on loopback, A sending
one folder to B, timed the way sync_e2e_bench times the engine.

    syncthing_peer.py [--big MIB] [--edit] [--small N] [--tmp DIR]

--big: a new file of MIB MiB on A, from A's rescan until B has all of it;
--edit: then one byte changed in it, from A's rescan until B has the byte;
--small: a new tree of N small files, from A's rescan until B has them all.
Prints one "syncthing ..." line with seconds per step.

Everything stays on loopback: listen and GUI addresses are 127.0.0.1 ports,
each device dials the other at its fixed loopback address, and global and local
discovery, relays, NAT traversal (UPnP and STUN), usage and crash reports and
upgrades are off. With SS_CHECK=1 the sockets both processes hold are listed
(`ss -tunap`) and any that is not on loopback fails the run.
"""
import argparse
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

FOLDER = "bench"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


CONFIG = """<configuration version="36">
    <folder id="{folder}" label="{folder}" path="{path}" type="{kind}" rescanIntervalS="3600" fsWatcherEnabled="false"
            ignorePerms="false" autoNormalize="true">
        <filesystemType>basic</filesystemType>
        <device id="{me}"></device>
        <device id="{peer}"></device>
        <minDiskFree unit="%">0</minDiskFree>
        <copiers>0</copiers>
        <pullerMaxPendingKiB>0</pullerMaxPendingKiB>
        <hashers>0</hashers>
        <order>random</order>
        <ignoreDelete>false</ignoreDelete>
        <copyRangeMethod>standard</copyRangeMethod>
        <disableFsync>false</disableFsync>
        <markerName>.stfolder</markerName>
    </folder>
    <device id="{me}" name="me" compression="metadata" introducer="false">
        <address>dynamic</address>
    </device>
    <device id="{peer}" name="peer" compression="metadata" introducer="false">
        <address>tcp://127.0.0.1:{peer_port}</address>
    </device>
    <gui enabled="true" tls="false">
        <address>127.0.0.1:{gui_port}</address>
        <apikey>{apikey}</apikey>
        <theme>default</theme>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:{port}</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <stunKeepaliveMinS>0</stunKeepaliveMinS>
        <announceLANAddresses>false</announceLANAddresses>
        <urAccepted>-1</urAccepted>
        <urSeen>3</urSeen>
        <crashReportingEnabled>false</crashReportingEnabled>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <startBrowser>false</startBrowser>
        <setLowPriority>false</setLowPriority>
        <reconnectionIntervalS>1</reconnectionIntervalS>
    </options>
</configuration>
"""


class Instance:
    def __init__(self, root, name):
        self.home = os.path.join(root, name, "home")
        self.folder = os.path.join(root, name, "folder")
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.folder, ".stfolder"))
        self.port, self.gui_port = free_port(), free_port()
        self.apikey = hashlib.sha256(os.urandom(16)).hexdigest()[:32]
        self.env = dict(os.environ, STNOUPGRADE="1", STNODEFAULTFOLDER="1", STNORESTART="1")
        subprocess.run(["syncthing", "generate", "--home", self.home, "--no-default-folder", "--skip-port-probing"],
                       check=True, capture_output=True, env=self.env)
        out = subprocess.run(["syncthing", "serve", "--home", self.home, "--device-id"], check=True,
                             capture_output=True, text=True, env=self.env).stdout
        self.id = out.strip().splitlines()[-1]
        self.proc = None

    def configure(self, peer, kind):
        with open(os.path.join(self.home, "config.xml"), "w") as f:
            f.write(CONFIG.format(folder=FOLDER, path=self.folder, kind=kind, me=self.id, peer=peer.id,
                                  peer_port=peer.port, gui_port=self.gui_port, apikey=self.apikey, port=self.port))

    def start(self):
        self.log = open(os.path.join(self.home, "log.txt"), "w")
        self.proc = subprocess.Popen(["syncthing", "serve", "--home", self.home, "--no-browser", "--no-restart",
                                      "--no-upgrade"], stdout=self.log, stderr=subprocess.STDOUT, env=self.env)

    def rest(self, method, path, timeout=10):
        req = urllib.request.Request(f"http://127.0.0.1:{self.gui_port}{path}", method=method,
                                     headers={"X-API-Key": self.apikey})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            body = r.read()
        return json.loads(body) if body else None

    def wait_up(self, deadline=60):
        t = time.time() + deadline
        while time.time() < t:
            try:
                self.rest("GET", "/rest/system/ping")
                return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("syncthing did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait(cond, limit, what):
    t = time.time() + limit
    while time.time() < t:
        if cond():
            return
        time.sleep(0.01)
    raise SystemExit(f"syncthing: timed out waiting for {what}")


def check_sockets(procs):
    """Every socket of the two processes is on loopback."""
    pids = {str(p.pid) for p in procs}
    # The processes they started too (the monitor runs the real one as its child).
    for _ in range(3):
        for d in os.listdir("/proc"):
            try:
                with open(f"/proc/{d}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[1] in pids:
                        pids.add(d)
            except (OSError, IndexError):
                pass
    out = subprocess.run(["ss", "-tunap"], capture_output=True, text=True).stdout
    mine = [l for l in out.splitlines() if any(f"pid={p}," in l for p in pids)]
    bad = []
    for line in mine:
        f = line.split()
        for addr in f[4:6]:
            host = addr.rsplit(":", 1)[0].strip("[]")
            if host not in ("*", "0.0.0.0", "::") and not host.startswith("127.") and host != "::1":
                bad.append(line)
            # A wildcard listener would accept from anywhere: none is expected.
            if f[1] in ("LISTEN", "UNCONN") and addr == f[4] and host in ("*", "0.0.0.0", "::"):
                bad.append(line)
    print(f"syncthing sockets: {len(mine)}, all on loopback: {'yes' if not bad else 'NO'}")
    for line in mine:
        print("  " + " ".join(line.split()[:6]))
    if bad:
        raise SystemExit("syncthing opened a socket off loopback:\n" + "\n".join(bad))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--big", type=int, default=0)
    ap.add_argument("--edit", action="store_true")
    ap.add_argument("--small", type=int, default=0)
    ap.add_argument("--tmp", default=tempfile.gettempdir())
    o = ap.parse_args()
    root = tempfile.mkdtemp(prefix="syncthing-peer.", dir=o.tmp)
    a, b = Instance(root, "a"), Instance(root, "b")
    a.configure(b, "sendonly")
    b.configure(a, "receiveonly")
    results = []
    try:
        a.start()
        b.start()
        a.wait_up()
        b.wait_up()
        wait(lambda: a.rest("GET", "/rest/system/connections")["connections"].get(b.id, {}).get("connected"), 60,
             "the devices to connect")
        if os.environ.get("SS_CHECK"):
            check_sockets([a.proc, b.proc])

        def scan_and_wait(done, limit=600):
            t0 = time.time()
            a.rest("POST", f"/rest/db/scan?folder={FOLDER}", timeout=limit)
            wait(done, limit, "B")
            return time.time() - t0

        if o.big:
            src, dst = os.path.join(a.folder, "big.bin"), os.path.join(b.folder, "big.bin")
            subprocess.run(f"head -c {o.big << 20} /dev/urandom > '{src}'", shell=True, check=True)
            size = o.big << 20
            secs = scan_and_wait(lambda: os.path.exists(dst) and os.path.getsize(dst) == size)
            results.append(f"new {o.big} MiB file {secs:.3f} s")
            if o.edit:
                at = size // 2 + 12345
                with open(src, "r+b") as f:
                    f.seek(at)
                    old = f.read(1)
                    new = bytes([old[0] ^ 0x5A])
                    f.seek(at)
                    f.write(new)

                def has_byte():
                    try:
                        with open(dst, "rb") as f:
                            f.seek(at)
                            return f.read(1) == new
                    except OSError:
                        return False
                secs = scan_and_wait(has_byte)
                results.append(f"one-byte edit {secs:.3f} s")
        if o.small:
            tree = os.path.join(a.folder, "small")
            for i in range(o.small):
                d = os.path.join(tree, f"d{i // 500}")
                if i % 500 == 0:
                    os.makedirs(d)
                with open(os.path.join(d, f"f{i}.txt"), "w") as f:
                    f.write(f"small file {i}\n")
            os.sync()
            last = os.path.join(b.folder, "small", f"d{(o.small - 1) // 500}", f"f{o.small - 1}.txt")

            def all_there():
                if not os.path.exists(last):
                    return False
                s = b.rest("GET", f"/rest/db/status?folder={FOLDER}")
                return s["state"] == "idle" and s["needFiles"] == 0 and s["localFiles"] >= o.small
            secs = scan_and_wait(all_there)
            results.append(f"{o.small} small files {secs:.3f} s")
    finally:
        a.stop()
        b.stop()
        shutil.rmtree(root, ignore_errors=True)
    print("syncthing " + "; ".join(results))


if __name__ == "__main__":
    main()
