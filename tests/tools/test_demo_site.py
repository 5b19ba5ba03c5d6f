"""The demo web site: it packs, verifies and fits, uses every dynamic
variable, and its pages are sound HTML whose forms match what the board's
callbacks read. The board's server is not needed: each page is rendered
here with outputs like the firmware's."""

import html.parser
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

import nvpkpack as nv
from conftest import WEB

TABLE = nv.load_variables()

# The pages and forms that the web application's callbacks look for.
EXPECTED = ["index.htm", "forms.htm", "cookies.htm", "leds.cgi", "upload.htm",
            "protect/config.htm", "protect/reboot.htm", "header.inc", "footer.inc", "status.xml"]

# What the firmware prints for each variable, roughly, with all LEDs on.
SAMPLE = {
    "hellomsg": "Hello, Bob", "cookiename": "Bob", "": "~", "builddate": "Jan  1 2025 12:00:00",
    "version": "v6.0.04-Beta", "pot": "512", "uploadedmd5": "<b>Upload a File</b>",
    "snmp_en": "block", "status_fail": "none", "status_ok": "none", "smtps_en": "none",
    "config_mac": "02:8a:5c:00:00:01", "config_hostname": "DUREDUZUR", "config_dhcpchecked": "checked",
    "config_ip": "192.168.2.105", "config_gw": "192.168.2.1", "config_subnet": "255.255.255.0",
    "config_dns1": "192.168.2.1", "config_dns2": "0.0.0.0", "rebootaddr": "DUREDUZUR",
    "ddns_status": "fail", "ddns_status_msg": "The Dynamic DNS Client is not enabled.",
}


def output(var):
    if var.include:
        return (WEB / var.include.decode()).read_text()
    if var.spelling.startswith("led("):
        return "1"
    if var.spelling.startswith("ledSelected("):
        return "SELECTED" if var.spelling.endswith(",1)") else ""
    if var.spelling.startswith("btn("):
        return "up"
    return SAMPLE.get(var.spelling, "")


def render(name):
    """The page as a browser receives it."""
    text = (WEB / name).read_bytes()
    out, pos = [], 0
    for off, var in nv.scan_variables(name.encode(), text, TABLE):
        out.append(text[pos:off].decode())
        out.append(output(var))
        pos = text.index(b"~", off + 1) + 1
    out.append(text[pos:].decode())
    return "".join(out)


def site_files():
    return sorted(p.relative_to(WEB).as_posix() for p in WEB.rglob("*") if p.is_file())


PAGES = [n for n in site_files() if n.endswith((".htm", ".html"))]


@pytest.fixture(scope="module")
def demo(tmp_path_factory, request):
    out = tmp_path_factory.mktemp("demo") / "demo.nvpk"
    r = subprocess.run(["/usr/bin/python3", "-B", str(nv.__file__), "pack", str(WEB), "-o", str(out)],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return out, r.stdout


# --------------------------------------------------------------------------
# The image


def test_the_demo_packs_verifies_and_fits_with_room_to_spare(demo, tool):
    image, report = demo
    size = image.stat().st_size
    assert f"image size: {size} bytes" in report
    r = tool("verify", image, "--partition", "wifi")
    assert r.returncode == 0, r.stderr
    wifi = nv.PARTITIONS["wifi"][1]
    assert size <= wifi * 3 // 4, f"{size} bytes leave too little of the {wifi}-byte partition"


def test_the_demo_holds_the_expected_pages(demo):
    img = nv.Image(demo[0].read_bytes())
    names = {r.name.decode() for r in img.records if r.name}
    assert set(EXPECTED) <= names
    assert names == set(site_files())


def test_the_demo_uses_every_dynamic_variable():
    used = set()
    for name in site_files():
        if nv.is_page(name.encode()):
            used |= {v.number for _, v in nv.scan_variables(name.encode(), (WEB / name).read_bytes(), TABLE)}
    assert used == set(range(58))


def test_the_site_is_plain_ascii():
    for name in site_files():
        (WEB / name).read_bytes().decode("ascii")


# --------------------------------------------------------------------------
# The pages as HTML


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
# Elements that end an open <p> when they start: a page that nests them in a
# paragraph falls apart in the browser.
BLOCK = {"address", "article", "aside", "div", "dl", "fieldset", "footer", "form", "h1", "h2", "h3",
         "header", "hr", "main", "nav", "ol", "p", "pre", "section", "table", "ul"}


class Page(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.stack, self.problems, self.ids = [], [], []
        self.links, self.forms, self.elements = [], [], []
        self.doctype = False
        self.feed(text)
        self.close()
        if self.stack:
            self.problems.append(f"unclosed: {self.stack}")

    def handle_decl(self, decl):
        self.doctype = decl.lower() == "doctype html"

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.elements.append((tag, a))
        if tag in BLOCK and "p" in self.stack:
            self.problems.append(f"<{tag}> inside <p>")
        if "id" in a:
            self.ids.append(a["id"])
        for attr in ("href", "src", "action"):
            if attr in a:
                self.links.append(a[attr])
        if tag == "form":
            self.forms.append({"method": a.get("method", "get"), "action": a.get("action"),
                               "enctype": a.get("enctype"), "fields": []})
        if tag in ("input", "select", "textarea", "button") and self.forms and "form" in self.stack + [tag]:
            self.forms[-1]["fields"].append((tag, a))
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        if tag not in VOID:
            self.problems.append(f"<{tag}/> is not a void element")
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in VOID:
            self.problems.append(f"</{tag}> closes a void element")
        elif not self.stack or self.stack[-1] != tag:
            self.problems.append(f"</{tag}> while {self.stack[-1:] or 'nothing'} is open")
        else:
            self.stack.pop()


def parse(name):
    return Page(render(name))


@pytest.mark.parametrize("name", PAGES)
def test_pages_are_well_formed(name):
    page = parse(name)
    assert page.problems == []
    assert page.doctype
    assert len(page.ids) == len(set(page.ids)), "duplicate ids"
    assert ("title", {}) in page.elements


@pytest.mark.parametrize("name", PAGES)
def test_links_lead_to_files_of_the_site(name):
    for link in parse(name).links:
        if link.startswith("http://DUREDUZUR/"):
            continue  # the board's own host name, printed by ~rebootaddr~
        assert link.startswith("/"), f"{link}: relative links break on the pages below protect/"
        path = link.split("?")[0][1:]
        assert path in ("", "nvpkupload") or (WEB / path).is_file(), link


def named_fields(form):
    """The names that a form sends: disabled controls send nothing."""
    return [a["name"] for tag, a in form["fields"] if "name" in a and "disabled" not in a]


def forms(name, method):
    return [f for f in parse(name).forms if f["method"] == method]


def test_forms_page_sends_the_led_and_lcd_fields():
    (get,) = forms("forms.htm", "get")
    assert get["action"] == "/forms.htm"
    assert named_fields(get) == ["led4", "led3", "led2", "led1"]
    assert all(tag == "select" for tag, a in get["fields"] if "name" in a)
    options = [a for tag, a in parse("forms.htm").elements if tag == "option"]
    assert [o["value"] for o in options] == ["1", "0"] * 4
    assert sum("selected" in o for o in options) == 4  # with every LED on: each "On"
    (post,) = forms("forms.htm", "post")
    assert post["action"] == "/forms.htm" and named_fields(post) == ["lcd"]


def test_cookies_page_sends_the_name_first():
    (get,) = forms("cookies.htm", "get")
    assert get["action"] == "/cookies.htm" and named_fields(get) == ["name"]


def test_upload_page_posts_one_file_as_multipart():
    (post,) = forms("upload.htm", "post")
    assert post["action"] == "/upload.htm" and post["enctype"] == "multipart/form-data"
    assert [a.get("type") for tag, a in post["fields"] if tag == "input"] == ["file"]


def test_config_page_posts_only_the_settings_fields():
    (post,) = parse("protect/config.htm").forms
    assert post["method"] == "post" and post["action"] == "/protect/config.htm"
    fields = named_fields(post)
    # The board reads each field name into 4 characters.
    assert sorted(fields) == sorted(["mac", "host", "ip", "gw", "sub", "dns1", "dns2", "dhcp"])
    assert all(len(f) <= 4 for f in fields)


# The board takes a query of at most 97 bytes, and the settings form only
# when its whole body fits the 512-byte receive FIFO.
@pytest.mark.parametrize("name, method, limit", [
    ("forms.htm", "get", 97), ("cookies.htm", "get", 97), ("protect/config.htm", "post", 512),
])
def test_a_form_filled_to_its_limits_fits_the_request(name, method, limit):
    for form in forms(name, method):
        size = 0
        for tag, a in form["fields"]:
            if "name" not in a or "disabled" in a:
                continue
            if tag == "select":
                longest = 1  # the options' values are single digits
            elif a.get("type") == "checkbox":
                longest = len(a["value"])
            else:
                assert "maxlength" in a, f"{a['name']} has no length limit"
                longest = 3 * int(a["maxlength"])  # every byte %XX-encoded
            size += len(a["name"]) + 1 + longest + 1  # name=value&
        assert size - 1 <= limit, f"{name}: up to {size - 1} bytes"


def test_reboot_page_restarts_only_after_its_text():
    text = (WEB / "protect/reboot.htm").read_text()
    assert text.rstrip().endswith("~reboot~")


def test_live_state_elements_exist_for_the_script():
    page = parse("index.htm")
    assert {"leds", "live", "pot", "potv", "btn0", "btn1", "btn2", "btn3"} <= set(page.ids)
    leds = sorted(a["data-led"] for tag, a in page.elements if "data-led" in a)
    assert leds == [str(i) for i in range(8)]
    script = (WEB / "app.js").read_text()
    for url in ("/status.xml", "/leds.cgi?led="):
        assert url in script


@pytest.mark.parametrize("name, tags", [
    ("status.xml", [f"led{i}" for i in range(8)] + [f"btn{i}" for i in range(4)] + ["pot"]),
    ("leds.cgi", [f"led{i}" for i in range(8)]),
])
def test_the_polled_state_is_well_formed_xml(name, tags):
    root = ET.fromstring(render(name))
    assert [e.tag for e in root] == sorted(tags, key=tags.index)
    assert all(e.text in ("1", "up", "512") for e in root)


def test_the_script_parses():
    assert shutil.which("node"), "node is not installed (tools/setup-deps installs it)"
    r = subprocess.run(["node", "--check", str(WEB / "app.js")], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr


def test_the_stylesheet_braces_balance():
    css = re.sub(r"/\*.*?\*/", "", (WEB / "style.css").read_text(), flags=re.S)
    depth = 0
    for c in css:
        depth += {"{": 1, "}": -1}.get(c, 0)
        assert depth in (0, 1)
    assert depth == 0


# --------------------------------------------------------------------------
# The live state in a real browser (the pages rendered here, served by a
# local HTTP server, with a board state other than the one rendered)


BROWSER = shutil.which("chromium-headless-shell") or shutil.which("chromium")


def test_the_overview_follows_the_polled_state(tmp_path):
    assert BROWSER, "no headless Chromium installed (tools/setup-deps installs chromium-headless-shell)"
    import functools
    import http.server
    import threading

    for name in site_files():
        out = tmp_path / name
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(render(name) if nv.is_page(name.encode()) else (WEB / name).read_text())
    state = render("status.xml").replace("<led3>1</led3>", "<led3>0</led3>")
    state = state.replace("<btn2>up</btn2>", "<btn2>dn</btn2>").replace("<pot>512</pot>", "<pot>100</pot>")
    (tmp_path / "status.xml").write_text(state)

    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    handler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        r = subprocess.run([BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=3000",
                            "--dump-dom", f"http://127.0.0.1:{server.server_address[1]}/index.htm"],
                           capture_output=True, text=True, timeout=120)
    finally:
        server.shutdown()
        server.server_close()
    page = Page(r.stdout)
    by_id = {a.get("id"): a for tag, a in page.elements if "id" in a}
    leds = {a["data-led"]: a["data-on"] for tag, a in page.elements if "data-led" in a}
    assert leds == {str(i): ("0" if i == 3 else "1") for i in range(8)}
    assert by_id["btn2"]["data-s"] == "dn" and by_id["btn1"]["data-s"] == "up"
    assert by_id["pot"]["value"] == "100"
    assert ("a", {"href": "/index.htm", "aria-current": "page"}) in page.elements
