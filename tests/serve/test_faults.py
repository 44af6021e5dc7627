"""The service under attack and under load: bodies over their limits or cut
short, malformed bytes, a client that trickles its headers, one that leaves
mid-batch, a full queue, and a stop while clients keep coming. Each time
the server keeps serving the others, answers what it took in, and loses
nothing. Every wait is bounded by a few seconds."""
import json
import os
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import SERVE, Server, cli, wait_until

SITE = {"id": "TALLOW CREEK", "lat": "43:12:30", "lon": "-101:05:00", "area": 125.5, "shape": 2.75, "slope": 12.5}
SITE_ARGS = ["--id", "TALLOW CREEK", "--lat", "43:12:30", "--lon", "-101:05:00", "--area", "125.5",
             "--shape", "2.75", "--slope", "12.5", "--format", "json"]


def raw(port, data, timeout=5.0, shut=False):
    """Sends bytes on a fresh connection; everything the server answers."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        s.close()


def status_of(answer):
    return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else None


def healthy(server):
    return server.request("GET", "/api/v1/health")[0] == 200


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sites_csv(n):
    rows = ["id,lat,lon,area,shape,slope"]
    for k in range(n):
        rows.append("S%d,%.4f,%.4f,%.1f,2.5,%.1f" % (k, 41.5 + (k % 30) * 0.1, -98.0 - (k % 50) * 0.1,
                                                    20 + k % 400, 5 + k % 20))
    return ("\n".join(rows) + "\n").encode()


@pytest.fixture(scope="module")
def server():
    s = Server("--json-limit", "4096", "--batch-limit", "1000000", "--threads", "4")
    yield s
    rc, err = s.stop()
    assert rc == 0, err


def test_bodies_over_their_limits(server):
    # Announced: refused before the body is read.
    big = json.dumps(dict(SITE, id="x" * 5000)).encode()
    answer = raw(server.port, b"POST /api/v1/estimate HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                              b"Content-Length: %d\r\n\r\n" % len(big) + big)
    assert status_of(answer) == 413 and b'"payload_too_large"' in answer
    # Sent in chunks with no length: refused once the limit is passed.
    chunked = b"".join(b"%x\r\n%s\r\n" % (len(big[i:i + 1000]), big[i:i + 1000]) for i in range(0, len(big), 1000))
    answer = raw(server.port, b"POST /api/v1/estimate HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                              b"Transfer-Encoding: chunked\r\n\r\n" + chunked + b"0\r\n\r\n")
    assert status_of(answer) == 413
    # The batch has its own, larger limit: a body the site request may not
    # have is a fine batch; one over the batch limit is not.
    status, _, out = server.request("POST", "/api/v1/batch", sites_csv(60), {"Content-Type": "text/csv"})
    assert status == 200 and out.count(b"\n") == 1 + 60 * 6
    status, _, out = server.request("POST", "/api/v1/batch", sites_csv(40000), {"Content-Type": "text/csv"})
    assert status == 413
    # A length no integer holds.
    answer = raw(server.port, b"POST /api/v1/estimate HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999999"
                              b"\r\n\r\n{}")
    assert status_of(answer) in (400, 413)
    assert healthy(server)


@pytest.mark.parametrize("body", ids=["cut", "not-utf8", "deep", "huge-exponent", "binary"], argvalues=[
    b'{"lat": 43.2, "lon": -101, "area": 100',           # cut short
    b'{"id": "\xff\xfe", "lat": 43.2}',                    # not UTF-8
    b"[" * 2000 + b"]" * 2000,                              # deep
    b'{"lat": 43.2, "lat": 44.0, "lon": -101, "area": 1e999999}',
    b"\x00\x01\x02",
])
def test_malformed_json(server, body):
    status, h, out = server.request("POST", "/api/v1/estimate", body, {"Content-Type": "application/json"})
    assert status in (400, 422), out
    doc = json.loads(out)
    assert set(doc) == {"code", "message", "field"}
    assert healthy(server)


def test_headers_without_end_are_cut(server):
    # Many short lines, each within the parser's line limit: the whole
    # head is bounded, and the connection is closed, not answered.
    head = b"GET /api/v1/health HTTP/1.1\r\nHost: t\r\n" + b"X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 5000
    s = socket.create_connection(("127.0.0.1", server.port), timeout=5)
    answer = b""
    try:
        s.sendall(head)  # never ended by a blank line
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        s.close()
    assert status_of(answer) in (None, 400, 431)
    # Within the bound, the same head with its end is served.
    ok = raw(server.port, b"GET /api/v1/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                          + b"X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n" * 500 + b"\r\n")
    assert status_of(ok) == 200
    assert healthy(server)


def test_a_body_cut_short_frees_the_worker(server):
    # Content-Length promises more than comes: the read times out or ends,
    # the connection closes, and nothing is estimated from half a body.
    answer = raw(server.port, b"POST /api/v1/estimate HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                              b"Content-Length: 1000\r\n\r\n{\"lat\": 43.2", shut=True, timeout=10)
    assert status_of(answer) in (None, 400)
    assert healthy(server)


def test_a_client_trickling_its_headers_holds_no_worker():
    s = Server("--threads", "1", "--header-timeout", "2")
    try:
        slow = socket.create_connection(("127.0.0.1", s.port), timeout=10)
        start = time.monotonic()
        cut = None
        done = threading.Event()

        def trickle_loop():
            nonlocal cut
            payload = b"GET /api/v1/health HTTP/1.1\r\nHost: slow\r\nX-Pad: " + b"a" * 100
            for b in payload:
                try:
                    slow.send(bytes([b]))
                except OSError:
                    break
                try:
                    if slow.recv(1, socket.MSG_DONTWAIT) == b"":
                        break  # closed by the server
                except BlockingIOError:
                    pass
                except OSError:
                    break
                time.sleep(1.0)
            cut = time.monotonic() - start
            done.set()

        t = threading.Thread(target=trickle_loop)
        t.start()
        time.sleep(0.3)
        # The only worker is the trickler's: another client waits at most
        # the header deadline, not for the trickler to finish.
        status, _, _ = s.request("GET", "/api/v1/health")
        waited = time.monotonic() - start
        assert status == 200 and waited < 6.0, waited
        assert done.wait(8.0)
        assert cut is not None and cut < 6.0, cut
        t.join()
        slow.close()
    finally:
        assert s.stop()[0] == 0


def test_a_client_leaving_mid_batch_stops_its_work(server):
    pid = server.proc.pid
    body = sites_csv(20000)
    s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
    start = time.monotonic()
    s.sendall(b"POST /api/v1/batch HTTP/1.1\r\nHost: t\r\nContent-Type: text/csv\r\nContent-Length: %d\r\n\r\n"
              % len(body) + body)
    got = b""
    while got.count(b"\n") < 200:
        got += s.recv(4096)
    streamed = time.monotonic() - start  # about 30 sites out, and the rows in flight computed
    assert status_of(got) == 200
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()  # a reset, as a browser tab closed mid-answer sends
    left = time.monotonic()

    # The batch gives up once the rows in flight are done: the server falls
    # idle in about the time the first rows took, where the rest of the
    # batch would take over a hundred times that.
    def idle_window():
        before = cpu_seconds(pid)
        time.sleep(0.5)
        return cpu_seconds(pid) - before < 0.05
    assert wait_until(idle_window, 60)
    assert time.monotonic() - left < 8 * streamed + 2.0, (time.monotonic() - left, streamed)
    assert healthy(server)
    # And a full batch still runs to its end.
    status, _, out = server.request("POST", "/api/v1/batch", sites_csv(20), {"Content-Type": "text/csv"})
    assert status == 200 and out.count(b"\n") == 1 + 20 * 6


def test_a_full_queue_answers_503_at_once():
    s = Server("--threads", "1", "--queue", "1", "--header-timeout", "3")
    try:
        hold = socket.create_connection(("127.0.0.1", s.port))   # the worker, waiting for headers
        time.sleep(0.2)
        queued = socket.create_connection(("127.0.0.1", s.port))  # the one place in the queue
        queued.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
        time.sleep(0.2)
        start = time.monotonic()
        answer = raw(s.port, b"GET /api/v1/health HTTP/1.1\r\nHost: t\r\n\r\n", timeout=5)
        assert status_of(answer) == 503 and time.monotonic() - start < 2.0
        assert b"Retry-After: " in answer and b'"busy"' in answer
        assert b"Content-Security-Policy: default-src 'self'" in answer
        hold.close()
        queued.settimeout(5)
        got = b""
        while True:
            chunk = queued.recv(4096)
            if not chunk:
                break
            got += chunk
        assert status_of(got) == 200  # the queued one was served, not dropped
        queued.close()
    finally:
        assert s.stop()[0] == 0


def test_sigterm_under_load_loses_nothing(tmp_path):
    expected = cli("estimate", *SITE_ARGS).stdout
    batch_body = sites_csv(300)
    (tmp_path / "sites.csv").write_bytes(batch_body)
    batch_expected = cli("batch", str(tmp_path / "sites.csv")).stdout
    s = Server("--threads", "4", "--stop-grace", "10")
    answers, failures, batch = [], [], {}
    stop = threading.Event()

    def client():
        while not stop.is_set():
            try:
                c = s.connection(timeout=10)
                c.request("POST", "/api/v1/estimate", json.dumps(SITE), {"Content-Type": "application/json"})
                r = c.getresponse()
                answers.append((r.status, r.read()))
                c.close()
            except (ConnectionRefusedError, ConnectionResetError, BrokenPipeError):
                failures.append("refused")
                time.sleep(0.01)
            except Exception as e:  # noqa: BLE001 - any other failure is the test's finding
                failures.append(repr(e))
                time.sleep(0.01)

    sent = threading.Event()

    def long_batch():
        c = s.connection(timeout=30)
        c.request("POST", "/api/v1/batch", batch_body, {"Content-Type": "text/csv"})
        sent.set()
        r = c.getresponse()
        batch["status"], batch["body"] = r.status, r.read()

    threads = [threading.Thread(target=client) for _ in range(8)]
    for t in threads:
        t.start()
    assert wait_until(lambda: len(answers) >= 20, 10), (len(answers), failures[:3])
    b = threading.Thread(target=long_batch)
    b.start()
    # The batch is in before the signal (on a loaded machine its thread may
    # take a while to get there), and has begun.
    assert sent.wait(10)
    time.sleep(0.2)
    start = time.monotonic()
    s.proc.send_signal(signal.SIGTERM)
    rc = s.proc.wait(timeout=15)
    took = time.monotonic() - start
    b.join(timeout=20)
    stop.set()
    for t in threads:
        t.join(timeout=20)
    assert rc == 0 and took < 10.0
    # Every answer given is whole and right; the rest were refused, not cut.
    assert answers and all(st == 200 and body == expected for st, body in answers)
    assert set(failures) <= {"refused"}, set(failures)
    # The batch in flight when the signal came ran to its end.
    assert batch["status"] == 200
    assert batch["body"] == batch_expected
    s.stop()


def test_refuses_a_map_library_that_is_not_a_file(tmp_path):
    os.mkfifo(tmp_path / "leaflet.js")
    (tmp_path / "leaflet.css").write_text("")
    r = subprocess.run([SERVE, "--port", "0", "--leaflet", str(tmp_path)], capture_output=True, text=True, timeout=10)
    assert r.returncode == 2 and "--leaflet" in r.stderr


def test_a_geojson_batch_makes_the_server_fetch_or_open_nothing(server, tmp_path):
    # An old-style "crs" member names an address or a file for the reader to
    # take the coordinate system from: a request must not make the server
    # connect anywhere, nor open a file of its own (a FIFO would hold the
    # worker for good).
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(0.5)
    fifo = tmp_path / "crs.fifo"
    os.mkfifo(fifo)
    point = {"type": "Feature", "geometry": {"type": "Point", "coordinates": [-101, 43.2]}, "properties": {"area": 100}}
    url = "http://127.0.0.1:%d/crs" % listener.getsockname()[1]
    crs_members = [{"type": "link", "properties": {"href": url, "type": "proj4"}},
                   {"type": "name", "properties": {"name": url}},
                   {"type": "name", "properties": {"name": str(fifo)}}]
    try:
        for crs in crs_members:
            for doc in ({"type": "FeatureCollection", "crs": crs, "features": [point]},
                        {"type": "FeatureCollection", "features": [dict(point, geometry=dict(point["geometry"], crs=crs))]}):
                status, _, out = server.request("POST", "/api/v1/batch?format=csv", json.dumps(doc),
                                                {"Content-Type": "application/geo+json"})
                assert status == 400, out
                assert "crs" in json.loads(out)["message"]
        try:
            conn, _ = listener.accept()
            conn.close()
            pytest.fail("the server fetched the address a batch named")
        except socket.timeout:
            pass
    finally:
        listener.close()
    assert healthy(server)
