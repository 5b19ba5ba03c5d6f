"""The system-test scaffold itself: binaries are found in the build tree,
namespaces and TAP devices are created and cleaned up."""

import subprocess

import conftest


def test_finds_a_built_binary():
    path = conftest.find_binary("test_board_core")
    assert path.is_file()


def test_namespace_with_a_tap_device_is_cleaned_up():
    ns = conftest.make_namespace()
    try:
        tap = conftest.make_tap(ns)
        link = ns.run("ip", "-o", "link", "show", tap.name).stdout
        assert tap.name in link and "UP" in link
        addr = ns.run("ip", "-o", "-4", "addr", "show", "dev", tap.name).stdout
        assert "192.168.77.1/24" in addr
        sleeper = ns.spawn("sleep", "60")
        assert sleeper.poll() is None
    finally:
        ns.close()
    assert sleeper.poll() is not None, "processes in the namespace are stopped"
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert ns.name not in listed


def test_wait_for_is_bounded():
    calls = []
    try:
        conftest.wait_for(lambda: calls.append(1), timeout=0.2, interval=0.05, what="nothing")
    except AssertionError as e:
        assert "nothing" in str(e)
    else:
        raise AssertionError("wait_for did not time out")
    assert 2 <= len(calls) <= 10
