"""Many clients at once against few workers: every answer is the one the same
request gets alone, a batch streams beside them, connections beyond the
queue are refused with 503, and the server stops clean. scripts/test.sh
also runs this file against the ThreadSanitizer build, where a race makes
the server report on standard error and exit with the sanitizer's status."""
import json
import threading
from concurrent.futures import ThreadPoolExecutor

from conftest import Server

SITES = [{"id": "C%d" % k, "lat": round(41.6 + 0.27 * k, 3), "lon": round(-98.2 - 0.5 * k, 3),
          "area": 15 + 40 * k, "shape": 2 + 0.2 * k, "slope": 4 + 2 * k} for k in range(6)]
SITES += [{"gage": 6135400},
          {"lat": 43.1, "lon": -101.2, "area": "ten"},     # 400: the area cannot be read
          {"lat": 10.0, "lon": -101.2, "area": 30}]        # 422: outside the stations
BATCH = ("id,lat,lon,area,shape,slope\n" + "".join(
    "B%d,%.3f,%.3f,%d,2.5,%d\n" % (k, 41.7 + 0.1 * (k % 25), -98.5 - 0.2 * (k % 30), 20 + 7 * k, 5 + k % 17)
    for k in range(24))).encode()


def estimate(server, site):
    status, _, body = server.request("POST", "/api/v1/estimate", json.dumps(site),
                                     {"Content-Type": "application/json"})
    return status, body


def batch(server):
    status, _, body = server.request("POST", "/api/v1/batch?stations=20", BATCH, {"Content-Type": "text/csv"})
    return status, body


def test_answers_under_contention_are_the_answers_alone():
    s = Server("--threads", "3", "--queue", "3", "--batch-threads", "2")
    try:
        contend(s)
    finally:
        # A race detector's report (and the server's end) explains any
        # failure above: shown first.
        rc, err = s.stop()
        assert "ThreadSanitizer" not in err, err
        assert rc == 0, err


def contend(s):
    """Clients beyond the workers and the queue; their answers against the
    same requests alone."""
    # Keep-alive clients hold their workers while others come and go,
    # beyond what the workers and the queue take, from the first request.
    def keep_alive_client(offset):
        c = s.connection()
        got = []
        for k in range(8):
            site = SITES[(offset + k) % len(SITES)]
            c.request("POST", "/api/v1/estimate", json.dumps(site), {"Content-Type": "application/json"})
            r = c.getresponse()
            got.append(((offset + k) % len(SITES), r.status, r.read()))
            if r.status == 503:
                c.close()
                c = s.connection()
        c.close()
        return got

    start = threading.Barrier(9)

    def at_once(fn, *args):
        start.wait(timeout=10)
        return fn(*args)

    with ThreadPoolExecutor(9) as ex:
        batches = [ex.submit(at_once, batch, s) for _ in range(2)]
        clients = [ex.submit(at_once, keep_alive_client, k) for k in range(7)]
        answers = [a for c in clients for a in c.result(timeout=120)]
        batch_answers = [b.result(timeout=120) for b in batches]
    # The same requests one at a time, after: the first requests the
    # server ever saw were concurrent, so that whatever is built on
    # first use is built under contention.
    alone = [estimate(s, site) for site in SITES]
    assert [a[0] for a in alone] == [200] * 7 + [400, 422]
    batch_alone = batch(s)
    assert batch_alone[0] == 200
    served = [(k, st, body) for k, st, body in answers if st != 503]
    assert len(served) > len(answers) // 3, "too few answers served: %d of %d" % (len(served), len(answers))
    for k, status, body in served:
        assert (status, body) == alone[k], "site %d answered otherwise under contention" % k
    refused = [body for _, st, body in answers if st == 503]
    for body in refused:
        assert json.loads(body)["code"] == "busy"
    for b in batch_answers:
        assert b == batch_alone or b[0] == 503
