# ctest-cost: 24
"""./run: its help, a run of the Ethernet image on user-mode networking
(no privileges, no namespace) that prints the banner, boots with the demo
page image written into a new EEPROM file, keeps that file for the next
run, and stops cleanly at the exit time, and the Wi-Fi image on its
simulated access point leasing through it."""

import re
import socket
import subprocess

import pytest

import conftest

RUN = conftest.SOURCE_DIR / "run"
STARTED = b"\r\n\n\n ---  TCPIP Demo Starts!  --- \r\n"
MOUNTED = b"SYS_Initialize: The nvpk2 File System is mounted.\r\n"
IMAGE_OFFSET = 200  # the Ethernet image's page-image partition in the EEPROM


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*args, timeout=240):
    return subprocess.run([str(RUN), *map(str, args)], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, cwd=conftest.SOURCE_DIR)


def test_help_names_every_option():
    r = run("--help", timeout=30)
    assert r.returncode == 0
    text = r.stdout.decode()
    for option in ("--image", "--net user", "--forward", "--net tap:NAME", "--net none", "--eeprom", "--settings",
                   "--control", "--pcap", "--time live|virtual", "--exit-after", "--help"):
        assert option in text, option
    # Whatever the script takes, its help explains.
    taken = set(re.findall(r"--[a-z][a-z-]*", " ".join(re.findall(r"^\s+([-|a-z]+)\)", RUN.read_text(), re.M))))
    assert {"--image", "--fresh", "--build-dir", "--no-build"} <= taken
    for option in sorted(taken):
        assert re.search(rf"^\s+(?:-[a-z], )?{option}\b", text, re.M), f"{option} is taken but not in the help"
    assert r.stderr == b""


def test_unknown_option_is_refused():
    r = run("--bogus", timeout=30)
    assert r.returncode == 2
    assert b"unknown option" in r.stderr


def test_user_mode_networking_run_prints_the_banner_and_exits_cleanly(tmp_path):
    # Two seconds of board time, whatever the machine's load.
    conftest.find_binary("rondelk")  # skips when the image is not built
    web = free_port()
    eeprom = tmp_path / "eeprom.bin"
    args = ["--build-dir", conftest.build_dir(), "--eeprom", eeprom, "--control", tmp_path / "control.sock",
            "--forward", f"tcp:{web}:80", "--exit-after", "2", "--time", "virtual"]

    first = run(*args)
    status = first.stderr.decode()
    assert first.returncode == 0, status
    assert "a new EEPROM" in status and "demo page image" in status
    # The image has its DHCP client and its web server: the start-up lines
    # promise the lease and give the web pages' address.
    assert "user-mode networking: the board gets 10.0.2.15 by DHCP; gateway 10.0.2.2, DNS 10.0.2.3" in status
    assert f"web server: http://127.0.0.1:{web}/" in status
    assert "s of board time are over; stopping" in status
    assert first.stdout.startswith(MOUNTED + STARTED), first.stdout[:300]
    assert eeprom.stat().st_size == 32768

    image = (conftest.build_dir() / "web" / "demo.nvpk").read_bytes()
    assert eeprom.read_bytes()[IMAGE_OFFSET:IMAGE_OFFSET + len(image)] == image

    # The EEPROM file is kept: no new one, and the page image is still there.
    second = run(*args)
    assert second.returncode == 0, second.stderr.decode()
    assert "a new EEPROM" not in second.stderr.decode()
    assert second.stdout.startswith(MOUNTED + STARTED)
    assert eeprom.read_bytes()[IMAGE_OFFSET:IMAGE_OFFSET + len(image)] == image


def test_on_user_mode_networking_the_board_leases_10_0_2_15_and_prints_it(tmp_path):
    # No network options: ./run's user-mode networking, whose DHCP server
    # (slirp's) leases 10.0.2.15. The EEPROM and the control socket live in
    # the test's directory, not in the user's .run/.
    conftest.find_binary("rondelk")
    r = run("--build-dir", conftest.build_dir(), "--eeprom", tmp_path / "eeprom.bin",
            "--control", tmp_path / "control.sock", "--exit-after", "10")
    assert r.returncode == 0, r.stderr.decode()
    assert b"Interface Name is: QEL9000\r\nNew IP Address is: 10.0.2.15\r\n" in r.stdout, r.stdout[-600:]
    # The display shows it on its second line.
    assert re.search(r"sim: lcd: \[.*\] \[10\.0\.2\.15 *\]", r.stderr.decode()), r.stderr.decode()[-2000:]


def test_the_wifi_image_joins_its_access_point_and_leases_through_it(tmp_path):
    # ./run --image rondelk_wifi: the simulated access point matches the
    # firmware's default Wi-Fi configuration, so the board joins it and
    # leases 10.0.2.15 from user-mode networking behind it; its page image
    # lies after the Wi-Fi settings partition.
    conftest.find_binary("rondelk_wifi")
    eeprom = tmp_path / "eeprom.bin"
    r = run("--image", "rondelk_wifi", "--build-dir", conftest.build_dir(), "--eeprom", eeprom,
            "--control", tmp_path / "control.sock", "--exit-after", "10", "--time", "virtual")
    assert r.returncode == 0, r.stderr.decode()
    out = r.stdout
    assert out.startswith(MOUNTED + STARTED), out[:300]
    assert b"SSID:            BENCHAP_8\r\n" in out and b"Security:        WPA2 PSK with pass phrase\r\n" in out
    assert b"Event: Connection Successful\r\n" in out, out[-1500:]
    assert b"Interface Name is: WRX700\r\nNew IP Address is: 10.0.2.15\r\n" in out, out[-600:]
    assert b"tide-Pool47" not in out, "the pass phrase is never shown"
    image = (conftest.build_dir() / "web" / "demo.nvpk").read_bytes()
    assert eeprom.read_bytes()[480:480 + len(image)] == image

    # An access point the firmware's configuration does not match: no join.
    other = run("--image", "rondelk_wifi", "--build-dir", conftest.build_dir(), "--eeprom", eeprom,
                "--control", tmp_path / "control.sock", "--exit-after", "5", "--time", "virtual",
                "--ap-ssid", "ELSEWHERE")
    assert other.returncode == 0, other.stderr.decode()
    assert b"Event: Connection Successful" not in other.stdout
    # Its channel and BSSID are the access point's own.
    moved = run("--image", "rondelk_wifi", "--build-dir", conftest.build_dir(), "--eeprom", eeprom,
                "--control", tmp_path / "control.sock", "--exit-after", "3", "--time", "virtual",
                "--ap-channel", "11", "--ap-bssid", "02:11:22:33:44:55")
    assert b"  Connected BSSID  :  02:11:22:33:44:55\r\n            Channel:  11\r\n" in moved.stdout, moved.stdout[-600:]
    bad = run("--image", "rondelk_wifi", "--build-dir", conftest.build_dir(), "--eeprom", eeprom,
              "--control", tmp_path / "control.sock", "--exit-after", "1", "--ap-security", "wpa2",
              "--ap-key", "short")
    assert bad.returncode != 0
    assert b"8 to 63 characters" in bad.stderr and b"short" not in bad.stderr
