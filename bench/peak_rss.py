#!/usr/bin/env python3
"""Peak memory of the server per MB of document, in both work modes.

For each size, writes a document of that many MB (the documents of
tests/data/corpus/ one after another, repeated; or, with --document
generated, the newcomer probe's generated Markdown, whose page is three
times its size), starts inkfold
(mode local reading it from disk; mode http fetching it from a small data
server that sends it gzip-compressed), asks for the page once, and reads
the server's peak resident size (VmHWM in /proc/PID/status). Prints the
peak, the peak of an idle server, and both divided by the document's size.
A page this large goes out while it is converted, so the peak is the
document, any normalised copy of it, and the conversion's working state;
the page itself adds little.

  bench/peak_rss.py build/inkfold
  bench/peak_rss.py build/inkfold --sizes 20,200 --modes local

A measurement, not a test: it prints figures and checks nothing.
"""

import argparse
import gzip
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from newcomer_probe import make_document, wait_listening  # noqa: E402


CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "corpus")


def corpus_document(size):
    names = sorted(n for n in os.listdir(CORPUS) if n.endswith(".md") and n != "SOURCES.md")
    unit = b"".join(open(os.path.join(CORPUS, n), "rb").read() + b"\n" for n in names)
    return (unit * (size // len(unit) + 1))[:size]


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def fetch(port, path):
    """One GET; returns the status line and the number of body bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=600) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: rss\r\nConnection: close\r\n\r\n".encode())
        first, total = b"", 0
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            if not first:
                first = chunk[: chunk.find(b"\r\n")]
            total += len(chunk)
    return first.decode(errors="replace"), total


class DataServer:
    """Serves one document, gzip-compressed when the client accepts it."""

    def __init__(self, raw):
        packed = gzip.compress(raw, compresslevel=6)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                gz = "gzip" in self.headers.get("Accept-Encoding", "")
                body = packed if gz else raw
                self.send_response(200)
                self.send_header("Content-Type", "text/markdown")
                if gz:
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.packed_size = len(packed)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def measure(server_bin, mode, size_mb, port, cpus, document):
    root = tempfile.mkdtemp(prefix="inkfold-rss-")
    data = None
    try:
        size = size_mb * 1024 * 1024
        raw = corpus_document(size) if document == "corpus" else make_document(size).encode()
        with open(os.path.join(root, "doc.md"), "wb") as f:
            f.write(raw)
        args = ["taskset", "-c", cpus, server_bin, "-addr", f"127.0.0.1:{port}", "-root", root]
        if mode == "http":
            data = DataServer(raw)
            args += ["-mode", "http", "-dataserver", f"http://127.0.0.1:{data.port}/"]
        del raw
        server = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not wait_listening(port):
                sys.exit("the server did not start listening")
            # taskset execs the server in place: the pid is the server's.
            idle = status_kb(server.pid, "VmHWM")
            status, size = fetch(port, "/doc.md")
            peak = status_kb(server.pid, "VmHWM")
        finally:
            server.terminate()
            server.wait(timeout=30)
        extra = f", gzip {data.packed_size / 2**20:.1f} MB" if data else ""
        mb = size_mb
        print(f"{mode:5} {size_mb:4d} MB{extra}: {status}, page {size / 2**20:.0f} MB; "
              f"peak {peak / 1024:.0f} MB (idle {idle / 1024:.0f} MB): "
              f"{peak / 1024 / mb:.2f} MB per MB, {(peak - idle) / 1024 / mb:.2f} above idle")
    finally:
        if data:
            data.close()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("server", help="the inkfold executable")
    parser.add_argument("--sizes", default="20,200", help="document sizes in MB")
    parser.add_argument("--modes", default="local,http")
    parser.add_argument("--server-cpus", default="0,1")
    parser.add_argument("--port", type=int, default=18412)
    parser.add_argument("--document", choices=["corpus", "generated"], default="corpus")
    args = parser.parse_args()
    for size in (int(s) for s in args.sizes.split(",")):
        for mode in args.modes.split(","):
            measure(args.server, mode, size, args.port, args.server_cpus, args.document)


if __name__ == "__main__":
    main()
