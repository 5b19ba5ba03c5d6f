"""Shared helpers for the page-image packer's tests."""

import pathlib
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
TOOL = REPO / "tools" / "nvpk" / "nvpkpack.py"
WEB = REPO / "web"

sys.path.insert(0, str(TOOL.parent))
sys.dont_write_bytecode = True


def write_site(root, files):
    """Writes {name: text or bytes} below root; returns root."""
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content.encode() if isinstance(content, str) else content)
    return root


@pytest.fixture
def site(tmp_path):
    """site(files, folder="site") writes a source folder and returns its path."""
    def make(files, folder="site"):
        return write_site(tmp_path / folder, files)
    return make


def run_tool(*args):
    return subprocess.run([sys.executable, "-B", str(TOOL), *map(str, args)],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def tool():
    return run_tool
