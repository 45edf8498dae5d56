#!/usr/bin/env python3
"""Requests per second and tail latency of the server against nginx.

Writes a generated document of about 10 KB, starts inkfold on the server
CPUs (taskset) and renders the page once; then starts nginx on the same
CPUs serving that rendered page as a static file, and runs wrk (on other
CPUs) against each in turn, for each connection count, for a few rounds
interleaved, so that load from elsewhere on the machine hits both alike.
Prints req/s, latency percentiles and the servers' CPU time per request
for each run, and medians with the ratios to nginx. On a loaded machine
the CPU time per request is the steadier figure.

  bench/server_throughput.py build/inkfold
  bench/server_throughput.py old/inkfold build/inkfold   # two builds, interleaved
  bench/server_throughput.py build/inkfold --connections 64,256 --rounds 3 \
      --server-cpus 0,1 --load-cpus 2-5
  bench/server_throughput.py build/inkfold --document ../shared/bench/synth-10k.md \
      --modes local,http   # the same page also fetched from an nginx data server

With --modes http (or local,http) each build also runs in work mode http,
fetching the document from a second nginx on loopback (--data-cpus) that
keeps its connections open, so the figures show what the fetch costs beside
reading the file.

nginx needs no installation of its own here: it runs from a temporary
directory with a minimal configuration. A measurement, not a test.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from newcomer_probe import fetch, make_document, stop, wait_listening  # noqa: E402

DATA_CONF = """
daemon off;
worker_processes 1;
pid {dir}/data-nginx.pid;
error_log {dir}/data-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 600s;
  client_body_temp_path {dir}/tmp;
  proxy_temp_path {dir}/tmp;
  fastcgi_temp_path {dir}/tmp;
  uwsgi_temp_path {dir}/tmp;
  scgi_temp_path {dir}/tmp;
  types {{ text/markdown md; }}
  server {{
    listen 127.0.0.1:{port};
    root {dir}/www;
  }}
}}
"""

NGINX_CONF = """
daemon off;
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {dir}/tmp;
  proxy_temp_path {dir}/tmp;
  fastcgi_temp_path {dir}/tmp;
  uwsgi_temp_path {dir}/tmp;
  scgi_temp_path {dir}/tmp;
  types {{ text/html md; }}
  server {{
    listen 127.0.0.1:{port};
    root {dir}/www;
  }}
}}
"""


TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """CPU time of `pid` (all its threads) and of its child processes (nginx's
    workers): a figure that load elsewhere on the machine disturbs less than
    req/s do."""
    total = 0.0
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / TICK
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                total += sum(cpu_seconds(int(c)) for c in f.read().split())
    except OSError:
        pass
    return total


def parse_wrk(out):
    def ms(text):
        value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
        return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]

    rps = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    pct = {p: ms(v) for p, v in re.findall(r"^\s+(50|90|99)%\s+(\S+)", out, re.M)}
    count = int(re.search(r"(\d+) requests in", out).group(1))
    errors = re.search(r"Socket errors:.*", out)
    non2xx = re.search(r"Non-2xx.*", out)
    return rps, pct, count, (errors.group(0) if errors else "") + (non2xx.group(0) if non2xx else "")


def run_wrk(args, port, pid, connections):
    before = cpu_seconds(pid)
    out = subprocess.run(
        ["taskset", "-c", args.load_cpus, "wrk", f"-t{args.wrk_threads}", f"-c{connections}",
         f"-d{args.duration}s", "--latency", f"http://127.0.0.1:{port}/doc.md"],
        capture_output=True, text=True, check=True).stdout
    rps, pct, count, errors = parse_wrk(out)
    return rps, pct, (cpu_seconds(pid) - before) / max(count, 1) * 1e6, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("server", nargs="+",
                        help="the inkfold executable; several are measured in turn")
    parser.add_argument("--server-cpus", default="0,1")
    parser.add_argument("--load-cpus", default="2-5")
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--connections", default="64,256")
    parser.add_argument("--duration", type=int, default=8, help="seconds per run")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--doc-kb", type=float, default=3,
                        help="document size; 3 KB of it make a page of about 10 KB")
    parser.add_argument("--document", help="a Markdown file to serve instead of the generated one")
    parser.add_argument("--modes", default="local",
                        help="work modes to measure each build in: local, http or local,http")
    parser.add_argument("--data-cpus", help="CPUs of the data server (default: --load-cpus)")
    parser.add_argument("--port", type=int, default=18422)
    parser.add_argument("--no-nginx", action="store_true")
    args = parser.parse_args()
    if shutil.which("wrk") is None:
        sys.exit("wrk is not installed (scripts/install-deps.sh)")
    nginx_bin = shutil.which("nginx") or "/usr/sbin/nginx"
    workers = int(subprocess.run(["taskset", "-c", args.server_cpus, "nproc"],
                                 capture_output=True, text=True, check=True).stdout)

    work = tempfile.mkdtemp(prefix="inkfold-tput-")
    os.chmod(work, 0o755)  # nginx workers may run as another user
    os.makedirs(os.path.join(work, "www"))
    os.makedirs(os.path.join(work, "tmp"))
    if args.document:
        shutil.copyfile(args.document, os.path.join(work, "www", "doc.md"))
        doc_text = os.path.basename(args.document)
    else:
        with open(os.path.join(work, "www", "doc.md"), "w") as f:
            f.write(make_document(int(args.doc_kb * 1024)))
        doc_text = f"{args.doc_kb} KB document"
    os.chmod(os.path.join(work, "www", "doc.md"), 0o644)
    modes = args.modes.split(",")
    port_inkfold, port_nginx, port_data = args.port, args.port + 1, args.port + 2
    servers, targets = [], []
    nginx = data_nginx = None
    if "http" in modes:
        conf = os.path.join(work, "data-nginx.conf")
        with open(conf, "w") as f:
            f.write(DATA_CONF.format(dir=work, port=port_data))
        data_nginx = subprocess.Popen(
            ["taskset", "-c", args.data_cpus or args.load_cpus, nginx_bin, "-c", conf, "-p", work],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for i, binary in enumerate(args.server):
        for mode in modes:
            port = port_inkfold + 3 + len(targets)
            command = ["taskset", "-c", args.server_cpus, binary, "-addr", f"127.0.0.1:{port}",
                       "-root", os.path.join(work, "www")]
            if mode == "http":
                command += ["-mode", "http", "-dataserver", f"http://127.0.0.1:{port_data}"]
            servers.append(subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            name = "inkfold" if len(args.server) == 1 else f"inkfold{i + 1}"
            if len(modes) > 1:
                name += f"-{mode}"
            targets.append((name, port, servers[-1].pid))
    results = {}
    try:
        if data_nginx is not None and not wait_listening(port_data):
            sys.exit("the data server did not start listening")
        for name, port, _ in targets:
            if not wait_listening(port):
                sys.exit(f"{name} did not start listening")
        page = fetch(targets[0][1], "/doc.md")[1]
        for name, port, _ in targets[1:]:
            if fetch(port, "/doc.md")[1] != page:
                sys.exit(f"{name} serves a different page")
        if not args.no_nginx:
            os.makedirs(os.path.join(work, "rendered"))
            with open(os.path.join(work, "rendered", "doc.md"), "wb") as f:
                f.write(page)
            conf = os.path.join(work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONF.format(workers=workers, dir=work, port=port_nginx)
                        .replace(f"root {work}/www", f"root {work}/rendered"))
            nginx = subprocess.Popen(
                ["taskset", "-c", args.server_cpus, nginx_bin, "-c", conf, "-p", work],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_listening(port_nginx):
                sys.exit("nginx did not start listening")
            if fetch(port_nginx, "/doc.md")[1] != page:
                sys.exit("nginx serves a different page")
            targets.append(("nginx", port_nginx, nginx.pid))
        targets.sort(key=lambda t: t[0])
        print(f"page {len(page)} bytes from {doc_text}; servers on CPUs "
              f"{args.server_cpus}, wrk -t{args.wrk_threads} on CPUs {args.load_cpus}, "
              f"{args.duration} s per run")
        for r in range(args.rounds):
            for c in (int(x) for x in args.connections.split(",")):
                for name, port, pid in targets:
                    rps, pct, cpu, errors = run_wrk(args, port, pid, c)
                    results.setdefault((name, c), []).append((rps, pct, cpu))
                    print(f"round {r + 1} {name:14} c={c:<4} {rps:9.0f} req/s  p50 "
                          f"{pct.get('50', 0):7.2f} ms  p90 {pct.get('90', 0):7.2f} ms  "
                          f"p99 {pct.get('99', 0):7.2f} ms  CPU {cpu:6.1f} us/req  {errors}",
                          flush=True)
                    time.sleep(0.5)
    finally:
        for p in servers + [nginx, data_nginx]:
            if p:
                stop(p)
        shutil.rmtree(work, ignore_errors=True)

    print("medians:")
    if len(args.server) > 1:
        for i, binary in enumerate(args.server):
            print(f"inkfold{i + 1} = {binary}")
    for c in (int(x) for x in args.connections.split(",")):
        ngx = results.get(("nginx", c), [])
        ngx_rps = statistics.median(x[0] for x in ngx) if ngx else 0
        ngx_cpu = statistics.median(x[2] for x in ngx) if ngx else 0
        for name, _, _ in targets:
            runs = results.get((name, c), [])
            rps = statistics.median(x[0] for x in runs)
            p99 = statistics.median(x[1].get("99", 0) for x in runs)
            cpu = statistics.median(x[2] for x in runs)
            line = f"c={c:<4} {name:14} {rps:9.0f} req/s  p99 {p99:8.2f} ms  CPU {cpu:6.1f} us/req"
            if ngx_rps and name != "nginx":
                line += f"  {rps / ngx_rps:.3f} of nginx's req/s, {ngx_cpu / cpu:.3f} of its CPU"
            print(line)
        if len(modes) > 1:
            for i in range(len(args.server)):
                name = "inkfold" if len(args.server) == 1 else f"inkfold{i + 1}"
                rates = {m: statistics.median(x[0] for x in results[(f"{name}-{m}", c)])
                         for m in modes}
                print(f"c={c:<4} {name}: work mode http at {rates['http'] / rates['local']:.3f} "
                      f"of local's req/s")

if __name__ == "__main__":
    main()
