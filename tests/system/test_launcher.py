"""The launcher around the Ethernet image, without privileges: the
descriptors it holds stay the same over repeated board resets, the
EEPROM outlives resets even without a file, forwarded host ports listen
on 127.0.0.1 only, the control socket is its owner's alone whatever the
umask, the values of a settings file are never printed, and a second
board on the same EEPROM file or control socket is refused by name."""

import os
import re
import socket
import stat
import subprocess
from pathlib import Path

import pytest

import conftest

IMAGE_OFFSET = 200  # the Ethernet image's page-image partition in the EEPROM
INTERFACE = conftest.app_ready()  # the last start-up line: the application tasks' start


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def boards(board_processes):
    def start(*args, **kw):
        return board_processes([conftest.find_binary("rondelk"), "--console", "pipe", *args], **kw)

    return start


def descriptors(pid):
    """What the process holds open, by kind: the numbers of sockets and
    pipes change when they are made again, their count must not."""
    held = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:
            continue
        held.append(re.sub(r"\[\d+\]", "[]", target))
    return sorted(held)


def reset_and_wait(board, ctl, count, at):
    """Resets the board for the `count`th time and waits until the firmware
    is up again; answers the console offset past its start."""
    assert ctl.ok("reset") == ""
    board.wait_status(f"restarted after a board reset ({count} so far)")
    return board.wait_console(INTERFACE, start=at)


def listening_addresses(pid, port):
    """The local addresses of the TCP sockets listening on `port` in the
    process's network namespace."""
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/{pid}/net/{table}") as f:
            next(f)
            for line in f:
                local, state = line.split()[1], line.split()[3]
                address, hexport = local.rsplit(":", 1)
                if state == "0A" and int(hexport, 16) == port:
                    found.append(address)
    return found


def test_resets_leave_no_descriptor_behind_and_forwards_listen_on_loopback_only(boards, tmp_path):
    port = free_port()
    board = boards("--net", "user", "--forward", f"tcp:{port}:80", "--eeprom", tmp_path / "eeprom.bin",
                   "--control", tmp_path / "control.sock", "--pcap", tmp_path / "wire.pcap")
    at = board.wait_console(INTERFACE)
    board.wait_status(f"web server: http://127.0.0.1:{port}/")
    ctl = conftest.ControlClient(tmp_path / "control.sock")
    # A reply on the connection: the board has accepted it, so the first
    # snapshot holds the connection as every later one does.
    ctl.ok("time")
    ctl.ok("wire seed=5,to-board.delay=1ms")
    before = descriptors(board.proc.pid)
    # 0100007F is 127.0.0.1 as the kernel's table writes it.
    assert listening_addresses(board.proc.pid, port) == ["0100007F"]

    for n in range(1, 4):
        at = reset_and_wait(board, ctl, n, at)
        assert descriptors(board.proc.pid) == before, f"after reset {n}"
    conftest.wait_for(lambda: listening_addresses(board.proc.pid, port) == ["0100007F"], timeout=5,
                      what="the forward bound again after the resets")
    # The wire is not the board: its impairments outlive the resets.
    assert ctl.ok("wire") == "seed=5,to-board.delay=1ms"
    ctl.close()


def test_without_a_file_the_eeprom_outlives_resets(boards, tmp_path):
    image = conftest.demo_image().read_bytes()
    board = boards("--net", "none", "--page-image", conftest.demo_image(), "--control", tmp_path / "control.sock")
    at = board.wait_console(INTERFACE)
    ctl = conftest.ControlClient(tmp_path / "control.sock")
    for n in range(1, 3):
        at = reset_and_wait(board, ctl, n, at)
    # The EEPROM's contents are in the memory file the simulator holds.
    contents = []
    for fd in os.listdir(f"/proc/{board.proc.pid}/fd"):
        if "memfd:eeprom" in os.readlink(f"/proc/{board.proc.pid}/fd/{fd}"):
            contents.append(Path(f"/proc/{board.proc.pid}/fd/{fd}").read_bytes())
    assert contents, "no memory file for the EEPROM"
    for data in contents:
        assert len(data) == 32768
        assert data[IMAGE_OFFSET:IMAGE_OFFSET + len(image)] == image, "the page image is gone after the resets"
    ctl.close()


def test_the_control_socket_is_its_owners_alone(tmp_path):
    binary = conftest.find_binary("rondelk")
    path = tmp_path / "control.sock"
    proc = subprocess.Popen([str(binary), "--console", "pipe", "--net", "none", "--control", str(path)],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=lambda: os.umask(0))
    try:
        conftest.wait_for(path.exists, timeout=10, what="the control socket")
        mode = path.stat().st_mode
        assert stat.S_ISSOCK(mode)
        assert mode & 0o077 == 0, oct(mode)
    finally:
        conftest.stop_process(proc)


@pytest.mark.parametrize("line, says", [
    ("test.static_address = s3cr3t-value", "the value of 'test.static_address' is not valid"),
    ("no.such.setting = s3cr3t-value", "unknown setting 'no.such.setting'"),
    ("s3cr3t-value", "not a 'key = value' line"),
])
def test_a_refused_setting_names_its_line_but_never_its_value(tmp_path, line, says):
    binary = conftest.find_binary("rondelk")
    settings = tmp_path / "settings.txt"
    settings.write_text("# a comment\n\n" + line + "\n")
    r = subprocess.run([str(binary), "--console", "pipe", "--net", "none", "--settings", str(settings)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert r.returncode == 1
    status = r.stderr.decode()
    assert f"{settings}:3" in status and says in status, status
    assert b"s3cr3t" not in r.stderr + r.stdout


def test_a_second_board_on_the_same_files_is_refused_and_a_dead_boards_socket_replaced(boards, tmp_path):
    eeprom, control = tmp_path / "eeprom.bin", tmp_path / "control.sock"
    first = boards("--net", "none", "--eeprom", eeprom, "--control", control)
    at = first.wait_console(INTERFACE)
    ctl = conftest.ControlClient(control)

    def refused(says, *args):
        second = boards("--net", "none", *args)
        assert second.wait_exit(timeout=20) == 1
        second.wait_status(says)

    refused(f"the EEPROM file {eeprom} is in use by another board; give this board its own with --eeprom FILE "
            "(and --control PATH)", "--eeprom", eeprom, "--control", tmp_path / "other.sock")
    refused(f"control socket {control}: another board is using it; give this board its own with --control PATH",
            "--eeprom", tmp_path / "other.bin", "--control", control)
    # The first board kept both, through a reset too.
    at = reset_and_wait(first, ctl, 1, at)
    assert ctl.ok("leds").startswith("0x")
    refused("is in use by another board", "--eeprom", eeprom, "--control", tmp_path / "third.sock")
    # ./run --fresh does not remove the file from under it.
    r = subprocess.run([str(conftest.SOURCE_DIR / "run"), "--no-build", "--build-dir", conftest.build_dir(),
                        "--eeprom", eeprom, "--control", tmp_path / "fresh.sock", "--fresh", "--exit-after", "1"],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert r.returncode == 1 and b"is in use by a running board" in r.stderr, r.stderr
    assert eeprom.exists()
    ctl.close()

    # A board that dies leaves its socket file behind: the next one takes
    # its place.
    first.proc.kill()
    first.proc.wait(timeout=10)
    assert control.exists()
    third = boards("--net", "none", "--eeprom", eeprom, "--control", control)
    third.wait_console(INTERFACE)
    ctl = conftest.ControlClient(control)
    assert ctl.ok("leds").startswith("0x")
    ctl.close()


@pytest.mark.parametrize("level, shown", [
    ("all", ["lcd: [Strandmesh v6.0.]", "lcd: [MAC:0251E9009001]", "leds: 0x01 [.......*]",
             "leds: 0x00 [........]"]),
    (None, ["lcd: [Strandmesh v6.0.]", "lcd: [MAC:0251E9009001]"]),  # the default: all but the heartbeat
    ("none", []),
])
def test_status_lines_for_the_changes_asked_for(tmp_path, level, shown):
    # Three seconds of board time: LED 0 blinks from the end of the start-up
    # on, the display shows the banner once, then the application tasks'
    # MAC address.
    args = ["--console", "pipe", "--net", "none", "--time", "virtual", "--exit-after", "3"]
    if level is not None:
        args += ["--status", level]
    r = subprocess.run([str(conftest.find_binary("rondelk")), *args], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    status = r.stderr.decode()
    for line in shown:
        assert line in status, status
    leds = [l for l in status.splitlines() if l.startswith("sim: leds:")]
    lcd = [l for l in status.splitlines() if l.startswith("sim: lcd:")]
    assert len(lcd) == (0 if level == "none" else 2), status
    assert len(leds) >= 4 if level == "all" else not leds, status


def test_a_web_login_too_long_for_the_server_stops_the_start_without_showing_it(tmp_path):
    # Each part alone is acceptable; together they exceed what the server's
    # Authorization parser holds, whichever order the lines come in.
    binary = conftest.find_binary("rondelk")
    settings = tmp_path / "settings.txt"
    settings.write_text("web.password = s3cr3t-s3cr3t-s3cr3t\nweb.user = s3cr3t-user\n")
    r = subprocess.run([str(binary), "--console", "pipe", "--net", "none", "--settings", str(settings)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    assert r.returncode == 1
    status = r.stderr.decode()
    assert "web.user, ':' and web.password together are longer than 27 characters" in status, status
    assert b"s3cr3t" not in r.stderr + r.stdout
