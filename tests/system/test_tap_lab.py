# ctest-cost: 11
"""tools/tap-lab, the README's TAP recipe as a script: it makes the
namespace and the TAP device, starts the board on it with a settings file
(or, with --dhcp, with dnsmasq leasing it the address) through ./run,
pings it, stops it and removes what it made."""

import os
import subprocess

import conftest

TAP_LAB = conftest.SOURCE_DIR / "tools" / "tap-lab"


def test_tap_lab_pings_the_board_and_cleans_up():
    conftest.find_binary("rondelk")
    if os.geteuid() != 0:
        # Without root it says so and does nothing.
        r = subprocess.run([str(TAP_LAB), "--check"], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2 and "needs root" in r.stderr
        return
    name = f"smlab{os.getpid()}"
    r = subprocess.run([str(TAP_LAB), "--check", "--name", name, "--no-build", "--build-dir", conftest.build_dir()],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "3 packets transmitted, 3 received" in r.stdout
    assert "the board at 192.168.78.2 answered" in r.stdout
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert name not in listed, "the namespace is removed"


def test_tap_lab_with_dnsmasq_leases_the_address_and_pings_the_board():
    conftest.find_binary("rondelk")
    if os.geteuid() != 0:
        r = subprocess.run([str(TAP_LAB), "--check", "--dhcp"], capture_output=True, text=True, timeout=30)
        assert r.returncode == 2 and "needs root" in r.stderr
        return
    name = f"smlabd{os.getpid()}"
    r = subprocess.run([str(TAP_LAB), "--check", "--dhcp", "--name", name, "--no-build", "--build-dir",
                        conftest.build_dir()], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "3 packets transmitted, 3 received" in r.stdout
    assert "the board at 192.168.78.2 answered" in r.stdout
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert name not in listed, "the namespace is removed"
