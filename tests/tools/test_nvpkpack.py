"""The page-image packer: layout, variables, refusals, reproducibility,
the size report and the reference reader of its verify mode."""

import gzip
import os
import struct

import pytest

import nvpkpack as nv
from conftest import write_site


def pack(src, **kw):
    return nv.pack([src] if not isinstance(src, list) else src, **kw)


def records(image):
    return nv.Image(image).records


def index_pairs(img, page_rec):
    raw = img.content(img.records[page_rec.index + 1])
    return [struct.unpack_from("<II", raw, i) for i in range(0, len(raw), 8)]


# --------------------------------------------------------------------------
# Layout


def test_layout_matches_the_format_byte_for_byte(site):
    # a.htm and b.css happen to share the hash 5354; the index file follows
    # its page and points at the shared empty name.
    image = pack(site({"a.htm": "x~led(3)~y~~", "b.css": "~"}))
    expected = b"".join([
        b"NVPK", bytes([2, 1]), struct.pack("<H", 3),         # header, 3 files
        struct.pack("<HHH", 5354, 0, 5354),                   # hashes: a.htm, "", b.css
        # FAT at 14: name, data, length, time stamp, microtime, flags
        struct.pack("<IIIIIH", 80, 93, 12, 0, 0, 0x0002),     # a.htm, index follows
        struct.pack("<IIIIIH", 86, 105, 16, 0, 0, 0),         # its index file
        struct.pack("<IIIIIH", 87, 121, 1, 0, 0, 0),          # b.css
        b"a.htm\0", b"\0", b"b.css\0",                        # names from 80
        b"x~led(3)~y~~",                                      # contents from 93
        struct.pack("<IIII", 1, 10, 10, 4),                   # ~led(3)~ at 1, ~~ at 10
        b"~",                                                 # not a page: not scanned
    ])
    assert image == expected


@pytest.mark.parametrize("name, value", [
    (b"", 0), (b"a", 194), (b"ab", 584), (b"abc", 1366), (b"aca", 1366),
])
def test_name_hash(name, value):
    assert nv.name_hash(name) == value


def test_only_the_last_sixteen_bytes_of_a_name_count():
    tail = b"0123456789abcdef"
    assert nv.name_hash(b"one/" + tail) == nv.name_hash(b"another/dir/" + tail) == nv.name_hash(tail)


def test_colliding_names_each_open_their_own_file(site):
    files = {"abc": "first", "aca": "second", "a.htm": "third", "b.css": "fourth", "index.htm": "fifth"}
    img = nv.Image(pack(site(files)))
    for name, content in files.items():
        rec = img.open(name.encode())
        assert rec is not None and img.content(rec) == content.encode()
    # A stored name's prefix is not a name of the image.
    assert img.open(b"index") is None
    assert nv.verify(img.data)[1] == []


# --------------------------------------------------------------------------
# Dynamic variables


def test_the_variable_table_numbers_zero_to_fifty_seven():
    table = nv.load_variables()
    assert sorted(v.number for v in table.values()) == list(range(58))


@pytest.mark.parametrize("spelling, number", [
    ("include(header.inc)", 0), ("hellomsg", 1), ("include(footer.inc)", 2), ("", 4),
    ("builddate", 5), ("led(7)", 6), ("led(1)", 12), ("lcdtext", 13),
    ("ledSelected(4,1)", 14), ("ledSelected(4,0)", 15), ("ledSelected(1,0)", 21),
    ("version", 22), ("led(0)", 23), ("btn(0)", 24), ("btn(3)", 27), ("pot", 28),
    ("read_comm(2)", 33), ("write_comm(0)", 34), ("reboot", 46), ("ddns_service(0)", 52),
    ("ddns_host", 57),
])
def test_a_spelling_stores_its_number(site, spelling, number):
    img = nv.Image(pack(site({"p.htm": f"<p>~{spelling}~</p>", "header.inc": "h", "footer.inc": "f"})))
    page = img.open(b"p.htm")
    assert page.flags == nv.FLAG_HAS_INDEX
    assert index_pairs(img, page) == [(3, number)]


def test_index_offsets_ascend_and_point_at_each_opening_tilde(site):
    text = "~led(1)~~led(2)~ ~~ a~~b\n~pot~\n<x>~btn(0)~</x>~~"
    img = nv.Image(pack(site({"page.htm": text})))
    page = img.open(b"page.htm")
    assert img.content(page) == text.encode()  # stored as written
    pairs = index_pairs(img, page)
    assert [n for _, n in pairs] == [12, 11, 4, 4, 28, 24, 4]
    offsets = [o for o, _ in pairs]
    assert offsets == sorted(set(offsets))
    assert all(text[o] == "~" for o in offsets)


@pytest.mark.parametrize("name, scanned", [
    ("a.htm", True), ("a.html", True), ("a.cgi", True), ("a.xml", True), ("A.HTM", True),
    ("a.css", False), ("a.js", False), ("a.txt", False), ("a.htm.bak", False), ("htm", False),
])
def test_only_pages_are_scanned_for_variables(site, name, scanned):
    img = nv.Image(pack(site({name: "x ~pot~ y"})))
    rec = img.open(name.encode())
    assert img.content(rec) == b"x ~pot~ y"
    assert bool(rec.flags & nv.FLAG_HAS_INDEX) == scanned
    assert img.count == (2 if scanned else 1)


def test_index_files_cannot_be_opened_by_name(site):
    img = nv.Image(pack(site({"a.htm": "~pot~", "b.htm": "~pot~"})))
    assert [r.name for r in img.records] == [b"a.htm", b"", b"b.htm", b""]
    assert img.open(b"") is None


# --------------------------------------------------------------------------
# Compression


def test_only_the_named_assets_are_compressed(site):
    css = "body { color: red }\n" * 20
    img = nv.Image(pack(site({"style.css": css, "app.js": "x()", "page.htm": "plain"}),
                        gzip_patterns=["*.css", "page.htm"]))
    style = img.open(b"style.css")
    assert style.flags == nv.FLAG_GZIP
    assert gzip.decompress(img.content(style)) == css.encode()
    assert img.open(b"app.js").flags == 0
    assert img.open(b"page.htm").flags == nv.FLAG_GZIP  # a page without variables may be


# --------------------------------------------------------------------------
# Refusals


BIG = "x" * 33000


@pytest.mark.parametrize("files, kw, message", [
    ({"a.htm": "~led(8)~"}, {}, "a.htm:1: unknown dynamic variable '~led(8)~'"),
    ({"a.htm": "~ledselected(4,1)~"}, {}, "did you mean '~ledSelected(4,1)~'?"),
    ({"a.htm": "<p>\n~include(nav.inc)~"}, {}, "a.htm:2: unknown dynamic variable '~include(nav.inc)~'"),
    ({"a.htm": "5 ~ 6"}, {}, "a.htm:1: '~' without a closing '~'"),
    ({"a.xml": "a ~pot\n~"}, {}, "a.xml:1: '~' without a closing '~' on the same line"),
    ({"header.inc": "<b>~~</b>", "a.htm": "~include(header.inc)~"}, {},
     "header.inc:1: '~' in an include file"),
    ({"menu.inc": "\n~pot~"}, {}, "menu.inc:2: '~' in an include file"),
    ({"a.htm": "~pot~"}, {"gzip_patterns": ["*.htm"]},
     "a.htm: a page with dynamic variables cannot be gzip-compressed"),
    ({"header.inc": "h", "a.htm": "~include(header.inc)~"}, {"gzip_patterns": ["*.inc"]},
     "header.inc: an include file cannot be gzip-compressed"),
    ({"a.htm": "~include(footer.inc)~"}, {}, "a.htm: includes footer.inc, which is not in the image"),
    ({"x" * 89: ""}, {}, "name too long: its request path takes 90 bytes"),
    ({"d/" + "%" + "x" * 84: ""}, {}, "name too long: its request path takes 90 bytes"),
    ({"d" * 89 + "/index.htm": ""}, {}, "name too long: its request path takes 90 bytes"),  # "/ddd..."
    ({"nvpkupload": ""}, {}, "nvpkupload: the server answers this path with its upload form"),
    ({"big.bin": BIG}, {}, "the image takes 33040 bytes, 752 more than the Wi-Fi partition"),
    ({"big.bin": BIG}, {"partition": nv.PARTITIONS["ethernet"]},
     "the image takes 33040 bytes, 472 more than the Ethernet partition"),
])
def test_refusals(site, files, kw, message):
    kw = {"partition": nv.PARTITIONS["wifi"], **kw}
    with pytest.raises(nv.PackError) as e:
        pack(site(files), **kw)
    assert any(message in p for p in e.value.problems), e.value.problems


@pytest.mark.parametrize("name, length", [
    (b"a.htm", 6), (b"a b.htm", 8), (b"a?b=c&d+e%f#", 25), (b"\x7f\x1f", 7),
    (b"index.htm", 1), (b"dir/index.htm", 4), (b"dir/index.html", 15), (b"dirindex.htm", 13),
])
def test_request_path_length(name, length):
    assert nv.request_path_length(name) == length


def test_a_name_in_two_source_folders_is_refused(site):
    one = site({"a.htm": "1", "b.css": ""}, "one")
    two = site({"a.htm": "2", "sub/b.css": ""}, "two")
    with pytest.raises(nv.PackError) as e:
        pack([one, two])
    assert e.value.problems == [f"a.htm: duplicate name, in {one}/a.htm and {two}/a.htm"]


def test_every_problem_is_reported_at_once(site):
    with pytest.raises(nv.PackError) as e:
        pack(site({"a.htm": "~nope~ ~pot", "b.inc": "~"}))
    assert len(e.value.problems) == 3


@pytest.mark.parametrize("files, partition", [
    ({"x" * 88: ""}, "wifi"),                      # a request path of 89 bytes
    ({" " + "x" * 87: ""}, "wifi"),                # a space is sent as '+'
    ({"d" * 88 + "/index.htm": ""}, "wifi"),       # served for the folder's path, "/ddd..."
    ({"f": "x" * (32288 - 34)}, "wifi"),           # exactly the partition's size
    ({"f": "x" * (32568 - 34)}, "ethernet"),
])
def test_limits_that_still_pack(site, files, partition):
    assert len(pack(site(files), partition=nv.PARTITIONS[partition])) <= nv.PARTITIONS[partition][1]


def test_a_refused_pack_writes_no_image(site, tool, tmp_path):
    out = tmp_path / "out.nvpk"
    r = tool("pack", site({"a.htm": "~nope~"}), "-o", out)
    assert r.returncode == 1
    assert r.stderr == "nvpkpack: error: a.htm:1: unknown dynamic variable '~nope~'\n"
    assert not out.exists()


# --------------------------------------------------------------------------
# Reproducibility and the size report


def test_same_input_gives_the_same_bytes(tmp_path, tool):
    files = {"index.htm": "~include(header.inc)~hi~pot~", "header.inc": "<h>", "s/a.css": "a",
             "s/b.css": "b", "z.js": "z", "m.xml": "<v>~led(2)~</v>"}
    # Written in opposite orders, at different times, in different folders.
    one = write_site(tmp_path / "one", files)
    two = write_site(tmp_path / "two", dict(reversed(list(files.items()))))
    for p in (two / "index.htm", two / "s" / "a.css"):
        os.utime(p, (1, 1))
    args = ["--gzip", "*.css"]
    assert tool("pack", one, "-o", tmp_path / "1.nvpk", *args).returncode == 0
    assert tool("pack", two, "-o", tmp_path / "2.nvpk", *args).returncode == 0
    assert (tmp_path / "1.nvpk").read_bytes() == (tmp_path / "2.nvpk").read_bytes()


def test_size_report(site, tool, tmp_path):
    r = tool("pack", site({"f": "x" * 1000}), "-o", tmp_path / "s.nvpk")
    assert r.returncode == 0
    assert r.stdout.splitlines()[1:] == [
        "image size: 1034 bytes",
        "  Wi-Fi partition     32288 bytes: 31254 bytes left",
        "  Ethernet partition  32568 bytes: 31534 bytes left",
    ]
    r = tool("pack", site({"f": "x" * 32300}, "big"), "-o", tmp_path / "b.nvpk", "--partition", "ethernet")
    assert r.returncode == 0
    assert r.stdout.splitlines()[2:] == [
        "  Wi-Fi partition     32288 bytes: does not fit, 46 bytes over",
        "  Ethernet partition  32568 bytes: 234 bytes left",
    ]
    assert tool("verify", tmp_path / "b.nvpk").stdout == tool("verify", tmp_path / "b.nvpk").stdout


# --------------------------------------------------------------------------
# The reference reader of verify mode, on broken images


GOOD = {"a.htm": "<p>~led(1)~ ~pot~</p>", "b.css": "b", "c.css": "c", "d.js": "d"}
A, INDEX, B, C, D = range(5)  # FAT order of GOOD


def fat(i, field=0):
    return nv.HEADER_SIZE + 2 * 5 + 22 * i + field


NAME, DATA, LEN, FLAGS = 0, 4, 8, 20


def put32(img, at, value):
    struct.pack_into("<I", img, at, value)


def put16(img, at, value):
    struct.pack_into("<H", img, at, value)


def swap_index_records(b, r):
    at = r[INDEX].data_off
    b[at:at + 16] = b[at + 8:at + 16] + b[at:at + 8]


def rename_c_to_b(b, r):
    b[r[C].name_off:r[C].name_off + 5] = b"b.css"
    put16(b, 8 + 2 * C, nv.name_hash(b"b.css"))


BROKEN = [
    ("signature", lambda b, r: b.__setitem__(0, ord("X")), "does not start with 'NVPK' 2 1"),
    ("version", lambda b, r: b.__setitem__(5, 2), "does not start with 'NVPK' 2 1"),
    ("header cut", lambda b, r: b.__delitem__(slice(7, None)), "less than its header"),
    ("tables beyond the end", lambda b, r: put16(b, 6, 4000), "the tables of 4000 files end at 96008"),
    ("name outside", lambda b, r: put32(b, fat(C, NAME), 0xFFFFFFF0), "file 3: name at 4294967280, outside the image"),
    ("name without NUL", lambda b, r: put32(b, fat(D, NAME), len(b) - 1), "file 4: name at"),
    ("data beyond the end", lambda b, r: put32(b, fat(C, LEN), 100000), "file 3: contents"),
    ("last file one byte long", lambda b, r: put32(b, fat(D, LEN), 2), "file 4: contents"),
    ("data wrapping", lambda b, r: (put32(b, fat(C, DATA), 0xFFFFFFFF), put32(b, fat(C, LEN), 1)),
     "file 3: contents 4294967295+1 end beyond the image's"),
    ("hash wrong", lambda b, r: put16(b, 8 + 2 * B, 1), "file 2 (b.css): hash 1"),
    ("index on the last file", lambda b, r: put16(b, fat(D, FLAGS), 2), "d.js: flagged with an index file, but it is the last file"),
    ("index descending", swap_index_records, "a.htm: index offsets not ascending"),
    ("unknown number", lambda b, r: put32(b, r[INDEX].data_off + 12, 99), "a.htm: variable number 99 at"),
    ("gzip flag on plain text", lambda b, r: put16(b, fat(B, FLAGS), 1), "b.css: flagged gzip but does not decompress"),
    ("two names alike", rename_c_to_b, "b.css: opening it by name finds file 2, not its own file 3"),
]


@pytest.mark.parametrize("mutate, message", [c[1:] for c in BROKEN], ids=[c[0] for c in BROKEN])
def test_verify_finds_broken_images(site, mutate, message):
    image = bytearray(pack(site(GOOD)))
    img, problems = nv.verify(bytes(image))
    assert problems == [] and [r.name for r in img.records] == [b"a.htm", b"", b"b.css", b"c.css", b"d.js"]
    mutate(image, img.records)
    problems = nv.verify(bytes(image))[1]
    assert any(message in p for p in problems), problems


def test_verify_command(site, tool, tmp_path):
    image = bytearray(pack(site(GOOD)))
    good, bad = tmp_path / "good.nvpk", tmp_path / "bad.nvpk"
    good.write_bytes(image)
    image[0] = 0
    bad.write_bytes(image)
    r = tool("verify", good, "--partition", "wifi")
    assert r.returncode == 0 and "every name opens its own file, every range lies inside the image" in r.stdout
    r = tool("verify", bad)
    assert r.returncode == 1 and r.stderr == "nvpkpack: error: the image does not start with 'NVPK' 2 1\n"
    r = tool("verify", good, "--partition", "100")
    assert r.returncode == 1 and "more than the 100-byte partition holds" in r.stderr


@pytest.mark.parametrize("start, refused", [(0, True), (45, True), (46, False)])
def test_verify_reads_a_name_at_most_255_bytes_far(site, start, refused):
    # The first file's name is pointed into its own 300 bytes of contents,
    # which the next file's one NUL byte ends: a name of 300 - start bytes,
    # readable up to 254.
    image = bytearray(pack(site({"a.txt": "x" * 300, "b.txt": "\0"})))
    recs = nv.Image(bytes(image)).records
    put32(image, nv.HEADER_SIZE + 2 * 2, recs[0].data_off + start)
    problems = nv.verify(bytes(image))[1]
    assert any("has no NUL within 255 bytes" in p for p in problems) == refused, problems
