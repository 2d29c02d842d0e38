"""A real web server for the remote-reading tests: Debian's nginx on a free loopback port,
serving a folder, with an access log from which a test counts the requests and bytes served.

    def test_x(nginx):                    # the fixture: a started server, stopped after the test
        (nginx.root / "x.bam").write_bytes(...)
        mark = nginx.mark()
        ...read nginx.url("x.bam")...
        served = nginx.requests(since=mark)   # waits until every response has ended

The configuration is tests/support/nginx.conf.in, shared with the C++ helper.
"""
import ctypes
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request
from typing import NamedTuple

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
TEMPLATE = SOURCE / "tests/support/nginx.conf.in"
STATUS_PATH = "/.server-status"
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # never through a proxy


def nginx_binary():
    """The nginx program (outside root's PATH, Debian keeps it in /usr/sbin), or None."""
    found = shutil.which("nginx")
    if found:
        return found
    return "/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None


class Request(NamedTuple):
    """One line of the access log."""
    method: str
    target: str  # as sent, query included
    status: int
    range: str  # the Range header, "" when none
    bytes: int  # body bytes sent
    credential: str  # "SCHEME KEY" of an Authorization header, "" when none


def parse_log(text):
    requests = []
    for line in text.splitlines():
        method, target, status, range_, sent, credential = line.split("\t")
        requests.append(Request(method, target, int(status), "" if range_ == "-" else range_,
                                int(sent), "" if credential == "-" else credential))
    return requests


def _die_with_parent():
    # The server must not outlive a test process that is killed before its teardown.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class NginxServer:
    """nginx serving ``root`` from a configuration, logs and temporary paths in a folder of its
    own. ``start()`` picks a free port (and another when a race takes it); ``stop()`` ends the
    process and may be called any number of times."""

    def __init__(self, root):
        self.root = pathlib.Path(root).resolve()  # nginx takes a root relative to its prefix
        self.port = None
        self._process = None
        self._prefix = None

    @property
    def access_log(self):
        return self._prefix / "access.log"

    @property
    def error_log(self):
        return self._prefix / "error.log"

    def url(self, name=""):
        return f"http://127.0.0.1:{self.port}/{name}"

    def start(self):
        binary = nginx_binary()
        if binary is None:
            raise RuntimeError("nginx is not installed (scripts/setup installs it)")
        self._prefix = pathlib.Path(tempfile.mkdtemp(prefix="seqseek-nginx."))
        try:
            (self._prefix / "temp").mkdir()
            for _ in range(5):
                if self._launch(binary):
                    return self
            raise RuntimeError("nginx found no free port in five tries")
        except BaseException:
            self.close()
            raise

    def _launch(self, binary):
        """Starts nginx on a free port: True once it listens, False when another process took
        the port first."""
        self.port = _free_port()
        conf = self._prefix / "nginx.conf"
        conf.write_text(TEMPLATE.read_text().replace("@PREFIX@", str(self._prefix))
                        .replace("@ROOT@", str(self.root)).replace("@PORT@", str(self.port)))
        self.error_log.write_bytes(b"")
        self._process = subprocess.Popen(
            [binary, "-p", str(self._prefix), "-c", str(conf), "-e", str(self.error_log)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        if self._wait_listening():
            return True
        errors = self.error_log.read_text(errors="replace")
        self._process.wait()
        self._process = None
        if "Address already in use" not in errors:
            raise RuntimeError(f"nginx did not start: {errors.strip()}")
        return False

    def _wait_listening(self):
        """True once this server answers its status page (not merely something on the port);
        False when it exited first."""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                return False
            try:
                if "Active connections" in self._status():
                    return True
            except OSError:
                time.sleep(0.01)
        self._process.kill()
        raise RuntimeError(f"nginx did not listen on port {self.port} within 10 s")

    def _status(self):
        with _DIRECT.open(self.url(STATUS_PATH.lstrip("/")), timeout=5) as r:
            return r.read().decode()

    def stop(self):
        process, self._process = self._process, None
        if process is None:
            return
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def close(self):
        """Stops the server and removes its folder."""
        self.stop()
        if self._prefix is not None:
            shutil.rmtree(self._prefix, ignore_errors=True)
            self._prefix = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    @property
    def running(self):
        return self._process is not None and self._process.poll() is None

    def mark(self):
        """A point in the log: the requests after it are what ``requests(since=mark)`` gives."""
        self.wait_idle()
        return self.access_log.stat().st_size if self.access_log.exists() else 0

    def wait_idle(self, timeout=10):
        """Waits until no request but the status request itself is being read or answered, so
        that every response before it has ended and is in the log (idle keep-alive connections
        do not count)."""
        if not self.running:
            return
        deadline = time.monotonic() + timeout
        while True:
            status = self._status()
            busy = sum(int(n) for n in re.findall(r"(?:Reading|Writing): (\d+)", status)) - 1
            if busy <= 0:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"nginx is still answering {busy} requests after {timeout} s")
            time.sleep(0.02)

    def requests(self, since=0):
        """The requests logged after the mark ``since``, once every response has ended."""
        self.wait_idle()
        if not self.access_log.exists():
            return []
        with open(self.access_log, "rb") as log:
            log.seek(since)
            return parse_log(log.read().decode())


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def nginx(tmp_path, monkeypatch):
    """A started server serving ``tmp_path / "www"`` (created empty), stopped after the test.
    The test's readers (libcurl in htslib, urllib) reach it directly, not through a proxy."""
    if nginx_binary() is None:
        pytest.skip("nginx is not installed: scripts/setup installs it")
    for name in ("no_proxy", "NO_PROXY"):
        monkeypatch.setenv(name, "127.0.0.1")
    root = tmp_path / "www"
    root.mkdir()
    with NginxServer(root) as server:
        yield server
