#!/usr/bin/env python3
"""Packs a folder of web files into an NVPK page image, and checks images.

    nvpkpack.py pack SRC [SRC...] -o IMAGE [--partition wifi|ethernet|BYTES]
                [--gzip PATTERN]...
    nvpkpack.py verify IMAGE [--partition wifi|ethernet|BYTES]

The image layout, all numbers little-endian:

    offset 0        "NVPK", 2, 1, file count N (16 bits)
    offset 8        N name hashes (16 bits each), in FAT order
    offset 8 + 2N   N FAT records of 22 bytes: name offset, data offset,
                    length, time stamp, microtime (32 bits each), flags (16)
    then            the names, NUL-terminated, then the contents

Pages (htm, html, cgi, xml) may hold dynamic variables written ~spelling~;
the spellings and their numbers are the table in variables.tsv next to this
file. The page keeps its text as written. Its FAT record gets flag bit 1 and
the very next record is its index file: (offset of the opening '~', number)
pairs of 32 bits each, in page order. Index files have an empty name, which
the firmware never opens by name, so they cannot be fetched as pages. A
literal '~' in a page is written ~~, the variable that prints one '~'.

The output depends only on the names and contents of the input files (not
on time stamps or directory order), so two runs give identical bytes.
"""

import argparse
import dataclasses
import difflib
import fnmatch
import gzip
import os
import struct
import sys
import zlib

SIGNATURE = b"NVPK"
VERSION = (2, 1)
HEADER_SIZE = 8
HASH_SIZE = 2
FAT_RECORD_SIZE = 22
FLAG_GZIP = 0x0001
FLAG_HAS_INDEX = 0x0002
INDEX_RECORD_SIZE = 8

# The image partitions of the two firmware images.
PARTITIONS = {"wifi": ("Wi-Fi", 32288), "ethernet": ("Ethernet", 32568)}
DEFAULT_PARTITION = "wifi"

# The reader compares a name over at most 255 bytes, so 254 characters and
# the NUL.
NAME_READ_LIMIT = 255

# The server takes a request path of fewer than 90 bytes before decoding,
# the leading '/' included, and serves the path without its first byte.
REQUEST_PATH_LIMIT = 90

# The server answers this path with its built-in upload form, so a file of
# this name could never be served.
UPLOAD_PATH_NAME = b"nvpkupload"

# The file the server serves for a folder's own path.
DEFAULT_FILE = b"index.htm"

# The server sends these file types through the variable scanner.
PAGE_EXTENSIONS = (".htm", ".html", ".cgi", ".xml")

TILDE = ord("~")

VARIABLES_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "variables.tsv")


class PackError(Exception):
    """The input or the image cannot work on the board; the message says why."""

    def __init__(self, problems):
        self.problems = list(problems)
        super().__init__("\n".join(self.problems))


# --------------------------------------------------------------------------
# The table of dynamic variables


@dataclasses.dataclass(frozen=True)
class Variable:
    number: int
    spelling: str
    routine: str

    @property
    def include(self):
        """The file that this variable includes into the page, or None."""
        if self.spelling.startswith("include(") and self.spelling.endswith(")"):
            return self.spelling[len("include("):-1].encode()
        return None


def load_variables(path=VARIABLES_FILE):
    """Reads the variable table; returns {spelling: Variable}."""
    table = {}
    numbers = set()
    with open(path, encoding="ascii") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 3 or not fields[0].isdigit():
                raise PackError([f"{path}:{lineno}: expected number, spelling and routine separated by tabs"])
            var = Variable(int(fields[0]), fields[1], fields[2])
            if var.spelling in table or var.number in numbers:
                raise PackError([f"{path}:{lineno}: number or spelling given twice"])
            table[var.spelling] = var
            numbers.add(var.number)
    return table


# --------------------------------------------------------------------------
# Names


def name_hash(name):
    """The reader's 16-bit name hash: add each byte, then double."""
    h = 0
    for c in name:
        h = ((h + c) & 0xFFFF) * 2 & 0xFFFF
    return h


def encoded_length(text):
    """Bytes that text takes in a request path.

    The request line ends the path at a space and the query at '?'; the
    server's decoding turns '+' into a space and ends the path at '=' or
    '&'. A space can be sent as '+'; those five, '%', '#' (a browser's
    fragment), control bytes and bytes from 0x7F on need %XX.
    """
    n = 0
    for c in text:
        if c == 0x20:
            n += 1
        elif c < 0x20 or c >= 0x7F or c in b"?=&+%#":
            n += 3
        else:
            n += 1
    return n


def request_path_length(name):
    """Bytes of the shortest request path that the server serves name for.

    The path is '/' and the name; a folder's index.htm is also served for
    the folder's own path ("/" for the top one, "/dir" for dir/index.htm),
    since the server adds "/index.htm" to a path that names no file.
    """
    n = 1 + encoded_length(name)
    if name == DEFAULT_FILE or name.endswith(b"/" + DEFAULT_FILE):
        folder = name[:-len(DEFAULT_FILE)].removesuffix(b"/")
        n = min(n, 1 + encoded_length(folder))
    return n


def display(name):
    return name.decode("utf-8", "backslashreplace")


# --------------------------------------------------------------------------
# Reading the source folder


@dataclasses.dataclass
class SourceFile:
    name: bytes          # path in the image, '/' separated, no leading '/'
    content: bytes
    origin: str          # where it came from, for messages


def collect(sources):
    """Every regular file below the source folders, in name order.

    Several folders are merged; a name found in two of them is refused.
    """
    files = {}
    problems = []
    for src in sources:
        if not os.path.isdir(src):
            raise PackError([f"{src}: not a folder"])
        for root, dirs, names in os.walk(src):
            dirs.sort()
            for fn in sorted(names):
                path = os.path.join(root, fn)
                if not os.path.isfile(path):
                    continue
                rel = os.path.relpath(path, src).replace(os.sep, "/")
                name = os.fsencode(rel)
                with open(path, "rb") as f:
                    content = f.read()
                if name in files:
                    problems.append(f"{display(name)}: duplicate name, in {files[name].origin} and {path}")
                    continue
                files[name] = SourceFile(name, content, path)
    if problems:
        raise PackError(problems)
    return [files[n] for n in sorted(files)]


# --------------------------------------------------------------------------
# Dynamic variables


def is_page(name):
    return name.lower().endswith(tuple(e.encode() for e in PAGE_EXTENSIONS))


def line_of(content, offset):
    return content.count(b"\n", 0, offset) + 1


def scan_variables(name, content, table):
    """The page's variables as (offset of the opening '~', Variable), in order.

    Raises PackError for an unknown spelling or a '~' without its partner.
    """
    found = []
    problems = []
    pos = 0
    while True:
        start = content.find(b"~", pos)
        if start < 0:
            break
        end = content.find(b"~", start + 1)
        where = f"{display(name)}:{line_of(content, start)}"
        # A variable never spans lines; an opening '~' whose partner is on a
        # later line (or missing) is a lone '~' that was meant literally.
        if end < 0 or b"\n" in content[start:end]:
            problems.append(f"{where}: '~' without a closing '~' on the same line "
                            f"(a literal '~' is written '~~')")
            if end < 0:
                break
            pos = content.find(b"\n", start) + 1
            continue
        spelling = content[start + 1:end].decode("ascii", "replace")
        var = table.get(spelling)
        if var is None:
            hint = difflib.get_close_matches(spelling, table.keys(), n=1)
            problems.append(f"{where}: unknown dynamic variable '~{spelling}~'"
                            + (f" (did you mean '~{hint[0]}~'?)" if hint else ""))
        else:
            found.append((start, var))
        pos = end + 1
    if problems:
        raise PackError(problems)
    return found


def index_content(variables):
    return b"".join(struct.pack("<II", off, var.number) for off, var in variables)


# --------------------------------------------------------------------------
# Packing


@dataclasses.dataclass
class Entry:
    """One FAT record of the image being built."""
    name: bytes          # empty for an index file
    content: bytes
    flags: int = 0
    page: bytes = b""    # for an index file: its page's name


def plan(files, table, gzip_patterns=()):
    """Turns the source files into FAT entries, refusing what cannot work."""
    problems = []
    names = {f.name for f in files}
    includes = {v.include for v in table.values() if v.include}
    entries = []

    for f in files:
        shown = display(f.name)
        if request_path_length(f.name) >= REQUEST_PATH_LIMIT:
            problems.append(f"{shown}: name too long: its request path takes "
                            f"{request_path_length(f.name)} bytes and the server "
                            f"reads at most {REQUEST_PATH_LIMIT - 1}")
        if f.name == UPLOAD_PATH_NAME:
            problems.append(f"{shown}: the server answers this path with its "
                            f"upload form, so the file could never be served")
        compress = any(fnmatch.fnmatchcase(shown, p) for p in gzip_patterns)
        is_include = f.name in includes or f.name.lower().endswith(b".inc")

        variables = []
        if is_include:
            # HTTPIncFile copies an included file as it is: a variable in it
            # would never be replaced, and even '~~' would show two tildes.
            at = f.content.find(b"~")
            if at >= 0:
                problems.append(f"{shown}:{line_of(f.content, at)}: '~' in an include file "
                                f"(included files are sent as they are, without variables)")
            if compress:
                problems.append(f"{shown}: an include file cannot be gzip-compressed: "
                                f"it is sent inside an uncompressed page")
        elif is_page(f.name):
            try:
                variables = scan_variables(f.name, f.content, table)
            except PackError as e:
                problems.extend(e.problems)
            for _, var in variables:
                if var.include is not None and var.include not in names:
                    problems.append(f"{shown}: includes {display(var.include)}, "
                                    f"which is not in the image")
            if variables and compress:
                problems.append(f"{shown}: a page with dynamic variables cannot be "
                                f"gzip-compressed (the server finds them in the stored text)")

        content = f.content
        flags = 0
        if compress:
            content = gzip.compress(f.content, compresslevel=9, mtime=0)
            flags |= FLAG_GZIP
        if variables:
            flags |= FLAG_HAS_INDEX
        entries.append(Entry(f.name, content, flags))
        if variables:
            entries.append(Entry(b"", index_content(variables), 0, f.name))

    if len(entries) > 0xFFFF:
        problems.append(f"{len(entries)} files (index files included); the image holds at most 65535")
    if problems:
        raise PackError(problems)
    return entries


def layout(entries):
    """The image bytes for the planned entries, in the order given."""
    n = len(entries)
    names_at = HEADER_SIZE + n * (HASH_SIZE + FAT_RECORD_SIZE)

    # Every index file points at one shared empty name.
    name_blob = bytearray()
    name_offsets = []
    empty_at = None
    for e in entries:
        if e.name:
            name_offsets.append(names_at + len(name_blob))
            name_blob += e.name + b"\0"
        else:
            if empty_at is None:
                empty_at = names_at + len(name_blob)
                name_blob += b"\0"
            name_offsets.append(empty_at)

    data_at = names_at + len(name_blob)
    data_blob = bytearray()
    data_offsets = []
    for e in entries:
        data_offsets.append(data_at + len(data_blob))
        data_blob += e.content

    out = bytearray()
    out += SIGNATURE + bytes(VERSION) + struct.pack("<H", n)
    for e in entries:
        out += struct.pack("<H", name_hash(e.name))
    for e, name_off, data_off in zip(entries, name_offsets, data_offsets):
        out += struct.pack("<IIIIIH", name_off, data_off, len(e.content), 0, 0, e.flags)
    out += name_blob
    out += data_blob
    return bytes(out)


def pack(sources, table=None, gzip_patterns=(), partition=None):
    """Packs the source folders; returns the image bytes."""
    if table is None:
        table = load_variables()
    files = collect(sources)
    image = layout(plan(files, table, gzip_patterns))
    if partition is not None:
        label, size = partition
        if len(image) > size:
            raise PackError([f"the image takes {len(image)} bytes, {len(image) - size} more "
                             f"than the {label} partition holds ({size} bytes)"])
    return image


# --------------------------------------------------------------------------
# The reference reader


@dataclasses.dataclass
class Record:
    index: int
    name_hash: int
    name_off: int
    data_off: int
    length: int
    timestamp: int
    microtime: int
    flags: int
    name: bytes = None   # None when the name does not end inside the image


class Image:
    """Reads an image as the firmware's reader does, checking every range.

    Construction raises PackError when the header or the tables are broken;
    problems with single records are collected in `problems`.
    """

    def __init__(self, data):
        self.data = bytes(data)
        self.problems = []
        if len(self.data) < HEADER_SIZE:
            raise PackError([f"the image has {len(self.data)} bytes, less than its header"])
        if self.data[:4] != SIGNATURE or tuple(self.data[4:6]) != VERSION:
            raise PackError(["the image does not start with 'NVPK' 2 1"])
        self.count = struct.unpack_from("<H", self.data, 6)[0]
        tables_end = HEADER_SIZE + self.count * (HASH_SIZE + FAT_RECORD_SIZE)
        if tables_end > len(self.data):
            raise PackError([f"the tables of {self.count} files end at {tables_end}, "
                             f"beyond the image's {len(self.data)} bytes"])
        self.records = []
        fat_at = HEADER_SIZE + HASH_SIZE * self.count
        for i in range(self.count):
            h = struct.unpack_from("<H", self.data, HEADER_SIZE + HASH_SIZE * i)[0]
            fields = struct.unpack_from("<IIIIIH", self.data, fat_at + FAT_RECORD_SIZE * i)
            rec = Record(i, h, *fields)
            self._check(rec)
            self.records.append(rec)

    def _check(self, rec):
        size = len(self.data)
        if rec.name_off >= size:
            self.problems.append(f"file {rec.index}: name at {rec.name_off}, outside the image")
        else:
            end = self.data.find(b"\0", rec.name_off, min(size, rec.name_off + NAME_READ_LIMIT))
            if end < 0:
                self.problems.append(f"file {rec.index}: name at {rec.name_off} has no NUL "
                                     f"within {NAME_READ_LIMIT} bytes inside the image")
            else:
                rec.name = self.data[rec.name_off:end]
                if rec.name_hash != name_hash(rec.name):
                    self.problems.append(f"file {rec.index} ({display(rec.name)}): hash "
                                         f"{rec.name_hash}, its name hashes to {name_hash(rec.name)}")
        if rec.data_off > size or rec.length > size - rec.data_off:
            self.problems.append(f"file {rec.index}: contents {rec.data_off}+{rec.length} "
                                 f"end beyond the image's {size} bytes")

    def content(self, rec):
        return self.data[rec.data_off:rec.data_off + rec.length]

    def open(self, name):
        """What the firmware's open by name finds: a record, or None."""
        if not name:
            return None
        h = name_hash(name)
        for rec in self.records:
            if rec.name_hash == h and rec.name == name:
                return rec
        return None


def verify(data, table=None, partition=None):
    """Checks an image; returns the reader and a list of problems (empty: good)."""
    if table is None:
        table = load_variables()
    try:
        img = Image(data)
    except PackError as e:
        return None, e.problems
    problems = list(img.problems)
    numbers = {v.number: v for v in table.values()}

    for rec in img.records:
        if rec.name is None or rec.data_off + rec.length > len(img.data):
            continue
        shown = display(rec.name)
        found = img.open(rec.name)
        if rec.name and found is not rec and found is not None:
            problems.append(f"{shown}: opening it by name finds file {found.index}, "
                            f"not its own file {rec.index}")
        if rec.flags & FLAG_GZIP:
            try:
                gzip.decompress(img.content(rec))
            except (OSError, EOFError, zlib.error):
                problems.append(f"{shown}: flagged gzip but does not decompress")
        if rec.flags & FLAG_HAS_INDEX:
            problems.extend(_verify_index(img, rec, table, numbers))

    if partition is not None:
        label, size = partition
        if len(img.data) > size:
            problems.append(f"the image takes {len(img.data)} bytes, {len(img.data) - size} more "
                            f"than the {label} partition holds ({size} bytes)")
    return img, problems


def _verify_index(img, page, table, numbers):
    shown = display(page.name)
    if page.flags & FLAG_GZIP:
        return [f"{shown}: gzip-compressed and with dynamic variables"]
    if page.index + 1 >= img.count:
        return [f"{shown}: flagged with an index file, but it is the last file"]
    idx = img.records[page.index + 1]
    if idx.data_off + idx.length > len(img.data):
        return []  # already reported as out of range
    raw = img.content(idx)
    if len(raw) % INDEX_RECORD_SIZE:
        return [f"{shown}: its index file has {len(raw)} bytes, not whole records"]
    pairs = [struct.unpack_from("<II", raw, i) for i in range(0, len(raw), INDEX_RECORD_SIZE)]
    problems = []
    text = img.content(page)
    try:
        expected = [(off, v.number) for off, v in scan_variables(page.name, text, table)]
    except PackError as e:
        return [f"{shown}: {p}" for p in e.problems]
    if pairs != expected:
        problems.append(f"{shown}: its index file does not match its variables "
                        f"(index {pairs[:4]}..., page {expected[:4]}...)")
    for (a, _), (b, _) in zip(pairs, pairs[1:]):
        if b <= a:
            problems.append(f"{shown}: index offsets not ascending ({a} then {b})")
            break
    for off, num in pairs:
        var = numbers.get(num)
        if var is None:
            problems.append(f"{shown}: variable number {num} at {off} is not in the table")
        elif var.include is not None and img.open(var.include) is None:
            problems.append(f"{shown}: includes {display(var.include)}, which is not in the image")
    return problems


# --------------------------------------------------------------------------
# Reports and the command line


def size_report(size):
    """Lines giving the image's size and the room left in each partition."""
    lines = [f"image size: {size} bytes"]
    for key in ("wifi", "ethernet"):
        label, part = PARTITIONS[key]
        room = part - size
        what = f"{room} bytes left" if room >= 0 else f"does not fit, {-room} bytes over"
        lines.append(f"  {label + ' partition':<19} {part:>5} bytes: {what}")
    return lines


def listing(img):
    lines = []
    for rec in img.records:
        flags = ("gzip " if rec.flags & FLAG_GZIP else "") + ("+index" if rec.flags & FLAG_HAS_INDEX else "")
        name = display(rec.name) if rec.name else "(index file)"
        lines.append(f"  {rec.index:3} {rec.length:6}  {name}  {flags}".rstrip())
    return lines


def parse_partition(text):
    if text in PARTITIONS:
        return PARTITIONS[text]
    if text.isdigit():
        return (f"{text}-byte", int(text))
    raise argparse.ArgumentTypeError(f"expected wifi, ethernet or a size in bytes, not {text!r}")


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="nvpkpack.py",
        description="Packs a folder of web files into an NVPK page image, or checks an image.",
        epilog="Variables are written ~spelling~ in htm, html, cgi and xml files; "
               "the spellings are listed in " + VARIABLES_FILE + ".")
    sub = ap.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("pack", help="pack folders into an image")
    p.add_argument("sources", nargs="+", metavar="SRC", help="folder of web files (several are merged)")
    p.add_argument("-o", "--output", required=True, metavar="IMAGE", help="image file to write")
    p.add_argument("--gzip", action="append", default=[], metavar="PATTERN",
                   help="store the files whose names match this pattern gzip-compressed "
                        "(for example '*.css'); repeatable")
    p.add_argument("--partition", type=parse_partition, default=PARTITIONS[DEFAULT_PARTITION],
                   metavar="wifi|ethernet|BYTES",
                   help="the partition the image must fit (default: wifi, the smaller)")
    p.add_argument("-v", "--verbose", action="store_true", help="list the files of the image")
    v = sub.add_parser("verify", help="read an image back and check it")
    v.add_argument("image", metavar="IMAGE")
    v.add_argument("--partition", type=parse_partition, default=None, metavar="wifi|ethernet|BYTES",
                   help="also check that the image fits this partition")
    v.add_argument("-v", "--verbose", action="store_true", help="list the files of the image")
    args = ap.parse_args(argv)

    try:
        table = load_variables()
        if args.mode == "pack":
            image = pack(args.sources, table, args.gzip, args.partition)
            img, problems = verify(image, table, args.partition)
            if problems:  # the packer's own output must always read back
                raise PackError(["internal: the packed image does not verify"] + problems)
            tmp = args.output + ".tmp"
            os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
            with open(tmp, "wb") as f:
                f.write(image)
            os.replace(tmp, args.output)
            print(f"{args.output}: {img.count} files")
        else:
            with open(args.image, "rb") as f:
                image = f.read()
            img, problems = verify(image, table, args.partition)
            if problems:
                raise PackError(problems)
            print(f"{args.image}: {img.count} files, every name opens its own file, "
                  f"every range lies inside the image")
    except PackError as e:
        for p in e.problems:
            print(f"nvpkpack: error: {p}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"nvpkpack: error: {e}", file=sys.stderr)
        return 1
    if args.verbose:
        print("\n".join(listing(img)))
    print("\n".join(size_report(len(image))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
