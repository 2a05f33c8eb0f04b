"""Main paths and failures of the module functions."""

import json
import math
import os

import pytest

import kivo_native as kn

SERVICE = """\
# a comment
service
  name checkout
  replicas 3
  debug false
  ratio 2.5
workers
  - name email
    queue mail
  - name billing
    queue payments
"""

SERVICE_DICT = {
    "service": {"name": "checkout", "replicas": 3, "debug": False, "ratio": 2.5},
    "workers": [{"name": "email", "queue": "mail"}, {"name": "billing", "queue": "payments"}],
}


def test_parse_and_parse_to_json():
    assert kn.parse(SERVICE) == SERVICE_DICT
    canonical = json.dumps(SERVICE_DICT, sort_keys=True, separators=(",", ":"))
    assert kn.parse_to_json(SERVICE) == canonical
    assert kn.parse("") == {}


@pytest.mark.parametrize(
    "text", ["\x00\x01 x", "a\n\t\t  b\n   c\n", "\ud7ff\ue000 \U0010ffff", "-\n-\n|\n"]
)
def test_parse_accepts_any_text(text):
    assert isinstance(kn.parse(text), dict)
    assert isinstance(json.loads(kn.parse_to_json(text)), dict)


def test_parse_leaves_active_documents_unresolved():
    assert kn.parse("!active\ntotal:calc 1 + 2\n") == {"total": "1 + 2"}


@pytest.mark.parametrize("function", [kn.from_json, kn.stringify_json])
def test_json_to_kivo(function):
    assert function("[1, 2]") == "[1, 2]"
    document = {"b": [1, {"c": "x"}], "a": None}
    assert function(json.dumps(document)) == kn.stringify(document)


@pytest.mark.parametrize("function", [kn.from_json, kn.stringify_json])
@pytest.mark.parametrize("text", ["{", "", "[1,]", "1 2", '{"a": 1', "[" * 200 + "]" * 200])
def test_malformed_json_raises_value_error_with_position(function, text):
    with pytest.raises(ValueError, match=r"at line \d+ column \d+$"):
        function(text)


def test_stringify_sorts_keys_and_parses_back():
    text = kn.stringify({"b": 1, "a": {"y": "hi there", "x": [1, 2]}, "c": True, "d": None})
    assert text == "a\n  x\n    - 1\n    - 2\n  y hi there\nb 1\nc true\nd null\n"
    assert kn.parse(text) == {"a": {"x": [1, 2], "y": "hi there"}, "b": 1, "c": True, "d": None}


def test_format_ends_in_one_line_feed():
    assert kn.format("b 1\na 2") == "a 2\nb 1\n"
    assert kn.format("b 1\na 2\n\n\n").endswith("1\n")


@pytest.mark.parametrize(
    "data, expected",
    [(b"", False), (b"KIVO", False), (b"KIVOB", True), (b"KIVOB\x01\x00", True), (b"kivob", False)],
)
def test_is_kivob(data, expected):
    assert kn.is_kivob(data) is expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("4b49564f42", True),
        ("  4B49564F42\n", True),  # trimmed, either case
        ("4b49564f420100000000000000", True),  # only the first 16 digits are decoded
        ("4b49564f4", False),  # fewer than 10 digits: no error
        ("", False),
        ("4b49564f41", False),
        ("4b49564f4200000000zz", True),  # bad digits past the probed prefix are not read
    ],
)
def test_is_kivob_hex(text, expected):
    assert kn.is_kivob_hex(text) is expected


@pytest.mark.parametrize(
    "text, message",
    [
        ("4b49564f420", "hex string must have even length"),
        ("zz49564f42", "invalid hex digit"),
        ("4b49564f4+", "invalid hex digit"),
        ("4b49564f\u00e9a", "invalid hex digit"),  # ten characters, one of them not ASCII
        ("4b 49564f42", "hex string must have even length"),
    ],
)
def test_is_kivob_hex_errors(text, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        kn.is_kivob_hex(text)


@pytest.mark.parametrize(
    "args, expected",
    [
        (("  x  ", "Core memory"), "Core memory (KIVO):\n```kivo\nx\n```"),
        (("a 1",), "Memory (KIVO):\n```kivo\na 1\n```"),
        (("\n a 1\n b 2 \n", ""), " (KIVO):\n```kivo\na 1\n b 2\n```"),
        (("x", " L "), " L  (KIVO):\n```kivo\nx\n```"),
    ],
)
def test_to_prompt_block(args, expected):
    assert kn.to_prompt_block(*args) == expected


def test_diff():
    result = kn.diff({"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 5, "d": 4})
    assert result == {
        "added": {"d": 4},
        "removed": {"c": 3},
        "changed": {"b": {"from": 2, "to": 5}},
        "unchanged": ["a"],
    }
    empty_left = {"added": {"x": 1}, "removed": {}, "changed": {}, "unchanged": []}
    assert kn.diff([1, 2], {"x": 1}) == empty_left
    assert kn.diff({"x": 1}, "text")["removed"] == {"x": 1}


class Text(str):
    pass


class Number(int):
    pass


NAN_LIST = [float("nan")]


@pytest.mark.parametrize(
    "a, b, added, removed, changed, unchanged",
    [
        # One key gone from the front and one added before the last: the keys still pair up.
        (
            {"s0": 1, "s1": {"p": 1}, "s2": [1.5], "v": 3},
            {"s1": {"p": 1}, "s2": [1.5], "x": 0, "v": 3},
            {"x": 0},
            {"s0": 1},
            [],
            ["s1", "s2", "v"],
        ),
        ({"b": 2, "a": [1]}, {"a": [1], "b": 2}, {}, {}, [], ["a", "b"]),
        ({"o": {"p": 1, "q": 2}}, {"o": {"q": 2, "p": 3}}, {}, {}, ["o"], []),
        # Typing: bool, int and float differ; NaN differs from itself even in one shared list.
        (
            {"b": True, "i": 1, "n": NAN_LIST},
            {"b": 1, "i": 1.0, "n": NAN_LIST},
            {},
            {},
            ["b", "i", "n"],
            [],
        ),
        # Subclasses compare by the values they convert to.
        ({"t": Text("x"), "n": Number(7)}, {"t": "x", "n": 7}, {}, {}, [], ["n", "t"]),
        ({"k": "é", "é": ["ü"]}, {"é": ["ü"], "k": "e"}, {}, {}, ["k"], ["é"]),
    ],
)
def test_diff_pairs_keys_in_any_order_with_the_typing_rules(
    a, b, added, removed, changed, unchanged
):
    result = kn.diff(a, b)
    assert result["added"] == added and result["removed"] == removed
    assert sorted(result["changed"]) == changed
    assert result["unchanged"] == unchanged


def test_diff_reports_copies():
    a = {"l": [1, {"x": ["é"]}], "s": "text", "f": -0.0}
    b = {"l": [2], "s": 1}
    result = kn.diff(a, b)
    assert result["changed"]["l"] == {"from": a["l"], "to": b["l"]}
    assert result["removed"] == {"f": -0.0} and math.copysign(1, result["removed"]["f"]) < 0
    copied = result["changed"]["l"]["from"]
    assert copied is not a["l"] and copied[1] is not a["l"][1] and copied[1]["x"] is not a["l"][1]["x"]


def test_diff_compares_the_documents_as_they_were_when_python_code_changes_them():
    class Replacer:
        def __str__(self):
            # Drops the last references to the lists of "c" while the diff still reports them.
            a["c"], b["c"] = 0, 0
            return "r"

    a = {"a": Replacer(), "c": [1, 2]}
    b = {"a": 1, "c": [1, 3]}
    assert kn.diff(a, b)["changed"] == {
        "a": {"from": "r", "to": 1},
        "c": {"from": [1, 2], "to": [1, 3]},
    }

    class Grower:
        def __str__(self):
            b["new"] = 1
            return "g"

    b = {"a": Grower(), "c": 1}
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        kn.diff({"a": 1, "c": 2}, b)


def test_diff_json():
    assert kn.diff_json("a 1\nb 2\nc 3\n", "a 1\nb 5\nd 4\n") == (
        '{"added":{"d":4},"changed":{"b":{"from":2,"to":5}},"removed":{"c":3},"unchanged":["a"]}'
    )


def test_save_writes_what_stringify_returns_and_load_reads_it(tmp_path):
    document = {"name": "x", "ports": [80, 443], "nested": {"ok": True}}
    path = tmp_path / "out.kivo"
    path.write_text("previous content that is longer than the new one\n" * 100)
    assert kn.save(str(path), document) is None
    assert path.read_text(encoding="utf-8") == kn.stringify(document)
    assert kn.load(str(path)) == document


def test_load_reads_across_chunk_boundaries(tmp_path):
    # Multi-byte characters straddle every read boundary of the file.
    value = "é✓😀" * 40_000
    text = f"key {value}\nother 1\n"
    path = tmp_path / "wide.kivo"
    path.write_bytes(text.encode("utf-8"))
    assert kn.load(str(path)) == kn.parse(text) == {"key": value, "other": 1}


@pytest.mark.parametrize(
    "content",
    [
        b"a \xff\n",
        b"a \xc3",
        b"a " + "é".encode() * 40_000 + b"\xe2\x82",
        b"a \xed\xa0\x80",
        b"a \xc0\xaf",
    ],
    ids=["bad byte", "cut at end", "cut after chunks", "surrogate", "overlong"],
)
def test_load_refuses_invalid_utf8(tmp_path, content):
    path = tmp_path / "bad.kivo"
    path.write_bytes(content)
    with pytest.raises(OSError) as caught:
        kn.load(str(path))
    assert caught.value.args == ("stream did not contain valid UTF-8",)


def test_file_errors_carry_the_system_description(tmp_path):
    missing = tmp_path / "missing.kivo"
    with pytest.raises(FileNotFoundError) as caught:
        kn.load(str(missing))
    assert caught.value.strerror == "No such file or directory (os error 2)"
    assert caught.value.errno == 2
    with pytest.raises(IsADirectoryError, match=r"Is a directory \(os error 21\)"):
        kn.load(str(tmp_path))
    with pytest.raises(FileNotFoundError, match=r"No such file or directory \(os error 2\)"):
        kn.save(str(missing / "child.kivo"), {})
    with pytest.raises(OSError, match="NUL"):
        kn.load("a\x00b")


def test_huge_files_are_refused(tmp_path):
    sparse = tmp_path / "sparse.kivo"
    with open(sparse, "wb") as handle:
        handle.truncate(300 * 1024 * 1024)
    with pytest.raises(OSError, match=r"^\[Errno 27\] File too large \(os error 27\): "):
        kn.load(str(sparse))


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_load_permission_denied(tmp_path):
    path = tmp_path / "secret.kivo"
    path.write_text("a 1\n")
    path.chmod(0)
    with pytest.raises(PermissionError, match=r"Permission denied \(os error 13\)"):
        kn.load(str(path))


def test_save_conversion_errors_leave_the_file_alone(tmp_path):
    path = tmp_path / "keep.kivo"
    path.write_text("a 1\n")
    with pytest.raises(TypeError, match="'int' object cannot be converted to 'PyString'"):
        kn.save(str(path), {"ok": {2: "x"}})
    assert path.read_text() == "a 1\n"


def test_same_meaning():
    assert kn._same_meaning("b 1\na 2\n", "a 2\nb 1\n")
    assert kn._same_meaning("x nan\n", "x nan\n")
    assert not kn._same_meaning("a 1\n", "a 2\n")
    assert not kn._same_meaning("!active\na 1\n", "a 1\n")
    assert not kn._same_meaning("w\n  - a 1\n    b 2\n", "w\n  b 2\n  - a 1\n")
