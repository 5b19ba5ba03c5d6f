#!/usr/bin/env python3
"""Checks that the firmware keeps to its layers.

The firmware sees the chip through platform/ and nothing of Linux: a
firmware file includes only firmware files and the C++ standard library,
and only downwards:

    rondelk -> tcpip -> system -> common, platform

bsp/ (the board) is chosen by the image's configuration: only rondelk/
includes it. Inside tcpip/ the layers are

    tcpip/ (the module tables) -> services -> transport -> ipv4 -> core
    drivers/*, wifi -> core

with the few crossings of CROSSINGS (one file to one header, one library
to one library, each with its reason).

    check_layers.py includes --root DIR
        every #include of every firmware file under DIR
    check_layers.py libraries FILE
        the firmware library graph written by the configure
        (cmake/firmware.cmake): every link is to a firmware library, in
        the layers' direction, without a cycle, and every firmware source
        is in a library

Exits 1 and names each fault, one per line, when there is any.
"""

import argparse
import re
import sys
from pathlib import Path

# The firmware folders; cmake/firmware.cmake names the same folders.
FIRMWARE_FOLDERS = ("platform", "common", "system", "bsp", "tcpip", "rondelk")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")

# What each unit may include besides itself. A unit is a firmware folder,
# or one layer of tcpip/.
_BASE = ("platform", "common")
_SYSTEM = ("system",) + _BASE
_TCPIP_CORE = ("tcpip/core",) + _SYSTEM
_TCPIP_IPV4 = ("tcpip/ipv4",) + _TCPIP_CORE
_TCPIP_TRANSPORT = ("tcpip/transport",) + _TCPIP_IPV4
_TCPIP_SERVICES = ("tcpip/services",) + _TCPIP_TRANSPORT
_TCPIP_ALL = ("tcpip", "tcpip/drivers", "tcpip/wifi") + _TCPIP_SERVICES
ALLOWED = {
    "platform": ("platform",),
    "common": ("common",),
    "system": _SYSTEM,
    "bsp": ("bsp",) + _SYSTEM,
    "tcpip/core": _TCPIP_CORE,
    "tcpip/ipv4": _TCPIP_IPV4,
    "tcpip/transport": _TCPIP_TRANSPORT,
    "tcpip/services": _TCPIP_SERVICES,
    "tcpip/drivers": ("tcpip/drivers",) + _TCPIP_CORE,
    "tcpip/wifi": ("tcpip/wifi",) + _TCPIP_CORE,
    "tcpip": _TCPIP_ALL,
    "rondelk": ("rondelk", "bsp") + _TCPIP_ALL,
}

# Crossings of the layers the design calls for, each as narrow as it can
# be: one firmware file that may include one header outside its unit's
# reach, or one library that may link one library outside it. Each says
# why; nothing else of either unit may follow.
CROSSINGS = {
    # The Wi-Fi driver's periodic gratuitous ARP asks ARP to resolve the
    # interface's own address (the data path's timer job).
    ("tcpip/wifi/wf_mac_24g.cpp", "tcpip/ipv4/arp.h"):
        "the Wi-Fi data path's gratuitous ARP",
    ("wifi_driver", "tcpip_ipv4"): "the Wi-Fi data path's gratuitous ARP",
    # The Wi-Fi driver registers a handler with the DHCP client (a lease
    # lets its power-save task go on) and switches the interface between
    # the DHCP client and the DHCP server as the network type asks: its
    # DHCP hooks, one header (its handler's type is the client's) and one
    # source.
    ("tcpip/wifi/wf_dhcp_hooks.h", "tcpip/services/dhcp.h"): "the Wi-Fi driver's DHCP hooks",
    ("tcpip/wifi/wf_dhcp_hooks.cpp", "tcpip/services/dhcp.h"): "the Wi-Fi driver's DHCP hooks",
    ("tcpip/wifi/wf_dhcp_hooks.cpp", "tcpip/services/dhcp_hooks.h"): "the Wi-Fi driver's DHCP hooks",
    ("wifi_driver", "tcpip_services"): "the Wi-Fi driver's DHCP hooks",
}

# The C++ standard library, without the parts that need an operating
# system underneath (threads, files, streams, signals, locales): the
# firmware runs on bare metal. The C headers are reached through their
# <cxxx> names.
STANDARD_HEADERS = frozenset("""
    algorithm any array bit bitset cassert cctype cerrno cfloat charconv
    cinttypes climits cmath compare complex concepts cstdarg cstddef cstdint
    cstdio cstdlib cstring ctime cuchar cwchar cwctype functional
    initializer_list iterator limits memory new numbers numeric optional
    ranges ratio source_location span string string_view tuple type_traits
    utility variant version
""".split())

_INCLUDE = re.compile(r'^\s*#\s*(include|include_next|import)\b\s*(.*)$')
_HAS_INCLUDE = re.compile(r'__has_include(?:_next)?\s*\(\s*([<"][^>"]*[>"])\s*\)')


def unit_of(rel):
    """The layer unit of a path relative to the root, or None outside the
    firmware."""
    parts = Path(rel).parts
    if not parts or parts[0] not in FIRMWARE_FOLDERS:
        return None
    if parts[0] != "tcpip":
        return parts[0]
    if len(parts) <= 2:
        return "tcpip"  # a file of tcpip/ itself: the module tables
    # A new layer is allowed nothing until it is named in ALLOWED.
    return "tcpip/" + parts[1]


def strip_comments(text):
    """The text with comments blanked (line breaks kept); string literals
    are left alone, since an include line holds none that matters."""
    out = []
    i, n = 0, len(text)
    in_string = None
    while i < n:
        c = text[i]
        if in_string:
            out.append(c)
            if c == "\\" and i + 1 < n:
                out.append(text[i + 1])
                i += 2
                continue
            if c == in_string or c == "\n":
                in_string = None
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            end = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        else:
            if c in "\"'":
                in_string = c
            out.append(c)
            i += 1
    return "".join(out)


def includes_of(text):
    """(line number, directive, operand) of every include in the text,
    __has_include tests among them."""
    found = []
    for no, line in enumerate(strip_comments(text).splitlines(), 1):
        m = _INCLUDE.match(line)
        if m:
            found.append((no, m.group(1), m.group(2).strip()))
            continue
        if line.lstrip().startswith("#"):
            for h in _HAS_INCLUDE.findall(line):
                found.append((no, "__has_include", h))
    return found


def resolve(root, including, name):
    """The repository path a quoted include names: beside the including
    file first, then from the root (the firmware's include path)."""
    for base in (including.parent, root):
        p = (base / name).resolve()
        if p.is_file():
            try:
                return p.relative_to(root.resolve())
            except ValueError:
                return p  # outside the repository
    return None


def check_file(root, path):
    rel = path.relative_to(root)
    unit = unit_of(rel)
    faults = []
    for no, directive, operand in includes_of(path.read_text(errors="replace")):
        where = f"{rel}:{no}"
        if directive in ("include_next", "import"):
            faults.append(f"{where}: #{directive} {operand}: firmware uses #include only")
            continue
        m = re.match(r'^(<([^>]*)>|"([^"]*)")', operand)
        if not m:
            faults.append(f"{where}: #include {operand}: the included file must be written out, "
                          "not built by a macro")
            continue
        if m.group(2) is not None:
            header = m.group(2)
            if header not in STANDARD_HEADERS:
                faults.append(f"{where}: includes <{header}>: firmware sees only the C++ standard "
                              "library, not Linux, POSIX or third-party headers")
            continue
        name = m.group(3)
        target = resolve(root, path, name)
        if target is None:
            faults.append(f'{where}: includes "{name}", which is no file of the firmware')
            continue
        if target.is_absolute() or unit_of(target) is None:
            top = str(target) if target.is_absolute() else target.parts[0] + "/"
            faults.append(f'{where}: includes "{name}": firmware sees only the firmware folders '
                          f"({', '.join(FIRMWARE_FOLDERS)}), never {top}")
            continue
        to = unit_of(target)
        if to not in ALLOWED.get(unit, ()) and (rel.as_posix(), target.as_posix()) not in CROSSINGS:
            if to == "bsp":
                why = "bsp/ is included only by the image's configuration (rondelk/)"
            else:
                allowed = ", ".join(a + "/" for a in ALLOWED.get(unit, (unit,)))
                why = f"{unit}/ may include only {allowed}"
            faults.append(f'{where}: includes "{target.as_posix()}": {why}')
    return faults


def firmware_files(root):
    for folder in FIRMWARE_FOLDERS:
        base = root / folder
        if base.is_dir():
            for p in sorted(base.rglob("*")):
                if p.is_file() and p.suffix in SOURCE_SUFFIXES:
                    yield p


def check_includes(root):
    faults = []
    for p in firmware_files(root):
        faults.extend(check_file(root, p))
    return faults


def _cycles(links):
    """Every cycle of the graph once, as a list of nodes (first repeated)."""
    found, seen = [], set()
    state = {}

    def visit(node, path):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(links.get(node, ())):
            if state.get(nxt) == "open":
                cycle = path[path.index(nxt):] + [nxt]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    found.append(cycle)
            elif nxt not in state:
                visit(nxt, path)
        path.pop()
        state[node] = "done"

    for node in sorted(links):
        if node not in state:
            visit(node, [])
    return found


def check_libraries(graph_text):
    """The faults of the library graph: lines `library NAME`, `source NAME
    FILE`, `link NAME DEPENDENCY` and `file FILE` (every firmware source in
    the tree). A library's layer is that of its sources."""
    sources, links, files = {}, {}, []
    for line in graph_text.splitlines():
        parts = line.split()
        if not parts:
            continue
        kind, args = parts[0], parts[1:]
        if kind == "library":
            sources.setdefault(args[0], [])
            links.setdefault(args[0], set())
        elif kind == "source":
            sources.setdefault(args[0], []).append(args[1])
        elif kind == "link":
            links.setdefault(args[0], set()).add(args[1])
        elif kind == "file":
            files.append(args[0])
    faults = []
    unit = {}
    for lib in sorted(sources):
        units = sorted({unit_of(s) or Path(s).parts[0] for s in sources[lib]})
        if len(units) == 1 and units[0] in ALLOWED:
            unit[lib] = units[0]
        elif not units:
            faults.append(f"{lib} lists no sources")
        else:
            faults.append(f"{lib} has sources in {', '.join(u + '/' for u in units)}: a firmware "
                          "library's sources are in one firmware layer")
    for lib in sorted(links):
        for dep in sorted(links[lib]):
            if dep not in sources:
                faults.append(f"{lib} links {dep}, which is no firmware library: firmware "
                              "libraries link only firmware libraries (the executables choose "
                              "the board)")
                continue
            a, b = unit.get(lib), unit.get(dep)
            if a and b and b not in ALLOWED[a] and (lib, dep) not in CROSSINGS:
                faults.append(f"{lib} ({a}/) links {dep} ({b}/), against the layers' direction")
    for cycle in _cycles({k: {d for d in v if d in sources} for k, v in links.items()}):
        faults.append("library cycle: " + " -> ".join(cycle))
    listed = {s for srcs in sources.values() for s in srcs}
    for f in files:
        if f not in listed:
            faults.append(f"{f} is in no firmware library: list it in its folder's CMakeLists.txt")
    return faults


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    inc = sub.add_parser("includes", help="check every firmware file's includes")
    inc.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[2])
    lib = sub.add_parser("libraries", help="check the firmware library graph")
    lib.add_argument("graph", type=Path)
    args = ap.parse_args(argv)
    if args.what == "includes":
        faults = check_includes(args.root.resolve())
    else:
        faults = check_libraries(args.graph.read_text())
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
