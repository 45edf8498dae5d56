#!/usr/bin/env python3
"""Whether clients that read slowly or not at all hold up other requests.

Starts each server given on CPUs 0-2 (three event loops, three workers)
over a directory of generated documents, and tries two things on each, one
server after the other:

  hang   3 clients with a 4 KiB receive buffer ask for the page of a 20 MiB
         document and never read; a 40 KB document is asked for at 2, 30
         and 60 s.
  slow   slowhttptest's slow-read attack on the page of a 1 MiB document
         (1,000 connections, window 512-1024 bytes, 32 bytes read every
         5 s, for 60 s), while another 1 MiB document and a 40 KB document
         are asked for every 2 s.

Every probe is a fresh connection with an 8 s time-out. Prints, per server,
how many probes were answered and their slowest time, and for the attack
the seconds slowhttptest itself saw the service unavailable.

  bench/slow_readers.py build/inkfold [other/inkfold ...] [--only hang|slow]

Needs slowhttptest (Debian package; scripts/install-deps.sh --bench).
A measurement, not a test: it prints figures and checks nothing.
"""

import argparse
import csv
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPUS = "0-2"


def corpus_text():
    folder = os.path.join(REPO, "tests", "data", "corpus")
    parts = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".md"):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                parts.append(f.read())
    return "\n\n".join(parts)


def write_documents(root):
    text = corpus_text()
    while len(text) < 20 * 1024 * 1024:
        text += "\n\n" + text
    docs = {
        "huge.md": text[: 20 * 1024 * 1024],
        "attacked.md": text[: 1024 * 1024],
        "other.md": text[len(text) // 2 : len(text) // 2 + 1024 * 1024],
        "small.md": text[-40 * 1024 :],
    }
    for name, body in docs.items():
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(body)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(binary, root):
    port = free_port()
    proc = subprocess.Popen(
        ["taskset", "-c", CPUS, binary, "-root", root, "-addr", f"127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc, port
        except OSError:
            time.sleep(0.02)
    proc.kill()
    sys.exit(f"{binary} did not start")


def probe(port, name):
    """Seconds to fetch the page of `name`, or None after 8 s."""
    t0 = time.monotonic()
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/{name}", timeout=8) as r:
            r.read()
            if r.status != 200:
                return None
    except Exception:
        return None
    return time.monotonic() - t0


def summary(times):
    got = [t for t in times if t is not None]
    slowest = f", slowest {max(got) * 1000:.0f} ms" if got else ""
    return f"{len(got)}/{len(times)} answered{slowest}"


def hang(port):
    hangers = []
    for _ in range(3):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(b"GET /huge.md HTTP/1.1\r\nHost: h\r\n\r\n")
        hangers.append(s)
    t0 = time.monotonic()
    times = []
    for at in (2, 30, 60):
        time.sleep(max(0.0, t0 + at - time.monotonic()))
        times.append(probe(port, "small.md"))
    for s in hangers:
        s.close()
    return "40 KB at 2, 30, 60 s: " + ", ".join(
        "no reply" if t is None else f"{t * 1000:.0f} ms" for t in times
    )


def slow(port):
    out = tempfile.mkdtemp(prefix="slowread-")
    stats = os.path.join(out, "stats")
    attack = subprocess.Popen(
        ["slowhttptest", "-X", "-c", "1000", "-r", "1000", "-w", "512", "-y", "1024",
         "-n", "5", "-z", "32", "-l", "60", "-g", "-o", stats,
         "-u", f"http://127.0.0.1:{port}/attacked.md"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    results = {"other.md": [], "small.md": []}
    done = threading.Event()

    def prober(name):
        while not done.is_set():
            t0 = time.monotonic()
            results[name].append(probe(port, name))
            done.wait(max(0.0, 2 - (time.monotonic() - t0)))

    threads = [threading.Thread(target=prober, args=(n,)) for n in results]
    time.sleep(2)  # the attack's connections first
    for t in threads:
        t.start()
    attack.wait()
    done.set()
    for t in threads:
        t.join()
    unavailable = total = 0
    try:
        with open(stats + ".csv") as f:
            for row in csv.DictReader(f):
                total += 1
                # The column is the connection count while the service
                # answers, 0 while it does not.
                if row.get("Service Available", "").strip() == "0":
                    unavailable += 1
    except OSError:
        pass
    shutil.rmtree(out, ignore_errors=True)
    return (f"1 MiB probe {summary(results['other.md'])}; 40 KB probe "
            f"{summary(results['small.md'])}; attack saw the service unavailable "
            f"{unavailable} of {total} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--only", choices=["hang", "slow"])
    args = parser.parse_args()
    if args.only != "hang" and shutil.which("slowhttptest") is None:
        sys.exit("slowhttptest is missing: bash scripts/install-deps.sh --bench")
    root = tempfile.mkdtemp(prefix="slowread-root-")
    try:
        write_documents(root)
        for kind, run in (("hang", hang), ("slow", slow)):
            if args.only not in (None, kind):
                continue
            for binary in args.binaries:
                proc, port = start(binary, root)
                try:
                    print(f"{kind} {binary}: {run(port)}", flush=True)
                finally:
                    proc.kill()
                    proc.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
