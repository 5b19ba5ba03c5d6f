"""Shared helpers of the system tests.

The firmware binaries are found through SM_BUILD_DIR (set by CTest). Tests
that need a network build it themselves: a network namespace of their own
with a TAP device in it, so that traffic only ever goes to the test's own
namespaces. Everything a test creates is removed when it ends.
"""

import itertools
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("SM_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("SM_BUILD_DIR", SOURCE_DIR / "build" / "host"))

_names = itertools.count()


def build_dir() -> Path:
    return BUILD_DIR


def find_binary(name: str) -> Path:
    """The executable `name` somewhere in the build tree; skips the test when
    it has not been built."""
    if BUILD_DIR.is_dir():
        for path in sorted(BUILD_DIR.rglob(name)):
            if path.is_file() and os.access(path, os.X_OK):
                return path
    pytest.skip(f"{name} is not built in {BUILD_DIR}")


def _require_root_tools():
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    if shutil.which("ip") is None:
        pytest.skip("iproute2 (ip) is not installed")


def run(*cmd, ns=None, check=True, timeout=30, **kw):
    """Runs a command (inside namespace `ns` if given) and returns the
    completed process with text output."""
    argv = [str(c) for c in cmd]
    if ns is not None:
        argv = ["ip", "netns", "exec", ns] + argv
    return subprocess.run(argv, check=check, timeout=timeout, capture_output=True, text=True, **kw)


class Namespace:
    """A network namespace owned by one test."""

    def __init__(self, name: str):
        self.name = name
        self._procs = []

    def run(self, *cmd, **kw):
        return run(*cmd, ns=self.name, **kw)

    def spawn(self, *cmd, **kw) -> subprocess.Popen:
        """Starts a long-running process in the namespace; it is stopped
        when the test ends."""
        argv = ["ip", "netns", "exec", self.name] + [str(c) for c in cmd]
        proc = subprocess.Popen(argv, **kw)
        self._procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=5)
        self._procs.clear()
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


def make_namespace() -> Namespace:
    _require_root_tools()
    name = f"smtest{os.getpid()}n{next(_names)}"
    run("ip", "netns", "add", name)
    ns = Namespace(name)
    ns.run("ip", "link", "set", "lo", "up")
    return ns


class Tap:
    """A TAP device inside a namespace, up, with the peer side's address."""

    def __init__(self, ns: Namespace, name: str, address: str):
        self.ns = ns
        self.name = name
        self.address = address  # CIDR form, e.g. 192.168.77.1/24

    @property
    def ip(self) -> str:
        return self.address.split("/")[0]


def make_tap(ns: Namespace, name: str = "smtap0", address: str = "192.168.77.1/24") -> Tap:
    ns.run("ip", "tuntap", "add", "dev", name, "mode", "tap")
    ns.run("ip", "addr", "add", address, "dev", name)
    ns.run("ip", "link", "set", name, "up")
    return Tap(ns, name, address)


@pytest.fixture
def netns():
    """A fresh network namespace, deleted (with what runs in it) afterwards."""
    ns = make_namespace()
    try:
        yield ns
    finally:
        ns.close()


@pytest.fixture
def tap(netns):
    """A TAP device in the test's namespace with address 192.168.77.1/24."""
    return make_tap(netns)


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls `predicate` until it answers true, for at most `timeout`
    seconds (every wait in a test is bounded)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)
