"""A kelvor-serve started per test module on an ephemeral loopback port, and
the OpenAPI document every answer is checked against."""
import http.client
import json
import os
import signal
import subprocess
import tempfile
import time

import jsonschema
import pytest

SERVE = os.environ["KELVOR_SERVE"]
CLI = os.environ["KELVOR_CLI"]
DATA = os.environ["KELVOR_DATA"]
SOURCE_DIR = os.environ["KELVOR_SOURCE_DIR"]
ARTIFACTS = os.environ.get("KELVOR_ARTIFACTS", tempfile.gettempdir())


class Server:
    def __init__(self, *args):
        self.proc = subprocess.Popen([SERVE, "--host", "127.0.0.1", "--port", "0", "--data", DATA, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()  # the address, once listening
        if "listening on http://127.0.0.1:" not in line:
            self.proc.kill()
            raise RuntimeError("no address from kelvor-serve: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(line.split("127.0.0.1:")[1].split("/")[0])
        self.base = "http://127.0.0.1:%d" % self.port

    def connection(self, timeout=20):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        c = self.connection()
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            c.close()

    def stop(self, timeout=15):
        """SIGTERM; the exit status and the standard error."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc, err


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    rc, err = s.stop()
    assert rc == 0, err


def cli(*args, check=True):
    """kelvor's standard output for the arguments, on the same data."""
    r = subprocess.run([CLI, *args, "--data", DATA], capture_output=True)
    if check:
        assert r.returncode == 0, r.stderr
    return r


class OpenApi:
    def __init__(self, doc):
        self.doc = doc
        self.resolver = jsonschema.RefResolver.from_schema(doc)

    def check(self, path, method, status, headers, body):
        """The answer is one the document promises: the status is listed for
        the operation, the type is one of its content types, and a JSON body
        is valid against its schema."""
        op = self.doc["paths"][path][method.lower()]
        assert str(status) in op["responses"], "%s %s answered %d, not in the document" % (method, path, status)
        resp = op["responses"][str(status)]
        ctype = headers.get("Content-Type", "").split(";")[0]
        content = resp.get("content", {})
        assert ctype in content, "%s %s %d: type %s, the document lists %s" % (method, path, status, ctype, list(content))
        schema = content[ctype]["schema"]
        if ctype in ("application/json", "application/geo+json"):
            jsonschema.Draft202012Validator(schema, resolver=self.resolver).validate(json.loads(body))
        for h in resp.get("headers", {}):  # noqa: B007
            assert h in headers, "%s %s %d: no %s header" % (method, path, status, h)


    def check_error(self, body):
        schema = {"$ref": "#/components/schemas/Error"}
        jsonschema.Draft202012Validator(schema, resolver=self.resolver).validate(json.loads(body))


@pytest.fixture(scope="module")
def openapi(server):
    status, headers, body = server.request("GET", "/api/v1/openapi.json")
    assert status == 200
    doc = json.loads(body)
    jsonschema.Draft202012Validator.check_schema(doc["components"]["schemas"]["SiteResult"])
    return OpenApi(doc)


def wait_until(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False
