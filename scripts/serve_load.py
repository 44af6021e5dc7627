#!/usr/bin/env python3
"""Load on kelvor serve, bounded: CLIENTS processes each send REQUESTS site
estimates over keep-alive connections to a server on 127.0.0.1, with the
server pinned to k cores for each k of --cores-list (a worker per core) and
the clients pinned to the cores above the largest k, so that they never
take the server's cores. It prints throughput, p50/p99 latency, errors,
the server's CPU time per request against the engine's per-site CPU cost
(kelvor batch on one thread, the same sites), the cores it kept busy, its
resident memory through the runs, and the throughput ratio of k cores to
one. The phases alternate (1, 2, 4, 8, then again) so that a change in
the machine's load falls on all of them. Not a test: the figures go to
docs/serve.md.

  python3 scripts/serve_load.py --build build [--clients 16] [--requests 500]
                                [--cores-list 1,2,4,8] [--rounds 2]
"""
import argparse
import glob
import json
import multiprocessing
import os
import random
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sites(n, seed=2027):
    """Positions inside the stations' extent, areas over the usual range."""
    rng = random.Random(seed)
    out = []
    for k in range(n):
        out.append({"id": "LOAD %d" % k, "lat": round(rng.uniform(41.3, 44.7), 4),
                    "lon": round(rng.uniform(-104.6, -97.6), 4), "area": round(10 ** rng.uniform(0.7, 3.3), 1),
                    "shape": round(rng.uniform(1.5, 5.0), 2), "slope": round(10 ** rng.uniform(0.3, 1.8), 1)})
    return out


def pin_clients(cores, nice):
    if cores:
        os.sched_setaffinity(0, cores)
    if nice:
        os.nice(nice)


def request_bytes(site):
    body = json.dumps(site).encode()
    return (b"POST /api/v1/estimate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body


class Connection:
    """A keep-alive connection with as little client work as a request can
    take (prepared bytes, the head parsed for its length only), so that the
    clients' cores do not limit what the server is measured to do."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def exchange(self, data):
        """Sends one request; (status, body, whether the server closes)."""
        self.sock.sendall(data)
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("closed mid-answer")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        status = int(lines[0].split(b" ", 2)[1])
        length, closing = 0, False
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            name = name.strip().lower()
            if name == b"content-length":
                length = int(value)
            elif name == b"connection" and value.strip().lower() == b"close":
                closing = True
        while len(self.buf) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("closed mid-body")
            self.buf += chunk
        body, self.buf = self.buf[:length], self.buf[length:]
        return status, body, closing

    def close(self):
        self.sock.close()


def client(args):
    port, requests, offset, pool = args
    prepared = [request_bytes(site) for site in pool]
    c = Connection(port)
    latencies, errors = [], 0
    for k in range(requests):
        data = prepared[(offset + k) % len(prepared)]
        start = time.perf_counter()
        try:
            status, body, closing = c.exchange(data)
            if status != 200 or not body.endswith(b"}\n"):
                errors += 1
        except OSError:
            errors += 1
            closing = True
        if closing:  # the server's keep-alive limit, or a failure
            c.close()
            c = Connection(port)
        latencies.append(time.perf_counter() - start)
    c.close()
    return latencies, errors


def proc_cpu(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_queue_wait(pid):
    """Seconds the process's threads spent runnable but waiting for a core."""
    total = 0
    for f in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(f) as fh:
                total += int(fh.read().split()[1])
        except (OSError, IndexError, ValueError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_server(build, data, threads, pin, nice=0):
    cmd = [os.path.join(build, "kelvor-serve"), "--port", "0", "--data", data, "--threads", str(threads),
           "--queue", "256"]
    if pin:
        cmd = ["taskset", "-c", pin] + cmd
    if nice:
        cmd = ["nice", "-n", str(nice)] + cmd
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    port = int(line.split("127.0.0.1:")[1].split("/")[0])
    return p, port


def run_phase(name, build, data, threads, pin, clients, requests, pool, client_cores, nice=0):
    p, port = start_server(build, data, threads, pin, nice)
    try:
        with multiprocessing.Pool(clients, initializer=pin_clients, initargs=(client_cores, nice)) as w:
            # Warm-up: every worker touched, the allocator at its working size.
            w.map(client, [(port, 20, 7919 * i, pool) for i in range(clients)])
            rss = [rss_mib(p.pid)]
            pids = [c.pid for c in multiprocessing.active_children()]
            cpu0, ccpu0 = proc_cpu(p.pid), sum(proc_cpu(c) for c in pids)
            wait0, cwait0 = run_queue_wait(p.pid), sum(run_queue_wait(c) for c in pids)
            t0 = time.perf_counter()
            results = w.map(client, [(port, requests, 104729 * i, pool) for i in range(clients)])
            wall = time.perf_counter() - t0
            cpu, ccpu = proc_cpu(p.pid) - cpu0, sum(proc_cpu(c) for c in pids) - ccpu0
            wait = run_queue_wait(p.pid) - wait0
            cwait = sum(run_queue_wait(c) for c in pids) - cwait0
            rss.append(rss_mib(p.pid))
            # A second round: memory must not grow with the requests served.
            more = w.map(client, [(port, requests, 15485863 * i, pool) for i in range(clients)])
            rss.append(rss_mib(p.pid))
    finally:
        p.terminate()
        rc = p.wait(timeout=30)
    lat = sorted(x for r, _ in results for x in r)
    errors = sum(e for _, e in results) + sum(e for _, e in more)
    n = len(lat)
    return {"name": name, "threads": threads, "requests": n, "wall_s": wall, "throughput": n / wall,
            "p50_ms": 1000 * lat[n // 2], "p99_ms": 1000 * lat[min(n - 1, int(n * 0.99))],
            "cpu_per_request_ms": 1000 * cpu / n, "cores_busy": cpu / wall, "client_cores_busy": ccpu / wall,
            "waiting": wait / wall, "client_waiting": cwait / wall, "errors": errors, "rss_mib": rss, "exit": rc}


def engine_cost(build, data, pool, n):
    """CPU seconds per site of kelvor batch on one thread (estimate and its
    output), from the difference of two batch sizes (start-up cancels)."""
    def cpu_of(count):
        with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
            f.write("id,lat,lon,area,shape,slope\n")
            for s in (pool * (count // len(pool) + 1))[:count]:
                f.write("%s,%s,%s,%s,%s,%s\n" % (s["id"], s["lat"], s["lon"], s["area"], s["shape"], s["slope"]))
            path = f.name
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([os.path.join(build, "kelvor"), "batch", path, "--data", data, "--threads", "1",
                        "--format", "json", "-o", os.devnull], check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        os.unlink(path)
        return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    small, large = cpu_of(50), cpu_of(n + 50)
    return (large - small) / n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--data", default=os.path.join(ROOT, "data"))
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--requests", type=int, default=500)
    ap.add_argument("--cores-list", default=None,
                    help="the server's core counts (default 1,2,4,8 and the usable cores less 3, for the clients)")
    ap.add_argument("--workers-per-core", type=int, default=2, help="as kelvor serve's default --threads")
    ap.add_argument("--rounds", type=int, default=2, help="times each core count is run, alternating")
    ap.add_argument("--nice", type=int, default=0,
                    help="niceness of the server and the clients (negative, as root, on a machine shared with builds)")
    a = ap.parse_args()
    mine = sorted(os.sched_getaffinity(0))
    if a.cores_list:
        ks = [int(k) for k in a.cores_list.split(",")]
    else:
        ks = sorted({k for k in (1, 2, 4, 8, len(mine) - 3) if 1 <= k <= len(mine) - 3})
    if max(ks) >= len(mine):
        sys.exit("--cores-list: %d cores for the server leave none for the clients (%d usable)" % (max(ks), len(mine)))
    client_cores = mine[max(ks):]
    pool = sites(997)
    per_site = engine_cost(a.build, a.data, pool, 2000)
    print("engine: %.3f ms CPU per site (kelvor batch, one thread, JSON out)" % (1000 * per_site))
    print("server on cores %s (k of them), %d clients on cores %s" % (
        ",".join(map(str, mine[:max(ks)])), a.clients, ",".join(map(str, client_cores))))
    print("load average before: %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count()))
    runs = {k: [] for k in ks}
    ok = True
    for rnd in range(a.rounds):
        for k in ks:
            pin = ",".join(map(str, mine[:k]))
            r = run_phase("%d core%s" % (k, "" if k == 1 else "s"), a.build, a.data, k * a.workers_per_core, pin,
                          a.clients, a.requests, pool, client_cores, a.nice)
            runs[k].append(r)
            ok = ok and r["errors"] == 0 and r["exit"] == 0
            print("%-8s %2d workers: %6d requests in %6.2f s = %7.1f /s; p50 %6.2f ms, p99 %6.2f ms; "
                  "CPU %.3f ms/request (%+.0f %% on the engine's), %.2f cores busy (clients %.2f), "
                  "%.2f threads waiting for a core (clients %.2f); errors %d; RSS MiB %s; "
                  "exit %d; load %.1f"
                  % (r["name"], r["threads"], r["requests"], r["wall_s"], r["throughput"], r["p50_ms"], r["p99_ms"],
                     r["cpu_per_request_ms"], 100 * (r["cpu_per_request_ms"] / (1000 * per_site) - 1),
                     r["cores_busy"], r["client_cores_busy"], r["waiting"], r["client_waiting"], r["errors"], " -> ".join("%.1f" % x for x in r["rss_mib"]), r["exit"],
                     os.getloadavg()[0]), flush=True)
    base = statistics.median(r["throughput"] for r in runs[ks[0]]) if ks[0] == 1 else None
    for k in ks:
        t = statistics.median(r["throughput"] for r in runs[k])
        busy = statistics.median(r["cores_busy"] for r in runs[k])
        line = "k = %d: median %.1f requests/s, %.2f cores busy" % (k, t, busy)
        if base:
            line += "; throughput ratio to one core: %.2f (ideal %d)" % (t / base, k)
        print(line)
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
