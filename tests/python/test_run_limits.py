"""Work that must stay bounded across whole resolutions: plug-in fuel, the lock file, the rate-limit
table and Ctrl-C. Each case runs in a child process with limits on CPU time and memory, so that a
blow-up fails the test instead of hanging it."""

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

LOOP_PLUGIN = pathlib.Path(__file__).parents[1] / "cpp" / "wasm" / "plugins" / "loop_apply.wat"

CHILD_PRELUDE = """
import json, os, resource, signal, sys
import kivo_native as kn
# Ctrl-C raises KeyboardInterrupt even when this process was started with SIGINT ignored (as
# a background job of a shell is).
signal.signal(signal.SIGINT, signal.default_int_handler)
resource.setrlimit(resource.RLIMIT_CPU, (10, 10))
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
base = sys.argv[1]
"""


def child(code, base, **kwargs):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return subprocess.Popen(
        [sys.executable, "-c", CHILD_PRELUDE + textwrap.dedent(code), str(base)],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        **kwargs,
    )


def spin_package(base):
    """A plug-in package whose marker `spin` loops until its fuel runs out."""
    wat2wasm = shutil.which("wat2wasm")
    if wat2wasm is None:
        pytest.skip("wat2wasm not available")
    package = base / "kivo_packages" / "@t" / "spin"
    (package / "src").mkdir(parents=True)
    subprocess.run([wat2wasm, str(LOOP_PLUGIN), "-o", str(package / "src" / "main.wasm")], check=True)
    (package / "kivo-pkg.kivo").write_text("type markers\n")


def check_spin(out, base):
    values = json.loads(out)
    assert len(values) == 400 and all(v.startswith("WASM_ERR: ") for v in values)
    assert sum(v == "WASM_ERR: kivo_apply failed: all fuel consumed" for v in values) <= 10


def check_once(out, base):
    lines, same = json.loads(out)
    assert (lines, same) == (32000, True)
    assert os.listdir(base) == [".kivo.lock"]  # no temporary file left behind


def check_spam(out, base):
    growth_kib = json.loads(out)
    assert growth_kib < 64 * 1024


CASES = {
    # 400 keys calling a looping marker share one fuel budget: most fail at once.
    "plug-in loop on many keys": (
        True,
        """
        doc = "!active\\n!use @t/spin\\n" + "".join(f"k{i}:spin\\n" for i in range(400))
        print(json.dumps(list(kn.parse_active(doc, None, base).values())))
        """,
        check_spin,
    ),
    # One read and one write of the lock file per run, not one of each per key.
    "once on 32,000 keys": (
        False,
        """
        doc = "!active\\n" + "".join(f"k{i}:once\\n" for i in range(32000))
        first = kn.parse_active(doc, None, base)
        second = kn.parse_active(doc, None, base)
        with open(os.path.join(base, ".kivo.lock")) as f:
            lines = sum(1 for _ in f)
        print(json.dumps([lines, first == second]))
        """,
        check_once,
    ),
    # 1 MiB target texts with a century-long window: the table keeps no copy of them.
    "spam with 1 MiB targets": (
        False,
        """
        big = "x" * (1 << 20)
        def call(i):
            kn.parse_active(f"!active\\ns:spam:5:3153600000 {i}{big}\\n")
        for i in range(20):
            call(i)
        def peak_kib():
            # This process's own high-water mark (ru_maxrss would start at the test runner's).
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        before = peak_kib()
        for i in range(20, 320):
            call(i)
        print(peak_kib() - before)
        """,
        check_spam,
    ),
}


@pytest.mark.address_space_limit
@pytest.mark.parametrize("name", list(CASES))
def test_bounded_work(tmp_path, name):
    needs_plugin, code, check = CASES[name]
    if needs_plugin:
        spin_package(tmp_path / "pkg")
    base = tmp_path / "pkg" if needs_plugin else tmp_path
    base.mkdir(exist_ok=True)
    out, err = child(code, base).communicate(timeout=120)
    assert err == ""
    check(out, base)


@pytest.mark.address_space_limit
def test_ctrl_c_stops_a_looping_plug_in(tmp_path):
    spin_package(tmp_path)
    process = child(
        """
        doc = "!active\\n!use @t/spin\\nid:once\\n" + "".join(f"k{i}:spin\\n" for i in range(400))
        print("ready", flush=True)
        try:
            kn.parse_active(doc, None, base)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", os.path.exists(os.path.join(base, ".kivo.lock")))
        """,
        tmp_path,
    )
    assert process.stdout.readline() == "ready\n"
    # The plug-in calls of this run take far longer than this pause.
    time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    # Stopped inside the run: the run's result, lock file included, was thrown away.
    assert out == "interrupted False\n", err
