# ctest-cost: 30
"""The demo pages in a real browser, on both product images: headless
Chromium, driven through chromedriver, uses the board's pages over the TAP
link (the Wi-Fi image's through its simulated access point) while the test
changes the board's outside through the control socket. The overview
follows the potentiometer, the buttons and the LEDs without a reload, shows
the board as offline while its cable is out, the LED and LCD forms reach
the board, and the protected settings page opens with the login. A
screenshot of the overview is kept under the build tree
(tests/system/artifacts/index-IMAGE.png).
"""

import json

import pytest

import conftest
import webboard


# On both product images: the Ethernet image, and the Wi-Fi image through
# its simulated access point.
@pytest.fixture(scope="module", params=["rondelk", "rondelk_wifi"])
def web(tmp_path_factory, request):
    ns, board = webboard.start(tmp_path_factory, image=request.param)
    try:
        yield ns, board
    finally:
        board.close()
        ns.close()


def test_a_browser_uses_the_pages(web):
    assert webboard.browser_available(), "chromium and chromedriver are not installed (tools/setup-deps does)"
    ns, board = web
    artifacts = conftest.build_dir() / "tests" / "system" / "artifacts"
    artifacts.mkdir(parents=True, exist_ok=True)
    shot = artifacts / f"index-{board.image}.png"
    shot.unlink(missing_ok=True)
    r = ns.run("/usr/bin/python3", "-B", webboard.HERE / "browser_session.py", webboard.BOARD_IP,
               board.control_path, shot, check=False, timeout=240)
    assert r.returncode == 0, f"the browser session failed:\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}"
    found = json.loads(r.stdout.strip().splitlines()[-1])

    assert found["title"] == "Strandmesh demo board"
    assert found["pot"] == "900"
    assert found["buttons"] and found["led3_clicked"]
    assert found["offline_class"]
    assert found["leds_after_form"] == 0x0A  # LEDs 3 and 1 on, 4 and 2 off
    assert found["form_shows"] == ["Off", "On", "Off", "On"]
    assert found["lcd"] == "Hi from Chromium"
    assert found["after_lcd_url"].endswith("/forms.htm")
    assert found["fields_without_login"] == 0
    assert found["config_ip"] == webboard.BOARD_IP and found["config_host"].startswith("DUREDUZUR")
    assert shot.is_file() and shot.stat().st_size > 10000
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    board.assert_healthy()
