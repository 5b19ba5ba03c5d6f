"""The layering check itself, on small fixture trees: each planted wrong
include or link is named, the sound ones pass; and the build wiring
(cmake/firmware.cmake) stops a configure or a build that breaks a rule."""

import pathlib
import shutil
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "layers"))
sys.dont_write_bytecode = True

import check_layers  # noqa: E402

# A fixture tree: one header per unit, so that includes between units
# resolve to files that exist.
HEADERS = [
    "platform/vrx.h", "common/helpers.h", "system/sys_tick.h", "system/drivers/drv_spi.h",
    "bsp/trellisk/vrxq/bsp.h", "tcpip/core/tcpip_stack.h", "tcpip/ipv4/arp.h",
    "tcpip/transport/udp.h", "tcpip/services/dhcp.h", "tcpip/drivers/qel9000/qel9000.h",
    "tcpip/wifi/wf_driver.h", "rondelk/app_config.h", "sim/core/sim.h", "tests/unit/helper.h",
]


def make_tree(root, files):
    for h in HEADERS:
        (root / h).parent.mkdir(parents=True, exist_ok=True)
        (root / h).write_text("#pragma once\n")
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    return root


# (planted file, its text, a piece of the fault expected; None: sound)
INCLUDE_CASES = [
    # The board's simulator and the host are out of reach, however spelt.
    ("tcpip/ipv4/icmp.cpp", '#include "sim/core/sim.h"\n', "never sim/"),
    ("tcpip/ipv4/icmp.cpp", '#include "../../sim/core/sim.h"\n', "never sim/"),
    ("system/sys_x.cpp", '#include "tests/unit/helper.h"\n', "never tests/"),
    ("system/sys_x.cpp", "#include <unistd.h>\n", "<unistd.h>"),
    ("system/sys_x.cpp", "#include <sys/socket.h>\n", "<sys/socket.h>"),
    ("platform/plib_x.cpp", "#  include <linux/if_tun.h>\n", "<linux/if_tun.h>"),
    ("common/x.cpp", "#include <thread>\n", "<thread>"),
    ("common/x.cpp", "#include <stdio.h>\n", "<stdio.h>"),
    ("common/x.cpp", "#if __has_include(<unistd.h>)\n#endif\n", "<unistd.h>"),
    ("common/x.cpp", "#define H <cstdio>\n#include H\n", "not built by a macro"),
    ("common/x.cpp", '#include "nothere.h"\n', "no file of the firmware"),
    ("common/x.cpp", "#include_next <cstdio>\n", "#include only"),
    # Against the direction between folders.
    ("system/sys_x.cpp", '#include "tcpip/core/tcpip_stack.h"\n', "system/ may include only"),
    ("common/x.cpp", '#include "system/sys_tick.h"\n', "common/ may include only"),
    ("common/x.cpp", '#include "platform/vrx.h"\n', "common/ may include only"),
    ("tcpip/core/x.cpp", '#include "rondelk/app_config.h"\n', "tcpip/core/ may include only"),
    ("system/sys_init.cpp", '#include "bsp/trellisk/vrxq/bsp.h"\n', "only by the image's configuration"),
    ("tcpip/core/x.cpp", '#include "bsp/trellisk/vrxq/bsp.h"\n', "only by the image's configuration"),
    # Against the direction inside tcpip/.
    ("tcpip/core/tcpip_x.cpp", '#include "tcpip/ipv4/arp.h"\n', "tcpip/core/ may include only"),
    ("tcpip/ipv4/x.cpp", '#include "tcpip/transport/udp.h"\n', "tcpip/ipv4/ may include only"),
    ("tcpip/transport/x.cpp", '#include "tcpip/services/dhcp.h"\n', "tcpip/transport/ may include"),
    ("tcpip/drivers/qel9000/x.cpp", '#include "tcpip/ipv4/arp.h"\n', "tcpip/drivers/ may include"),
    ("tcpip/wifi/x.cpp", '#include "tcpip/drivers/qel9000/qel9000.h"\n', "tcpip/wifi/ may include"),
    ("tcpip/ipv4/x.cpp", '#include "tcpip/wifi/wf_driver.h"\n', "tcpip/ipv4/ may include only"),
    # A crossing is one file's to one header: the Wi-Fi data path may ask
    # ARP, the rest of the driver may not, nor may the data path reach
    # further into the layer.
    ("tcpip/wifi/wf_mac_24g.cpp", '#include "tcpip/ipv4/arp.h"\n', None),
    ("tcpip/wifi/wf_dhcp_hooks.cpp", '#include "tcpip/services/dhcp.h"\n', None),
    ("tcpip/wifi/x.cpp", '#include "tcpip/ipv4/arp.h"\n', "tcpip/wifi/ may include only"),
    ("tcpip/wifi/wf_mac_24g.cpp", '#include "tcpip/transport/udp.h"\n', "tcpip/wifi/ may include only"),
    ("tcpip/wifi/wf_mac_24g.cpp", '#include "tcpip/services/dhcp.h"\n', "tcpip/wifi/ may include only"),
    # Sound includes.
    ("system/sys_x.cpp", '#include "platform/vrx.h"\n#include "common/helpers.h"\n', None),
    ("system/sys_x.cpp", "#include <cstdint>\n#include <span>\n", None),
    ("system/drivers/x.cpp", '#include "drv_spi.h"\n#include "system/sys_tick.h"\n', None),
    ("bsp/trellisk/vrxq/bsp.cpp", '#include "bsp/trellisk/vrxq/bsp.h"\n#include "platform/vrx.h"\n',
     None),
    ("tcpip/services/x.cpp", '#include "tcpip/transport/udp.h"\n#include "tcpip/core/tcpip_stack.h"\n',
     None),
    ("tcpip/drivers/qel9000/x.cpp", '#include "tcpip/core/tcpip_stack.h"\n#include "system/drivers/drv_spi.h"\n',
     None),
    ("tcpip/tcpip_modules.cpp", '#include "tcpip/ipv4/arp.h"\n#include "tcpip/services/dhcp.h"\n', None),
    ("rondelk/app_config_eth.cpp",
     '#include "bsp/trellisk/vrxq/bsp.h"\n#include "tcpip/drivers/qel9000/qel9000.h"\n', None),
    # Commented out, or only mentioned, is no include.
    ("system/sys_x.cpp", '// #include "sim/core/sim.h"\n/* #include <unistd.h>\n */\n', None),
    ("system/sys_x.cpp", 'const char* s = "#include <unistd.h>"; // "/*"\n#include <cstdint>\n', None),
]


@pytest.mark.parametrize("name,text,expected", INCLUDE_CASES)
def test_planted_includes_are_named_and_sound_ones_pass(tmp_path, name, text, expected):
    root = make_tree(tmp_path, {name: text})
    faults = check_layers.check_includes(root)
    if expected is None:
        assert faults == []
    else:
        assert len(faults) == 1, faults
        assert faults[0].startswith(f"{name}:"), faults
        assert expected in faults[0], faults


def test_every_fault_is_named_with_its_line_and_the_run_fails(tmp_path):
    root = make_tree(tmp_path, {
        "tcpip/ipv4/icmp.cpp": '#include "tcpip/ipv4/icmp.h"\n#include <cstdint>\n\n'
                               '#include "sim/core/sim.h"\n#include <unistd.h>\n',
        "tcpip/ipv4/icmp.h": "#pragma once\n",
    })
    faults = check_layers.check_includes(root)
    assert [f.split(": ")[0] for f in faults] == ["tcpip/ipv4/icmp.cpp:4", "tcpip/ipv4/icmp.cpp:5"]
    assert check_layers.main(["includes", "--root", str(root)]) == 1
    (root / "tcpip/ipv4/icmp.cpp").write_text('#include "tcpip/ipv4/icmp.h"\n')
    assert check_layers.main(["includes", "--root", str(root)]) == 0


def graph(*lines):
    return "\n".join(lines) + "\n"


SOUND = [
    "library platform", "source platform platform/plib_int.cpp",
    "library system_services", "source system_services system/sys_tick.cpp",
    "library tcpip_core", "source tcpip_core tcpip/core/tcpip_stack.cpp",
    "library tcpip_ipv4", "source tcpip_ipv4 tcpip/ipv4/arp.cpp",
    "source tcpip_ipv4 tcpip/ipv4/ipv4.cpp",
    "library tcpip_modules", "source tcpip_modules tcpip/tcpip_modules.cpp",
    "library rondelk_app", "source rondelk_app rondelk/main.cpp",
    "link system_services platform", "link tcpip_core system_services",
    "link tcpip_ipv4 tcpip_core", "link tcpip_modules tcpip_ipv4", "link rondelk_app tcpip_core",
    "file platform/plib_int.cpp", "file tcpip/ipv4/arp.cpp",
]

# (lines added to the sound graph, a piece of the fault expected)
LIBRARY_CASES = [
    (["link platform sim_core"], "platform links sim_core, which is no firmware library"),
    (["link system_services tcpip_core"],
     "system_services (system/) links tcpip_core (tcpip/core/), against the layers' direction"),
    (["link tcpip_core tcpip_modules"], "tcpip_core (tcpip/core/) links tcpip_modules (tcpip/)"),
    (["library system_reporting", "source system_reporting system/sys_debug.cpp",
      "link system_reporting system_services", "link system_services system_reporting"],
     "library cycle: system_services -> system_reporting -> system_services"),
    (["source tcpip_core tcpip/ipv4/icmp.cpp"], "tcpip_core has sources in tcpip/core/, tcpip/ipv4/"),
    (["file system/sys_new.cpp"], "system/sys_new.cpp is in no firmware library"),
    # A crossing of the Wi-Fi driver's library is its own, not its layer's.
    (["library wf_other", "source wf_other tcpip/wifi/wf_other.cpp", "link wf_other tcpip_ipv4"],
     "wf_other (tcpip/wifi/) links tcpip_ipv4 (tcpip/ipv4/), against the layers' direction"),
]


def test_the_sound_graph_passes():
    assert check_layers.check_libraries(graph(*SOUND)) == []


def test_the_wifi_drivers_crossings_pass():
    assert check_layers.check_libraries(graph(
        *SOUND, "library wifi_driver", "source wifi_driver tcpip/wifi/wf_mac_24g.cpp",
        "link wifi_driver tcpip_ipv4", "link wifi_driver tcpip_core")) == []


@pytest.mark.parametrize("extra,expected", LIBRARY_CASES)
def test_planted_links_are_named(extra, expected):
    # A wrong-way link that closes a loop is also named as the cycle.
    faults = check_layers.check_libraries(graph(*SOUND, *extra))
    assert faults and any(expected in f for f in faults), faults


# ---- The build's wiring -------------------------------------------------------------

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_LINK_LIBRARIES_ONLY_TARGETS ON)
include({firmware_cmake})
sm_firmware_library(platform SOURCES platform/plib.cpp)
sm_firmware_library(system_services SOURCES system/sys.cpp DEPENDS {services_deps})
{extra}
sm_check_firmware_libraries()
"""


def cmake_fixture(tmp_path, services_deps="platform", extra="", files=None):
    src = tmp_path / "src"
    sources = {
        "platform/plib.cpp": "int plib() { return 1; }\n",
        "system/sys.cpp": '#include "platform/vrx.h"\nint sys() { return 2; }\n',
        "platform/vrx.h": "#pragma once\n",
        "sim/core/sim.h": "#pragma once\n",
    }
    sources.update(files or {})
    for name, text in sources.items():
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_text(text)
    (src / "CMakeLists.txt").write_text(PROJECT.format(
        firmware_cmake=REPO / "cmake" / "firmware.cmake", services_deps=services_deps, extra=extra))
    build = tmp_path / "build"
    conf = subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja"], capture_output=True,
                          text=True)
    return conf, build


needs_cmake = pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("ninja") is None,
                                 reason="cmake and ninja are needed")


@needs_cmake
def test_a_misspelt_dependency_stops_the_configure(tmp_path):
    conf, _ = cmake_fixture(tmp_path, services_deps="platfrom")
    assert conf.returncode != 0
    assert "system_services depends on platfrom, which is not a target" in conf.stderr


@needs_cmake
def test_a_library_cycle_stops_the_configure(tmp_path):
    conf, _ = cmake_fixture(tmp_path, extra="target_link_libraries(platform PUBLIC system_services)")
    assert conf.returncode != 0
    assert "library cycle: platform -> system_services -> platform" in conf.stderr
    assert "platform (platform/) links system_services (system/), against" in conf.stderr


@needs_cmake
def test_a_source_left_out_of_every_library_stops_the_configure(tmp_path):
    conf, _ = cmake_fixture(tmp_path, files={"system/sys_forgotten.cpp": "int f() { return 3; }\n"})
    assert conf.returncode != 0
    assert "system/sys_forgotten.cpp is in no firmware library" in conf.stderr


@needs_cmake
def test_the_build_refuses_a_firmware_include_of_the_simulator(tmp_path):
    conf, build = cmake_fixture(tmp_path)
    assert conf.returncode == 0, conf.stderr
    ok = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
    assert ok.returncode == 0, ok.stdout + ok.stderr
    (tmp_path / "src/system/sys.cpp").write_text('#include "sim/core/sim.h"\nint sys() { return 2; }\n')
    refused = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
    assert refused.returncode != 0
    assert 'system/sys.cpp:1: includes "sim/core/sim.h"' in refused.stdout


@needs_cmake
def test_the_firmware_include_path_holds_no_simulator(tmp_path):
    # Even past the include check, the compiler would not find sim/: the
    # firmware's only include path is the firmware folders.
    conf, build = cmake_fixture(tmp_path)
    assert conf.returncode == 0, conf.stderr
    fw = build / "firmware_include"
    assert sorted(p.name for p in fw.iterdir()) == sorted(check_layers.FIRMWARE_FOLDERS)
    probe = tmp_path / "probe.cpp"
    probe.write_text('#include "platform/vrx.h"\n#include "sim/core/sim.h"\n')
    r = subprocess.run(["c++", "-fsyntax-only", f"-I{fw}", probe], capture_output=True, text=True)
    assert r.returncode != 0 and "sim/core/sim.h" in r.stderr and "platform/vrx.h" not in r.stderr
