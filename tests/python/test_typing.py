"""The type stubs: checked against the module at run time, and strict enough that mistakes in
typed code are caught."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("mypy")

ROOT = pathlib.Path(__file__).parents[2]
USAGE = pathlib.Path(__file__).with_name("typing") / "usage.py"


def run_mypy(tmp_path, *args, module="mypy"):
    # The stubs from the source tree; that tools find the installed ones is the wheel test's job.
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    return subprocess.run(
        [sys.executable, "-m", module, *args],
        capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600,
    )


def test_stubs_match_the_module(tmp_path):
    checked = run_mypy(tmp_path, "kivo_native", module="mypy.stubtest")
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_typed_usage_passes_strict_checking_and_runs(tmp_path):
    checked = run_mypy(tmp_path, "--strict", str(USAGE))
    assert checked.returncode == 0, checked.stdout
    ran = subprocess.run([sys.executable, str(USAGE)], capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr


def test_mistakes_are_type_errors(tmp_path):
    mistakes = {
        "record_as_text": 'x: str = next(kn.kivol_stream_records("t"))',
        "file_record_as_text": 'y: str = next(kn.kivol_stream_file("f.kivol"))',
        "dict_item_as_record": 'z: kn.KivolRecord = next(kn.kivol_stream("t"))',
        "json_result_as_dict": 'd: dict[str, int] = kn.resolve("a 1", json=True)',
        "dict_result_as_text": 's: str = kn.resolve("a 1")',
        "number_as_path": "kn.load(1)",
        "positional_setting": 'kn.resolve("a 1", {})',
        "bad_error_attribute": 'e: str = kn.KivoJSONError("m").lineno',
    }
    source = "import kivo_native as kn\n" + "".join(f"{line}\n" for line in mistakes.values())
    (tmp_path / "mistakes.py").write_text(source)
    checked = run_mypy(tmp_path, "--strict", "mistakes.py")
    flagged = {int(line.split(":")[1]) for line in checked.stdout.splitlines() if ": error:" in line}
    assert flagged == set(range(2, 2 + len(mistakes))), checked.stdout
