"""What every KIVO reader does with a text it cannot read whole: a text over the size or line limit
is refused, a structural limit is a warning, and a byte-order mark is not part of the text."""

import subprocess
import sys
import warnings

import pytest

import kivo_native as kn

MAX_TEXT_BYTES = 16 * 1024 * 1024
MAX_LINES = 2_000_000
BOM = "\ufeff"

TOO_LARGE = "a 1\n" + " " * (MAX_TEXT_BYTES - 3)  # one byte over
TOO_MANY_LINES = "a 1" + "\n" * MAX_LINES + "b 2"  # line 2,000,001 holds text
# Keys nested one level deeper than the parser keeps, at line 128.
TOO_DEEP = "".join(" " * i + f"k{i}\n" for i in range(130))
NESTING_WARNING = "nesting deeper than 127 levels at line 128 (deeper keys kept one level up)"


def readers(tmp_path):
    """Every function that reads one KIVO text, as a function of that text."""

    def through_file(function):
        def read(text):
            path = tmp_path / "doc.kivo"
            path.write_text(text, encoding="utf-8")
            return function(str(path))

        return read

    return {
        "parse": kn.parse,
        "parse_to_json": kn.parse_to_json,
        "parse_active": kn.parse_active,
        "parse_active_to_json": kn.parse_active_to_json,
        "parse_tool": kn.parse_tool,
        "parse_tool_to_json": kn.parse_tool_to_json,
        "load": through_file(kn.load),
        "load_active": through_file(kn.load_active),
        "compile": kn.compile,
        "compile_hex": kn.compile_hex,
        "format": kn.format,
        "diff_json": lambda text: kn.diff_json(text, "x 1"),
    }


@pytest.mark.parametrize(
    "text, message",
    [
        (TOO_LARGE, f"input exceeds {MAX_TEXT_BYTES} bytes (got {MAX_TEXT_BYTES + 1} bytes)"),
        (TOO_MANY_LINES, f"input exceeds {MAX_LINES} lines"),
    ],
    ids=["bytes", "lines"],
)
def test_text_over_the_input_limits_is_refused_by_every_reader(tmp_path, text, message):
    for name, read in readers(tmp_path).items():
        with pytest.raises(ValueError) as raised:
            read(text)
        assert str(raised.value) == message, name


def test_a_file_is_refused_with_its_whole_size(tmp_path):
    path = tmp_path / "big.kivo"
    path.write_bytes(b"a 1\n" * (5 * 1024 * 1024))  # 20 MiB, read in part only
    for load in (kn.load, kn.load_active):
        with pytest.raises(ValueError, match=f"input exceeds {MAX_TEXT_BYTES} bytes "
                           f"\\(got {20 * 1024 * 1024} bytes\\)"):
            load(str(path))


def test_text_at_the_limits_is_read_whole():
    assert kn.parse(TOO_LARGE[:-1]) == {"a": 1}
    assert kn.parse("a 1" + "\n" * (MAX_LINES - 1) + "b 2\n") == {"a": 1, "b": 2}
    # A byte-order mark does not count towards the size.
    assert kn.parse(BOM + TOO_LARGE[:-1]) == {"a": 1}


def test_structural_limits_warn_once_per_call(tmp_path):
    blocks = "".join(f"b{i} |\n  " + "x" * ((1 << 20) + 1) + "\n  y\n" for i in range(3))
    text = TOO_DEEP + "l\n" + blocks
    for name, read in readers(tmp_path).items():
        if name == "format":
            continue  # keeps every line of the text: nothing is cut
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            read(text)
        assert [w.category for w in caught] == [kn.KivoLimitWarning], name
        assert str(caught[0].message) == (
            NESTING_WARNING + "; text block longer than 1048576 bytes at line 133 (text cut)"
        ), name
    # Caught by the caller's code, not inside the module.
    with pytest.warns(kn.KivoLimitWarning) as caught:
        kn.parse(TOO_DEEP)
    assert caught[0].filename == __file__


def test_warnings_as_errors_refuse_the_call():
    assert issubclass(kn.KivoLimitWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", kn.KivoLimitWarning)
        for read in (kn.parse, kn.parse_to_json, kn.parse_active, kn.compile):
            with pytest.raises(kn.KivoLimitWarning, match="nesting deeper than 127"):
                read(TOO_DEEP)
        assert kn.parse("a 1") == {"a": 1}
    done = subprocess.run(
        [sys.executable, "-W", "error::UserWarning", "-c",
         "import kivo_native, sys; kivo_native.parse(sys.stdin.read())"],
        input=TOO_DEEP.encode(), capture_output=True, timeout=60,
    )
    assert done.returncode == 1 and b"KivoLimitWarning: nesting deeper" in done.stderr


def test_documents_within_the_limits_do_not_warn():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        kn.parse("l\n" + "  - 1\n" * 1000 + "t |\n  " + "x" * 1000)
        kn.compile("!active\nk:" + ":" * 511 + " 1\n")


@pytest.mark.parametrize(
    "read",
    [
        lambda text, path: kn.parse(text),
        lambda text, path: kn.parse_active(text, env={"X": "set"}),
        lambda text, path: kn.parse_tool(text, env={"X": "set"})["params"],
        lambda text, path: kn.load_active(path),
        lambda text, path: kn.load(path),
        lambda text, path: kn.parse(kn.decompile(kn.compile(text))),
        lambda text, path: kn.parse(kn.format(text)),
    ],
    ids=["parse", "parse_active", "parse_tool", "load_active", "load", "compile", "format"],
)
def test_a_leading_byte_order_mark_is_ignored(tmp_path, read):
    text = "!active\n!tool\nk:env:default:none X\n"
    path = tmp_path / "doc.kivo"
    path.write_text(BOM + text, encoding="utf-8")
    assert read(BOM + text, str(path)) == read(text, str(path))
    assert BOM not in str(read(BOM + text, str(path)))


def test_keep_indentation_blocks_cut_on_character_boundaries():
    text = "t |+\n  x\n \u2028y\n"
    assert kn.parse(text) == {"t": "x\n\u2028y"}
    # The image holds valid text, so it decompiles (the block writer then trims the line).
    assert "y" in kn.decompile(kn.compile(text))


def kivo_cli(*args):
    done = subprocess.run(
        [sys.executable, "-m", "kivo", *args], capture_output=True, timeout=120
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_command_line_stops_at_a_limit_and_writes_nothing(tmp_path):
    big = tmp_path / "big.kivo"
    big.write_text("b 1\n" + TOO_LARGE)
    deep = tmp_path / "deep.kivo"
    deep.write_text(TOO_DEEP)
    before = big.read_bytes()
    status, out, err = kivo_cli("fmt", "--write", str(big))
    assert (status, out) == (2, "")
    assert f"input exceeds {MAX_TEXT_BYTES} bytes" in err
    assert big.read_bytes() == before
    status, out, err = kivo_cli("parse", str(deep))
    assert (status, out) == (2, "")
    assert err == f"kivo: {deep}: {NESTING_WARNING}\n"
