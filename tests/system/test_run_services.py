# ctest-cost: 40
"""./run with its cloud and weather services on the host: it starts both on
loopback ports and Unix sockets, the board reaches them through user-mode
networking's guest forwards, and the whole cycle shows: the store, the
read with a toggle mask set on the cloud service's admin port toggling
LEDs 0 and 2, and the weather report on the display. Stopping ./run stops
the board and the services."""

import json
import re
import socket
import urllib.request

import conftest

RUN = conftest.SOURCE_DIR / "run"
LEDS = re.compile(r"leds: 0x([0-9a-f]{2}) ")
SERVICE = re.compile(r"\./run: (cloud|weather)-service on http://127\.0\.0\.1:(\d+)/ "
                     r"\(admin http://127\.0\.0\.1:(\d+)/\), for the board at (10\.0\.2\.\d+):80")


def records(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines()[1:] if line.startswith("{")]


def test_the_cycle_against_the_host_services(tmp_path, board_processes):
    conftest.find_binary("rondelk")  # skips when the image is not built
    control = tmp_path / "control.sock"
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        web = s.getsockname()[1]
    board = board_processes([RUN, "--build-dir", conftest.build_dir(), "--eeprom", tmp_path / "eeprom.bin",
                             "--control", control, "--forward", f"tcp:{web}:80", "--status", "all",
                             "--exit-after", "150"], cwd=conftest.SOURCE_DIR)
    # The build may come first. Each service's line: name, port, admin port
    # and the board's address for it.
    services = {}
    at = 0
    while len(services) < 2:
        at = board.wait_status("-service on http://127.0.0.1:", timeout=240, start=at)
        m = SERVICE.search(board.status()[at - 1])
        assert m, board.status()[at - 1]
        services[m.group(1)] = (int(m.group(2)), int(m.group(3)), m.group(4))
    assert services["cloud"][2] == "10.0.2.100" and services["weather"][2] == "10.0.2.101"
    board.wait_status("the board's connections to 10.0.2.100:80 reach")

    cloud_log = tmp_path / "cloud-service.log"
    first = conftest.wait_for(lambda: records(cloud_log), timeout=60, what="the board's first request")[0]
    assert (first["method"], first["user"], first["status"]) == ("PUT", "ploxur", 200)
    assert "<buttons>15</buttons>" in first["body"]

    # A toggle mask of 5 for the next read, handed out again if the read was
    # cut short (on a loaded host the board may not take every byte before
    # the service's close ends it: the store after the read says whether
    # LED 2, which only the toggle changes, changed), or if a heartbeat flip
    # of LED 0 fell in the same millisecond and hides LED 0's change.
    admin = f"http://127.0.0.1:{services['cloud'][1]}/ledtoggle"
    seen = 0
    led2 = False
    for _ in range(6):
        steps_before = len(board.status())
        with urllib.request.urlopen(urllib.request.Request(admin, data=b"5", method="PUT"), timeout=10) as reply:
            assert reply.status == 200

        def handed_then_stored():
            log = records(cloud_log)
            for i, r in enumerate(log[seen:], seen):
                if r.get("ledtoggle") == 5:
                    stores = [(j, s) for j, s in enumerate(log[i + 1:], i + 1) if s["method"] == "PUT"]
                    return stores[0] if stores else None
            return None

        seen, store = conftest.wait_for(handed_then_stored, timeout=30, what="the store after a read of 5")
        seen += 1
        if bool(int(re.search(r"<leds>(\d+)</leds>", store["body"]).group(1)) & 0x04) == led2:
            continue
        led2 = not led2
        step = conftest.wait_for(lambda: led_change(board, 0x04, steps_before), timeout=10,
                                 what="LED 2's change on the status output")
        if step == 0x05:
            break
    else:
        raise AssertionError("LEDs 0 and 2 never toggled together")

    board.wait_status("lcd: [Weather Report  ] [Toronto: -3 degC]", timeout=75)
    weather = records(tmp_path / "weather-service.log")
    assert weather and weather[0]["path"] == "/forecastrss?w=4118&u=c"

    # Stopping ./run stops the board and the services with it.
    board.stop()
    for name in ("cloud-service.sock", "weather-service.sock", "control.sock"):
        conftest.wait_for(lambda: refused(tmp_path / name), timeout=10, what=f"nothing answering on {name}")


def led_change(board, bits, start):
    """The first change between two LED status lines from line `start` on
    that touches `bits`, as the mask of what changed; none yet."""
    steps = [(i, int(m.group(1), 16)) for i, line in enumerate(board.status()) if (m := LEDS.search(line))]
    for (_, before), (j, after) in zip(steps, steps[1:]):
        if j >= start and (before ^ after) & bits:
            return before ^ after
    return None


def refused(path):
    with socket.socket(socket.AF_UNIX) as s:
        try:
            s.connect(str(path))
        except (ConnectionRefusedError, FileNotFoundError):
            return True
    return False
