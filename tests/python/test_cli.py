"""The `kivo` command line, run as users run it: the installed `kivo` script when there is one
next to this interpreter, `python -m kivo` otherwise."""

import json
import os
import subprocess
import re
import sys
import warnings
from io import StringIO
from pathlib import Path

import pytest

import kivo_native as kn
from kivo import _kivol
from kivo import __main__ as cli

SCRIPT = Path(sys.executable).with_name("kivo")
KIVO = [str(SCRIPT)] if SCRIPT.exists() else [sys.executable, "-m", "kivo"]
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

UNSORTED = "b 1\na\n  d 2\n  c 3\n"
CANONICAL = kn.format(UNSORTED)
COMMANDS = ("parse", "fmt", "resolve", "check", "tool", "diff", "kivol", "compile", "decompile")

# A record with a block, an orphan line before the first record and one after the last.
DATASET = "!kivol 1\n!fields id(int); tags[block]\n  early\n1\n  tags\n    - a\n2\n# done\n  tail\n"
DATASET_DIAGNOSTICS = [
    ":3: OrphanBlockLine: indented line `early` has no open record; discarded",
    ":9: OrphanBlockLine: indented line `tail` has no open record; discarded",
]


def kivo(*args, stdin="", **options):
    done = subprocess.run(
        [*KIVO, *args],
        input=stdin if isinstance(stdin, bytes) else stdin.encode(),
        capture_output=True,
        timeout=120,
        **options,
    )
    assert b"Traceback" not in done.stderr
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@pytest.fixture
def unsorted(tmp_path):
    path = tmp_path / "doc.kivo"
    path.write_text(UNSORTED)
    return path


@pytest.fixture(scope="module")
def big_kivol(tmp_path_factory):
    """About 30 MB of records: reading it as a whole document takes over 400 MB."""
    path = tmp_path_factory.mktemp("big") / "big.kivol"
    with open(path, "w") as out:
        out.write("!kivol 1\n!fields id(int); name; score(float); note\n")
        for start in range(0, 500_000, 10_000):
            out.write(
                "".join(
                    f"{i}; person {i}; {i * 0.5}; a note on this row\n"
                    for i in range(start, start + 10_000)
                )
            )
    return path


# ---------------------------------------------------------------------------------------------
# Every command


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_has_help(command):
    status, out, err = kivo(command, "--help")
    assert (status, err) == (0, "")
    assert out.startswith(f"usage: kivo {command}")


def test_version():
    status, out, _ = kivo("--version")
    assert status == 0 and out.startswith("kivo ")
    if hasattr(kn, "__version__"):
        assert out == f"kivo {kn.__version__}\n"


@pytest.mark.parametrize(
    "args, message",
    [
        (("parse", "missing.kivo"), "kivo: missing.kivo: No such file or directory"),
        (("parse", "."), "Is a directory"),
        (("fmt", "--write", "-"), "--write needs file names"),
        (("fmt", "--check", "--write", "x"), "not allowed with argument"),
        (("diff", "-", "-"), "only one of the two documents can be '-'"),
        (("resolve", "--env", "PORT", "-"), "kivo: --env PORT: expected KEY=VALUE"),
        (("kivol", "missing.kivol"), "kivo: missing.kivol: No such file or directory"),
        (("decompile", "-"), "kivo: <stdin>: file too small for .kivob header"),
        (("check",), "required: FILE"),
        (("compile", "--env", "X=1", "-"), "kivo: --env needs --resolved"),
        ((), "required: COMMAND"),
        (("lint", "x"), "invalid choice"),
    ],
)
def test_errors_are_one_line_and_exit_2(args, message):
    status, out, err = kivo(*args)
    assert (status, out) == (2, "")
    assert err.startswith("kivo: ") and err.count("\n") == 1
    assert message in err


def test_invalid_utf8_is_an_error(tmp_path):
    path = tmp_path / "bad.kivo"
    path.write_bytes(b"a \xff\n")
    status, _, err = kivo("parse", str(path))
    assert status == 2 and "not valid UTF-8" in err


def test_parse_prints_canonical_json_from_a_file_or_standard_input(unsorted):
    assert kivo("parse", str(unsorted)) == (0, kn.parse_to_json(UNSORTED) + "\n", "")
    assert kivo("parse", "-", stdin="x 1\n") == (0, '{"x":1}\n', "")


def test_a_closed_pipe_ends_quietly(big_kivol):
    for args in (("kivol", str(big_kivol)), ("kivol", "--ndjson", str(big_kivol))):
        reader = subprocess.Popen([*KIVO, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert reader.stdout.read(4096)
        reader.stdout.close()
        assert reader.wait(timeout=120) == 0
        assert reader.stderr.read() == b""
        reader.stderr.close()


# ---------------------------------------------------------------------------------------------
# fmt


def test_fmt_prints_and_check_reports(unsorted, tmp_path):
    canonical = tmp_path / "ok.kivo"
    canonical.write_text(CANONICAL)
    assert kivo("fmt", str(unsorted)) == (0, CANONICAL, "")
    assert kivo("fmt", "-", stdin=UNSORTED) == (0, CANONICAL, "")
    assert kivo("fmt", "--check", str(canonical)) == (
        0,
        "",
        "0 files would be reformatted, 1 unchanged\n",
    )
    status, out, err = kivo("fmt", "--check", str(canonical), str(unsorted))
    assert (status, out) == (1, "")
    assert err == f"{unsorted}: not in canonical form\n1 file would be reformatted, 1 unchanged\n"
    assert unsorted.read_text() == UNSORTED  # --check never writes


def test_fmt_write_rewrites_in_place(unsorted, tmp_path):
    unsorted.chmod(0o640)
    link = tmp_path / "link.kivo"
    link.symlink_to(unsorted)
    assert kivo("fmt", "--write", str(link)) == (0, "", "1 file reformatted, 0 unchanged\n")
    assert unsorted.read_text() == CANONICAL
    assert unsorted.stat().st_mode & 0o777 == 0o640
    assert link.is_symlink()


@pytest.fixture
def tree(tmp_path):
    """A canonical file, a file to reformat (without a final line feed) in a subdirectory, and
    files that a directory walk must leave alone."""
    (tmp_path / "sub").mkdir()
    (tmp_path / ".git").mkdir()
    (tmp_path / "ok.kivo").write_text("a 1\nb 2\n")
    (tmp_path / "sub" / "bad.kivo").write_text("b 1\na 2")
    (tmp_path / ".git" / "hidden.kivo").write_text("b 1\na 2\n")
    (tmp_path / "notes.txt").write_text("b 1\na 2\n")
    return tmp_path


def test_fmt_walks_directories(tree):
    bad = tree / "sub" / "bad.kivo"
    status, out, err = kivo("fmt", "--check", str(tree))
    assert (status, out) == (1, "")
    assert err == f"{bad}: not in canonical form\n1 file would be reformatted, 1 unchanged\n"

    status, out, err = kivo("fmt", "--diff", str(tree))
    assert (status, err) == (1, "1 file would be reformatted, 1 unchanged\n")
    assert out == (
        f"--- {bad}\n+++ {bad}\n@@ -1,2 +1,2 @@\n+a 2\n b 1\n-a 2\n\\ No newline at end of file\n"
    )

    assert kivo("fmt", "--write", str(tree)) == (0, "", "1 file reformatted, 1 unchanged\n")
    assert bad.read_text() == "a 2\nb 1\n"
    assert (tree / ".git" / "hidden.kivo").read_text() == "b 1\na 2\n"
    assert (tree / "notes.txt").read_text() == "b 1\na 2\n"
    assert kivo("fmt", "--diff", str(tree)) == (
        0,
        "",
        "0 files would be reformatted, 2 unchanged\n",
    )


@pytest.mark.parametrize(
    "text, fake_format, named",
    [
        # A value moves: the first path that reads differently is named.
        ("a\n  c 1\n  d 2\n", lambda t: "a\n  c 1\nd 2\n", "the value of `a.d`"),
        ("x\n  - 1\n  - 2\n", lambda t: "x\n  - 1\n", "the value of `x.1`"),
        # Same values, but a marker line is gone: the line is named.
        ("!active\nn:env N\n", lambda t: "n:env N\n", "line 1 `!active`"),
    ],
)
@pytest.mark.parametrize("mode", [[], ["--check"], ["--diff"], ["--write"]])
def test_fmt_refuses_a_layout_that_changes_meaning(
    tmp_path, monkeypatch, capsys, text, fake_format, named, mode
):
    path = tmp_path / "doc.kivo"
    path.write_text(text)
    monkeypatch.setattr(cli.kivo_native, "format", fake_format)
    assert cli.main(["fmt", *mode, str(path)]) == 2
    assert path.read_text() == text
    captured = capsys.readouterr()
    assert captured.out == ""
    expected = f"kivo: {path}: cannot be formatted: the canonical form would change {named}\n"
    assert captured.err.startswith(expected)


def test_fmt_never_writes_a_cut_or_refused_text(tmp_path, monkeypatch, capsys):
    limit_warning = getattr(kn, "KivoLimitWarning", None)
    if limit_warning is None:
        limit_warning = type("KivoLimitWarning", (UserWarning,), {})
        monkeypatch.setattr(kn, "KivoLimitWarning", limit_warning, raising=False)
    real_format = kn.format

    def format_with_limits(text):
        if "cut" in text:
            warnings.warn(
                "nesting deeper than 127 levels at line 3 (deeper keys dropped)", limit_warning
            )
        if "huge" in text:
            raise ValueError("input exceeds 16777216 bytes (got 26214400 bytes)")
        return real_format(text)

    monkeypatch.setattr(cli.kivo_native, "format", format_with_limits)
    names = {}
    for stem in ("cut", "huge", "fine"):
        names[stem] = tmp_path / f"{stem}.kivo"
        names[stem].write_text(f"z 1\n{stem} 2\n")
    assert cli.main(["fmt", "--write", *map(str, names.values())]) == 2
    assert names["cut"].read_text() == "z 1\ncut 2\n"
    assert names["huge"].read_text() == "z 1\nhuge 2\n"
    assert names["fine"].read_text() == "fine 2\nz 1\n"  # the others are still formatted
    assert capsys.readouterr().err.splitlines() == [
        f"kivo: {names['cut']}: nesting deeper than 127 levels at line 3 (deeper keys dropped)",
        f"kivo: {names['huge']}: input exceeds 16777216 bytes (got 26214400 bytes)",
        "1 file reformatted, 0 unchanged, 2 failed",
    ]


@pytest.mark.parametrize("path", sorted(EXAMPLES.rglob("*.kivo")), ids=lambda p: p.name)
def test_bundled_examples_are_canonical(path):
    text = path.read_text()
    assert kn.format(text) == text


# ---------------------------------------------------------------------------------------------
# resolve, check and tool

BROKEN = "!active\nport[max:65535]:env:default:80 PORT\nload:calc 1 / 0\nname:env NAME\n"


def test_check_lists_error_texts_with_their_paths(tmp_path):
    broken = tmp_path / "broken.kivo"
    broken.write_text(BROKEN)
    nested = tmp_path / "nested.kivo"
    nested.write_text("!active\ndb\n  pool\n    size:calc 2 *\n")
    clean = tmp_path / "clean.kivo"
    clean.write_text("!active\nport:calc 40 + 2\nnote NOTE: plain text, not an error\n")

    status, out, err = kivo("check", str(clean), "--env", "PORT=8080")
    assert (status, out, err) == (0, "", "")
    status, out, err = kivo(
        "check", str(broken), str(tmp_path / "missing.kivo"), str(nested), "--env", "PORT=70000"
    )
    assert status == 2  # the missing file; the others are still checked
    assert err == f"kivo: {tmp_path / 'missing.kivo'}: No such file or directory\n"
    lines = out.splitlines()
    assert lines[0] == f"{broken}: load: CALC_ERR: KIVO :calc \u2014 division by zero"
    assert lines[1].startswith(f"{broken}: port: CONSTRAINT_ERR: ")
    assert lines[2].startswith(f"{nested}: db.pool.size: CALC_ERR: ")
    assert len(lines) == 3
    assert kivo("check", str(broken), "--env", "PORT=8080")[0] == 1


def test_resolve_strict_prints_then_lists(tmp_path):
    doc = tmp_path / "doc.kivo"
    doc.write_text(BROKEN)
    status, out, err = kivo(
        "resolve", "--strict", str(doc), "--env", "PORT=8080", "--env", "NAME=x"
    )
    assert status == 1
    assert json.loads(out) == {
        "port": 8080,
        "load": "CALC_ERR: KIVO :calc \u2014 division by zero",
        "name": "x",
    }
    assert err == f"{doc}: load: CALC_ERR: KIVO :calc \u2014 division by zero\n"
    assert kivo("resolve", str(doc))[0] == 0  # without --strict error texts are only output


def test_resolution_options(tmp_path):
    (tmp_path / "conf").mkdir()
    (tmp_path / "conf" / "part.kivo").write_text("x 1\n")
    doc = tmp_path / "main.kivo"
    doc.write_text("!active\npart:include part.kivo\nport:env:default:80 PORT\nname:env NAME\n")
    env_file = tmp_path / "conf" / "ci.env"
    env_file.write_text("# settings for CI\n\nPORT=9\nNAME=a=b \n")
    status, out, _ = kivo(
        "resolve",
        str(doc),
        "--env-file",
        str(env_file),
        "--env",
        "PORT=10",
        "--base",
        str(tmp_path / "conf"),
    )
    assert status == 0
    assert json.loads(out) == {"part": {"x": 1}, "port": 10, "name": "a=b "}
    # The file's own directory is the default base; the process environment is not read.
    out = kivo("resolve", str(doc), "--env-file", str(env_file), env={**os.environ, "PORT": "1"})[1]
    assert json.loads(out)["part"] == "INCLUDE_ERR: file not found: part.kivo"
    assert json.loads(out)["port"] == 9

    env_file.write_text("PORT=1\nnot a pair\n")
    status, _, err = kivo("resolve", str(doc), "--env-file", str(env_file))
    assert (status, err) == (2, f"kivo: {env_file}:2: expected KEY=VALUE\n")


def test_lang_region_and_packages_need_the_full_resolve(monkeypatch, capsys, tmp_path):
    doc = tmp_path / "doc.kivo"
    doc.write_text("!active\ngreet:i18n\n  en Hello\n  de Hallo\n")
    monkeypatch.delattr(kn, "resolve", raising=False)
    assert cli.main(["resolve", "--lang", "de", str(doc)]) == 2
    assert "--lang is not supported" in capsys.readouterr().err


@pytest.mark.skipif(not hasattr(kn, "resolve"), reason="kivo_native has no full-options resolve")
def test_lang_reaches_the_engine(tmp_path):
    doc = tmp_path / "doc.kivo"
    doc.write_text("!active\ngreet:i18n\n  en Hello\n  de Hallo\n")
    assert kivo("resolve", "--lang", "de", str(doc)) == (0, '{"greet":"Hallo"}\n', "")
    assert kivo("check", "--lang", "de", str(doc)) == (0, "", "")


@pytest.mark.parametrize(
    "flags, params",
    [
        (["--env", "Q=weather"], {"query": "weather", "greet": "Hello", "part": {"x": 1}}),
        (["--env", "Q=rain", "--lang", "de"], {"query": "rain", "greet": "Hallo", "part": {"x": 1}}),
    ],
)
def test_tool_and_resolved_compile_take_the_resolution_options(tmp_path, flags, params):
    # The include is found only below --base, not beside the document.
    (tmp_path / "shared").mkdir()
    (tmp_path / "shared" / "part.kivo").write_text("x 1\n")
    doc = tmp_path / "call.kivo"
    doc.write_text(
        "!tool\n!active\nsearch\n  query:env Q\n  greet:i18n\n    en Hello\n    de Hallo\n"
        "  part:include part.kivo\n"
    )
    flags = [*flags, "--base", str(tmp_path / "shared")]
    expected = {"tool": "search", "params": params}
    status, out, err = kivo("tool", str(doc), *flags)
    assert (status, json.loads(out), err) == (0, expected, "")

    image = tmp_path / "call.kivob"
    assert kivo("compile", "--resolved", str(doc), "-o", str(image), *flags) == (0, "", "")
    status, text, err = kivo("decompile", str(image))
    assert (status, err) == (0, "")
    assert kn.parse_tool(text) == expected


# ---------------------------------------------------------------------------------------------
# diff


@pytest.mark.parametrize(
    "a, b, status, readable",
    [
        ("x 1\ny 2\nz 3\n", "x 1\ny 5\nw 0\n", 1, "+ w: 0\n~ y: 2 -> 5\n- z: 3\n"),
        ("o\n  p 1\n  q 2\n", "o\n  q 2\n  p 1\n", 0, ""),
        ("n 1\n", "n 1.0\n", 1, "~ n: 1 -> 1.0\n"),
    ],
)
def test_diff(tmp_path, a, b, status, readable):
    (tmp_path / "a.kivo").write_text(a)
    assert kivo("diff", str(tmp_path / "a.kivo"), "-", stdin=b) == (status, readable, "")
    out = kivo("diff", "--json", str(tmp_path / "a.kivo"), "-", stdin=b)
    assert out == (status, kn.diff_json(a, b) + "\n", "")


# ---------------------------------------------------------------------------------------------
# compile and decompile


def test_compile_and_decompile_binary_and_hex(tmp_path):
    source = tmp_path / "doc.kivo"
    source.write_text("!active\ntotal:calc 1 + 2\nport:env P\n")
    image = tmp_path / "doc.kivob"
    assert kivo("compile", str(source), "-o", str(image)) == (0, "", "")
    assert image.read_bytes() == kn.compile(source.read_text())
    status, hex_text, _ = kivo("compile", "--hex", str(source))
    assert (status, hex_text) == (0, kn.compile_hex(source.read_text()) + "\n")
    wrapped = "\n".join(hex_text[i : i + 60] for i in range(0, len(hex_text), 60))
    for data in (image.read_bytes(), hex_text.encode(), wrapped.encode()):
        assert kivo("decompile", "-", stdin=data) == (0, kn.decompile(image.read_bytes()), "")

    assert kivo("compile", "--level", "0", str(source), "-o", str(image)) == (0, "", "")
    assert image.read_bytes() == kn.compile(source.read_text(), level=0)
    status, _, err = kivo("compile", "--level", "13", str(source))
    assert status == 2 and "--level" in err

    assert kivo("compile", "--resolved", str(source), "-o", str(image), "--env", "P=7")[0] == 0
    assert kivo("decompile", str(image)) == (0, "!active\n\nport 7\ntotal 3\n", "")


def test_compile_refuses_to_write_binary_to_a_terminal(tmp_path):
    source = tmp_path / "doc.kivo"
    source.write_text("a 1\n")
    master, slave = os.openpty()
    try:
        done = subprocess.run(
            [*KIVO, "compile", str(source)], stdout=slave, stderr=subprocess.PIPE, timeout=60
        )
        assert done.returncode == 2
        assert (
            done.stderr
            == b"kivo: not writing a binary image to a terminal: use -o FILE, a pipe or --hex\n"
        )
        done = subprocess.run([*KIVO, "compile", "--hex", str(source)], stdout=slave, timeout=60)
        assert done.returncode == 0
    finally:
        os.close(slave)
        os.close(master)


# ---------------------------------------------------------------------------------------------
# kivol


def test_kivol_outputs_with_diagnostics_on_standard_error(tmp_path):
    path = tmp_path / "data.kivol"
    path.write_text(DATASET)
    for source, stdin, label in ((str(path), "", str(path)), ("-", DATASET, "<stdin>")):
        diagnostics = "".join(label + line + "\n" for line in DATASET_DIAGNOSTICS)
        assert kivo("kivol", source, stdin=stdin) == (
            0,
            kn.kivol_to_json(DATASET) + "\n",
            diagnostics,
        )
        assert kivo("kivol", "--ndjson", source, stdin=stdin) == (
            0,
            kn.kivol_to_ndjson(DATASET),
            diagnostics,
        )
        assert kivo("kivol", "--validate", source, stdin=stdin) == (1, "", diagnostics)

    clean = "!kivol 1\n!fields a[min:1]\n1\n"
    assert kivo("kivol", "--validate", "-", stdin=clean) == (0, "", "")
    assert kivo("kivol", "--validate", "-", stdin=clean.replace("\n1\n", "\n0\n"))[0] == 1
    assert kivo("kivol", "-", stdin="!kivol 1\n!fields a\n") == (0, "[]\n", "")
    assert kivo("kivol", "-", stdin="!kivol 2\n") == (
        2,
        "",
        "kivo: <stdin>: KIVOL UnsupportedVersion at line 1: KIVOL version `2` is not supported "
        "(this build implements 1)\n",
    )


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="the sanitizer's allocator keeps freed memory, so peak memory says nothing here",
)
@pytest.mark.parametrize("source", ["file", "pipe"])
def test_kivol_json_array_streams_in_bounded_memory(big_kivol, source):
    probe = (
        "import resource, subprocess, sys\n"
        "data = open(sys.argv[1], 'rb').read() if sys.argv[2] == 'pipe' else None\n"
        "args = sys.argv[3:] + ['-' if data else sys.argv[1]]\n"
        "done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)\n"
        "assert done.returncode == 0 and not done.stderr, done.stderr\n"
        "assert done.stdout.startswith(b'[{') and done.stdout.endswith(b'}]\\n')\n"
        "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
    )
    # The probe holds the output; only the kivo process is measured.
    done = subprocess.run(
        [sys.executable, "-c", probe, str(big_kivol), source, *KIVO, "kivol"],
        capture_output=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr.decode()
    peak_mib = int(done.stdout) / 1024
    assert peak_mib < 200, f"kivo kivol peaked at {peak_mib:.0f} MiB"


def test_kivol_progress_on_a_terminal(tmp_path, monkeypatch, capsysbinary):
    class Terminal(StringIO):
        def isatty(self):
            return True

    path = tmp_path / "data.kivol"
    path.write_text(DATASET)
    monkeypatch.setattr(_kivol, "PROGRESS_MIN_BYTES", 0)
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    assert cli.main(["kivol", str(path)]) == 0
    assert capsysbinary.readouterr().out == kn.kivol_to_json(DATASET).encode() + b"\n"
    shown = terminal.getvalue()
    assert re.match(
        rf"\r{re.escape(str(path))}: 100% \(0 of 0 MiB, 0 records/s\)\r\x1b\[K{re.escape(str(path))}:3: "
        "OrphanBlockLine",
        shown,
    )
    assert shown.endswith("\r\x1b[K")


def test_kivol_parquet(tmp_path, monkeypatch, capsysbinary):
    pa = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    path, out = tmp_path / "data.kivol", tmp_path / "data.parquet"
    path.write_text(DATASET)
    diagnostics = "".join(str(path) + line + "\n" for line in DATASET_DIAGNOSTICS)
    assert kivo("kivol", str(path), "--parquet", str(out)) == (0, "", diagnostics)
    assert pq.read_table(out) == pa.table(kn.kivol_arrow(path))
    assert kivo("kivol", "-", "--parquet", str(out), stdin=DATASET)[0] == 0
    assert pq.read_table(out).num_rows == 2
    assert kivo("kivol", "-", "--parquet", str(out), stdin="!kivol 1\n!fields a\n1\n!x\n")[2] == (
        "kivo: <stdin>: KIVOL UnknownDirective at line 4: `!x` is neither a prologue nor a field "
        "list; a record starting with `!` must quote it\n"
    )

    class Terminal(StringIO):
        def isatty(self):
            return True

    monkeypatch.setattr(_kivol, "PROGRESS_MIN_BYTES", 0)
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    assert cli.main(["kivol", str(path), "--parquet", str(out)]) == 0
    assert terminal.getvalue().startswith(f"\r{path}: ")
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    assert cli.main(["kivol", str(path), "--parquet", str(out)]) == 2
    assert "--parquet needs pyarrow" in terminal.getvalue()
