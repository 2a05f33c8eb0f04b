"""The `kivo` command line, run as `python -m kivo` the way users run it."""

import json
import subprocess
import sys

import pytest

import kivo_native as kn
from kivo import __main__ as cli

UNSORTED = "b 1\na\n  d 2\n  c 3\n"
CANONICAL = kn.format(UNSORTED)


def kivo(*args, stdin=""):
    done = subprocess.run(
        [sys.executable, "-m", "kivo", *args],
        input=stdin.encode(),
        capture_output=True,
        timeout=60,
    )
    assert b"Traceback" not in done.stderr
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@pytest.fixture
def unsorted(tmp_path):
    path = tmp_path / "doc.kivo"
    path.write_text(UNSORTED)
    return path


def test_parse_prints_canonical_json(unsorted):
    status, out, err = kivo("parse", str(unsorted))
    assert (status, err) == (0, "")
    assert out == kn.parse_to_json(UNSORTED) + "\n"
    assert json.loads(out) == {"a": {"c": 3, "d": 2}, "b": 1}


def test_dash_reads_standard_input():
    assert kivo("parse", "-", stdin="x 1\n") == (0, '{"x":1}\n', "")
    assert kivo("fmt", "-", stdin=UNSORTED) == (0, CANONICAL, "")


@pytest.mark.parametrize(
    "args, stderr_part",
    [
        (("parse", "missing.kivo"), "kivo: missing.kivo: No such file or directory"),
        (("fmt", "--check", "missing.kivo"), "kivo: missing.kivo: No such file or directory"),
        (("parse", "."), "Is a directory"),
        (("fmt", "--write", "-"), "--write needs file names"),
        (("fmt", "--check", "--write", "x"), "not allowed with argument"),
        ((), "required: COMMAND"),
        (("lint", "x"), "invalid choice"),
    ],
)
def test_errors_exit_2_with_one_message(args, stderr_part):
    status, out, err = kivo(*args)
    assert status == 2
    assert out == ""
    assert stderr_part in err


def test_invalid_utf8_is_an_error(tmp_path):
    path = tmp_path / "bad.kivo"
    path.write_bytes(b"a \xff\n")
    status, _, err = kivo("parse", str(path))
    assert status == 2 and "not valid UTF-8" in err


def test_fmt_prints_and_check_reports(unsorted, tmp_path):
    canonical = tmp_path / "ok.kivo"
    canonical.write_text(CANONICAL)
    assert kivo("fmt", str(unsorted)) == (0, CANONICAL, "")
    assert kivo("fmt", "--check", str(canonical)) == (0, "", "")
    status, out, err = kivo("fmt", "--check", str(canonical), str(unsorted))
    assert (status, out) == (1, "")
    assert err == f"{unsorted}: not in canonical form\n"
    assert unsorted.read_text() == UNSORTED  # --check never writes


def test_fmt_write_rewrites_in_place(unsorted):
    unsorted.chmod(0o640)
    assert kivo("fmt", "--write", str(unsorted)) == (0, "", "")
    assert unsorted.read_text() == CANONICAL
    assert unsorted.stat().st_mode & 0o777 == 0o640
    assert kivo("fmt", "--check", str(unsorted))[0] == 0


def test_fmt_write_through_a_symbolic_link_keeps_the_link(unsorted, tmp_path):
    link = tmp_path / "link.kivo"
    link.symlink_to(unsorted)
    assert kivo("fmt", "--write", str(link)) == (0, "", "")
    assert link.is_symlink()
    assert unsorted.read_text() == CANONICAL


def test_fmt_write_refuses_a_change_of_meaning(unsorted, monkeypatch, capsys):
    # Whatever the formatter does, a rewrite that parses differently must not reach the file.
    monkeypatch.setattr(cli.kivo_native, "format", lambda text: "!active\n" + text)
    assert cli.main(["fmt", "--write", str(unsorted)]) == 2
    assert unsorted.read_text() == UNSORTED
    err = capsys.readouterr().err
    assert err.startswith(f"kivo: {unsorted}: not rewritten: the canonical form would change")


def test_fmt_write_continues_after_a_refusal(unsorted, tmp_path, monkeypatch):
    other = tmp_path / "other.kivo"
    other.write_text("y 1\nx 2\n")
    real_format = kn.format
    def format_that_adds_a_key_to_the_first_file(text):
        return real_format(text) + ("z 9\n" if "b 1" in text else "")

    monkeypatch.setattr(cli.kivo_native, "format", format_that_adds_a_key_to_the_first_file)
    assert cli.main(["fmt", "--write", str(unsorted), str(other)]) == 2
    assert unsorted.read_text() == UNSORTED
    assert other.read_text() == real_format("y 1\nx 2\n")
