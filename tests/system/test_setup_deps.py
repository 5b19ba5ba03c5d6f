"""tools/setup-deps on a machine where a package only the tests use cannot
be had: ./run's setup updates the package lists and tries it once, names
what is missing once with how to get it, and later runs do nothing (every
./run runs setup-deps); ./test's setup (--tests) fails on it. Debian's
tools are stood in for by scripts that record their calls, so nothing is
installed."""

import os
import stat
import subprocess

import conftest

SETUP_DEPS = conftest.SOURCE_DIR / "tools" / "setup-deps"


def fake_tools(bin_dir, log, missing):
    """dpkg-query that knows every package but `missing`, apt-get that
    records its calls and cannot install `missing`, sudo that runs the
    command."""
    bin_dir.mkdir()
    scripts = {
        "dpkg-query": f'#!/bin/sh\n[ "$3" = {missing} ] && exit 1\necho "install ok installed"\n',
        "apt-get": f'#!/bin/sh\necho "$*" >> {log}\ncase "$*" in *{missing}*) exit 100 ;; esac\n',
        "sudo": '#!/bin/sh\n[ "$1" = -n ] && shift\nexec "$@"\n',
    }
    for name, text in scripts.items():
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)


def run_setup_deps(bin_dir, stamp, *args):
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", SETUP_DEPS_STAMP=str(stamp))
    return subprocess.run([str(SETUP_DEPS), *args], env=env, capture_output=True, text=True, timeout=60)


def test_a_test_package_that_cannot_be_installed_is_tried_once_for_run(tmp_path):
    log = tmp_path / "apt.log"
    stamp = tmp_path / "build" / "setup-deps.test-packages-missing"
    fake_tools(tmp_path / "bin", log, "nodejs")

    first = run_setup_deps(tmp_path / "bin", stamp)
    assert first.returncode == 0, first.stderr
    calls = log.read_text().splitlines()
    assert [c for c in calls if c.startswith("update")] == ["update -qq"]
    assert [c for c in calls if "install" in c] == ["install -y -qq --no-install-recommends nodejs"]
    said = first.stdout + first.stderr
    assert "nodejs could not be installed, so the syntax check of the demo pages' script cannot run" in said
    assert "sudo apt-get install nodejs" in said and str(stamp) in said
    assert stamp.read_text() == "nodejs\n"

    for _ in range(2):
        again = run_setup_deps(tmp_path / "bin", stamp)
        assert again.returncode == 0, again.stderr
        assert again.stdout + again.stderr == "", "said once, not on every run"
    assert log.read_text().splitlines() == calls, "no apt-get at all on the later runs"

    # ./test needs it: there it is a failure, stamp or not.
    assert run_setup_deps(tmp_path / "bin", stamp, "--tests").returncode != 0

    # Once the stamp is gone, ./run's setup tries it again.
    stamp.unlink()
    before = len(log.read_text().splitlines())
    run_setup_deps(tmp_path / "bin", stamp)
    assert len(log.read_text().splitlines()) == before + len(calls)
