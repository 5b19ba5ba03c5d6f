"""The Ethernet image boots on a TAP device in a network namespace of the
test's own: the boot transcript byte for byte, the banner on the display,
the link, frames from Linux reaching the stack's receive dispatch (seen in
the Ethernet controller's counters on the control socket and in a pcap
capture of the wire), a board reset that keeps the console, the network
attachment and the control socket, and a clean stop at the exit time."""

import re
import struct
import subprocess

import pytest

import conftest

BOARD_MAC = "02:00:00:66:00:02"
OTHER_MAC = "02:00:00:66:00:99"
BOARD_IP = "192.168.77.2"
TAP = "smtap0"
ETHERTYPE_TEST = 0x88B5  # local experimental: no module of the stack takes it

MOUNTED = b"SYS_Initialize: The nvpk2 File System is mounted.\r\n"
IMAGE_OFFSET = 200  # the Ethernet image's page-image partition in the EEPROM
STARTED = (
    b"\r\n\n\n ---  TCPIP Demo Starts!  --- \r\n"
    b"TCP/IP Stack Initialization Started \n\r"
    b"TCP/IP Stack Initialization Ended - success \n\r"
    b"    Interface QEL9000 on host DUREDUZUR       - NBNS enabled\r\n"
)
# Then, on the main loop's second pass, the application tasks' start.
APP_STARTED = conftest.app_started(BOARD_MAC)
READY = conftest.app_ready(BOARD_MAC)
MAC_LINE = "MAC:" + BOARD_MAC.replace(":", "").upper()


def board_argv(tmp_path, *extra, page_image=True):
    binary = conftest.find_binary("rondelk")
    argv = [binary, "--net", f"tap:{TAP}", "--console", "pipe", "--time", "live", "--mac", BOARD_MAC,
            "--eeprom", tmp_path / "eeprom.bin", "--control", tmp_path / "control.sock",
            "--pcap", tmp_path / "wire.pcap"]
    if page_image:
        argv += ["--page-image", conftest.demo_image()]
    return argv + list(extra)


@pytest.fixture
def board_env(tap, tmp_path, board_processes):
    def start(*extra, **kw):
        return board_processes(board_argv(tmp_path, *extra, **kw), ns=tap.ns)

    return start


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def send_frames(ns, frames):
    """Sends raw Ethernet frames from the namespace's side of the TAP."""
    script = (
        "import socket, sys\n"
        "s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
        f"s.bind(({TAP!r}, 0))\n"
        "for h in sys.argv[1:]:\n"
        "    s.send(bytes.fromhex(h))\n")
    ns.run("/usr/bin/python3", "-c", script, *[f.hex() for f in frames])


def test_frame(dst, seq):
    payload = b"strandmesh-test" + struct.pack("!H", seq)
    frame = mac_bytes(dst) + bytes.fromhex("5e0000660001") + struct.pack("!H", ETHERTYPE_TEST) + payload
    return frame + bytes(max(0, 60 - len(frame)))


test_frame.__test__ = False  # a helper, not a test


def read_pcap(path):
    data = path.read_bytes()
    magic, major, minor = struct.unpack_from("<IHH", data, 0)
    assert (magic, major, minor) == (0xA1B2C3D4, 2, 4)
    assert struct.unpack_from("<I", data, 20)[0] == 1, "Ethernet link type"
    frames, at = [], 24
    while at + 16 <= len(data):
        _, _, incl, orig = struct.unpack_from("<IIII", data, at)
        frames.append(data[at + 16:at + 16 + incl])
        at += 16 + incl
    return frames


def wait_link(ctl, up=True, timeout=10.0):
    want = "up" if up else "down"
    return conftest.wait_for(lambda: ctl.counters()["link"] == want, timeout=timeout, what=f"link {want}")


def test_boot_transcript_with_the_page_image(board_env):
    board = board_env()
    board.wait_console(READY)
    assert re.fullmatch(re.escape(MOUNTED + STARTED) + APP_STARTED, board.console()), \
        "nothing before, between or after the start-up lines"
    ctl = conftest.ControlClient(board.argv[board.argv.index("--control") + 1])
    # The banner, then the application tasks' MAC address over it.
    at = board.wait_status("lcd: [Strandmesh v6.0.] [                ]")
    board.wait_status(f"lcd: [{MAC_LINE}] [                ]", start=at)
    assert ctl.ok("lcd 0") == MAC_LINE
    assert ctl.ok("lcd 1") == " " * 16
    ctl.close()


def test_boot_transcript_without_a_page_image(board_env, tmp_path):
    board = board_env(page_image=False)
    board.wait_console(READY)
    # An erased image partition mounts all the same: it just has no files.
    assert re.fullmatch(re.escape(MOUNTED + STARTED) + APP_STARTED, board.console())
    assert (tmp_path / "eeprom.bin").read_bytes() == b"\xff" * 32768


def test_the_link_comes_up_and_follows_the_cable(board_env, tap):
    board = board_env()
    board.wait_console(STARTED)
    ctl = conftest.ControlClient(board.argv[board.argv.index("--control") + 1])
    wait_link(ctl)
    link = tap.ns.run("ip", "-o", "link", "show", TAP).stdout
    assert "LOWER_UP" in link

    assert ctl.ok("link down") == ""
    wait_link(ctl, up=False)
    assert ctl.ok("link") == "down"
    assert "NO-CARRIER" in tap.ns.run("ip", "-o", "link", "show", TAP).stdout, "Linux sees the cable pulled"

    assert ctl.ok("link up") == ""
    wait_link(ctl)
    conftest.wait_for(lambda: "LOWER_UP" in tap.ns.run("ip", "-o", "link", "show", TAP).stdout,
                      timeout=5, what="carrier back on the TAP device")
    ctl.close()


def test_frames_from_linux_reach_the_receive_dispatch(board_env, tap, tmp_path):
    board = board_env()
    board.wait_console(STARTED)
    ctl = conftest.ControlClient(tmp_path / "control.sock")
    wait_link(ctl)
    before = ctl.counters()

    send_frames(tap.ns, [test_frame(BOARD_MAC, i) for i in range(5)] + [test_frame(OTHER_MAC, i) for i in range(3)])

    def settled():
        c = ctl.counters()
        stored = int(c["rx_frames"]) - int(before["rx_frames"])
        released = int(c["rx_released"]) - int(before["rx_released"])
        return c if stored >= 5 and released == stored and c["pending"] == "0" else None

    after = conftest.wait_for(settled, timeout=10, what="the five frames stored and released by the stack")
    # Frames for another station never reach the ring.
    assert int(after["rx_dropped_filter"]) - int(before["rx_dropped_filter"]) >= 3

    # The capture holds every frame offered to the board, in order.
    def captured():
        frames = read_pcap(tmp_path / "wire.pcap")
        ours = [f for f in frames if f[12:14] == struct.pack("!H", ETHERTYPE_TEST)]
        return ours if len(ours) == 8 else None

    ours = conftest.wait_for(captured, timeout=5, what="the eight test frames in the capture")
    assert [f[:6] for f in ours] == [mac_bytes(BOARD_MAC)] * 5 + [mac_bytes(OTHER_MAC)] * 3
    assert [struct.unpack("!H", f[29:31])[0] for f in ours] == [0, 1, 2, 3, 4, 0, 1, 2]
    ctl.close()


def test_static_address_is_reported_on_console_and_display(board_env, tmp_path):
    settings = tmp_path / "settings.txt"
    settings.write_text(f"test.static_address = {BOARD_IP}/24\ntest.static_gateway = 192.168.77.1\n")
    board = board_env("--settings", settings)
    report = b"Interface Name is: QEL9000\r\nNew IP Address is: " + BOARD_IP.encode() + b"\r\n"
    board.wait_console(READY)
    # The first pass reports the address, the second starts the application.
    assert re.fullmatch(re.escape(MOUNTED + STARTED + report) + APP_STARTED, board.console())
    # The address shows on the second line until the application writes its
    # MAC address on the first, which redraws the second from blanks.
    at = board.wait_status(f"lcd: [Strandmesh v6.0.] [{BOARD_IP:<16}]", timeout=5)
    board.wait_status(f"lcd: [{MAC_LINE}] [                ]", timeout=5, start=at)


def test_heartbeat_led_blinks(board_env, tmp_path):
    # The heartbeat's own status lines are shown only when asked for.
    board = board_env("--status", "all")
    board.wait_console(STARTED)
    at = board.wait_status("leds: 0x01 [.......*]", timeout=5)
    at = board.wait_status("leds: 0x00 [........]", timeout=5, start=at)
    board.wait_status("leds: 0x01 [.......*]", timeout=5, start=at)


def test_a_reset_keeps_console_network_and_control_socket(board_env, tap, tmp_path):
    board = board_env()
    first = board.wait_console(READY)
    ctl = conftest.ControlClient(tmp_path / "control.sock")
    wait_link(ctl)

    # From the console: the command processor's reset.
    board.type("reset\r")
    second = board.wait_console(b" *** System Reboot ***\r\n" + MOUNTED + STARTED, start=first)
    second = board.wait_console(READY, start=second)
    board.wait_status("restarted after a board reset (1 so far)")
    # The same control connection still answers, from the new firmware
    # (whose application tasks write the display once their start output is
    # out).
    conftest.wait_for(lambda: ctl.ok("lcd 0") == MAC_LINE, timeout=5, what="the MAC address on the display")
    wait_link(ctl)

    # From the control socket, with the cable pulled and a command behind
    # the reset in the same write: it runs on the restarted board, which has
    # the image's own commands by then, and the cable stays pulled.
    assert ctl.ok("link down") == ""
    wait_link(ctl, up=False)
    ctl.sock.sendall(b"reset\ncounters\n")
    assert ctl.reply("reset") == "ok"
    assert "link=down" in ctl.reply("counters").split(), "the image's command on the restarted board"
    board.wait_console(MOUNTED + STARTED, start=second)
    board.wait_status("restarted after a board reset (2 so far)")
    assert ctl.ok("link") == "down"
    assert "NO-CARRIER" in tap.ns.run("ip", "-o", "link", "show", TAP).stdout, "Linux still sees no cable"
    assert ctl.ok("link up") == ""
    wait_link(ctl)
    conftest.wait_for(lambda: "LOWER_UP" in tap.ns.run("ip", "-o", "link", "show", TAP).stdout,
                      timeout=5, what="carrier back on the TAP device")

    # Frames still reach the board, and the capture goes on in the same file.
    before = ctl.counters()
    send_frames(tap.ns, [test_frame(BOARD_MAC, 7)])
    conftest.wait_for(lambda: int(ctl.counters()["rx_released"]) > int(before["rx_released"]),
                      timeout=10, what="a frame after the resets")
    frames = read_pcap(tmp_path / "wire.pcap")
    assert any(f[12:14] == struct.pack("!H", ETHERTYPE_TEST) for f in frames)
    # The EEPROM was kept: the page image programmed at the first start is
    # still in it after both resets.
    assert board.console().count(MOUNTED) == 3
    image = conftest.demo_image().read_bytes()
    assert (tmp_path / "eeprom.bin").read_bytes()[IMAGE_OFFSET:IMAGE_OFFSET + len(image)] == image
    ctl.close()


def test_stops_cleanly_at_the_exit_time(board_env):
    # Board time, not the host's: on a loaded machine 2 s of live time can
    # pass before the firmware has printed a line.
    board = board_env("--exit-after", "2", "--time", "virtual")
    board.wait_console(STARTED)
    assert board.wait_exit(timeout=20) == 0
    board.wait_status("s of board time are over; stopping", timeout=5)
