#!/usr/bin/env python3
"""How long a newcomer waits while the server is busy converting.

Starts inkfold on a few CPUs (taskset) with a generated document of about
100 KB, puts wrk on other CPUs with many keep-alive connections asking for
that document, and meanwhile, every 100 ms, opens a fresh connection and
asks for /assets/gfm.css (no conversion). Prints the newcomer's latency
percentiles, how many of wrk's connections the server had accepted at a few
points in time, and wrk's throughput.

  bench/newcomer_probe.py build/inkfold
  bench/newcomer_probe.py build/inkfold --connections 64 --server-cpus 0,1 --load-cpus 2-5

A measurement, not a test: it prints figures and checks nothing.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def make_document(size):
    """Markdown of about `size` bytes with the usual constructs."""
    block = (
        "## Section {n}\n\n"
        "Some *emphasis*, **strong text**, `inline code` and a "
        "[link](https://example.com/{n}) in a paragraph that runs on for a "
        "while so that the inline parser has work to do.\n\n"
        "- item one with _emphasis_\n- item two\n  - nested item\n\n"
        "| a | b | c |\n|---|:-:|--:|\n| 1 | 2 | 3 |\n| x | y | z |\n\n"
        "```go\nfunc f{n}(x int) int {{\n\treturn x * {n} // comment\n}}\n```\n\n"
        "> a quote with a line break  \n> and more\n\n"
    )
    parts, total, n = [], 0, 0
    while total < size:
        text = block.format(n=n)
        parts.append(text)
        total += len(text)
        n += 1
    return "# Benchmark document\n\n" + "".join(parts)


def wait_listening(port, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def fetch(port, path, timeout=30.0):
    """One GET on a fresh connection: the seconds until the whole reply, and its body."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    elapsed = time.monotonic() - start
    head, _, body = data.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError("unexpected reply: " + head[:80].decode(errors="replace"))
    return elapsed, body


def get(port, path):
    """The seconds one GET on a fresh connection takes."""
    return fetch(port, path)[0]


def stop(process, timeout=15):
    """Stops a server: SIGTERM, then SIGKILL when it has not ended in time."""
    process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def socket_count(pid):
    """Open sockets of `pid` (the listener and accepted connections)."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def percentile(values, p):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(p / 100.0 * len(ordered) + 0.5)) - 1))
    return ordered[index]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("server", help="the inkfold executable")
    parser.add_argument("--server-cpus", default="0,1")
    parser.add_argument("--load-cpus", default="2-5")
    parser.add_argument("--connections", type=int, default=256)
    parser.add_argument("--duration", type=int, default=10, help="seconds of load")
    parser.add_argument("--doc-kb", type=int, default=100)
    parser.add_argument("--port", type=int, default=18402)
    args = parser.parse_args()
    if shutil.which("wrk") is None:
        sys.exit("wrk is not installed (scripts/install-deps.sh)")

    root = tempfile.mkdtemp(prefix="inkfold-probe-")
    with open(os.path.join(root, "doc.md"), "w") as f:
        f.write(make_document(args.doc_kb * 1024))
    server = subprocess.Popen(
        ["taskset", "-c", args.server_cpus, args.server, "-addr", f"127.0.0.1:{args.port}",
         "-root", root],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_listening(args.port):
            sys.exit("the server did not start listening")
        idle = [get(args.port, "/assets/gfm.css") for _ in range(20)]
        get(args.port, "/doc.md")
        time.sleep(0.2)
        baseline = socket_count(server.pid)

        wrk = subprocess.Popen(
            ["taskset", "-c", args.load_cpus, "wrk", "-t4", f"-c{args.connections}",
             f"-d{args.duration}s", f"http://127.0.0.1:{args.port}/doc.md"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        start = time.monotonic()

        accepted = {}
        marks = [0.1, 0.5, 1.0, 3.0, args.duration - 0.5]

        def count_accepted():
            for mark in marks:
                time.sleep(max(0.0, start + mark - time.monotonic()))
                accepted[mark] = socket_count(server.pid) - baseline

        counter = threading.Thread(target=count_accepted)
        counter.start()

        # One newcomer every 100 ms; each runs on its own thread so that a
        # slow one does not delay the next.
        waits, failures, probes = [], [], []
        lock = threading.Lock()

        def probe():
            try:
                w = get(args.port, "/assets/gfm.css")
                with lock:
                    waits.append(w)
            except Exception as e:  # noqa: BLE001 - reported, not fatal
                with lock:
                    failures.append(str(e))

        tick = 0
        while time.monotonic() < start + args.duration - 0.5:
            tick += 1
            time.sleep(max(0.0, start + 0.1 * tick - time.monotonic()))
            t = threading.Thread(target=probe)
            t.start()
            probes.append(t)
        out, _ = wrk.communicate()
        for t in probes:
            t.join()
        counter.join()
    finally:
        stop(server)
        shutil.rmtree(root, ignore_errors=True)

    rps = re.search(r"Requests/sec:\s*([\d.]+)", out)
    errors = re.search(r"Socket errors:.*", out)
    ms = lambda s: f"{s * 1000:.1f} ms"  # noqa: E731
    print(f"server on CPUs {args.server_cpus}, wrk -c{args.connections} on CPUs "
          f"{args.load_cpus} for {args.duration} s, document {args.doc_kb} KB")
    print(f"newcomer idle:  p50 {ms(percentile(idle, 50))}  max {ms(max(idle))}")
    if waits:
        print(f"newcomer busy:  p50 {ms(percentile(waits, 50))}  p90 {ms(percentile(waits, 90))}  "
              f"p99 {ms(percentile(waits, 99))}  max {ms(max(waits))}  "
              f"({len(waits)} probes, {len(failures)} failed)")
    else:
        print(f"newcomer busy:  no probe answered ({len(failures)} failed)")
    for mark in marks:
        print(f"accepted after {mark:4.1f} s: {accepted.get(mark, '?')} of {args.connections}")
    print(f"throughput: {rps.group(1) if rps else '?'} requests/s"
          + (f"  ({errors.group(0)})" if errors else ""))


if __name__ == "__main__":
    main()
