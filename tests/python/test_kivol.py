"""The record-lines (KIVOL) functions, classes and constants."""

import json
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kivo_native as kn

PEOPLE = """\
!kivol 1
!fields id(int); name; tags[block]
  early
1; Ann
  tags
    - a
  other 5
2; Bob
# done
  tail
"""


def test_constants_and_classes():
    assert (kn.KIVOL_VERSION, kn.MAX_KIVOL_RECORD_BYTES, kn.MAX_KIVOL_FIELDS) == (1, 16777216, 4096)
    assert (kn.MAX_KIVOL_FIELD_NAME_BYTES, kn.MAX_KIVOL_FIELD_LISTS, kn.MAX_KIVOL_RECORDS) == (
        255,
        65536,
        16777216,
    )
    assert issubclass(kn.KivolError, ValueError)
    assert kn.KivolError.__module__ == "kivo_native"
    for cls in (kn.KivolDocument, kn.KivolRecord, kn.KivolStream, kn.KivolFileStream):
        with pytest.raises(TypeError):
            cls()
    assert kn.kivol_parse.__text_signature__ == "(text, *, validate=False)"
    assert kn.kivol_write.__text_signature__ == "(records, fields=None)"


def test_parse_document():
    doc = kn.kivol_parse("!kivol 1\n!fields a\n1\n")
    assert repr(doc) == "<KivolDocument version=1 records=1 field_lists=1 diagnostics=0>"
    assert doc.records == [{"a": 1}]

    doc = kn.kivol_parse(PEOPLE)
    assert len(doc) == 2 and doc.version == 1
    assert doc.records is doc.records
    assert list(doc) == [
        {"id": 1, "name": "Ann", "tags": ["a"]},
        {"id": 2, "name": "Bob", "tags": None},
    ]
    assert doc[-1] == doc[1] == {"id": 2, "name": "Bob", "tags": None}
    with pytest.raises(IndexError, match="^KIVOL record index out of range$"):
        doc[len(doc)]
    assert doc.record_lines == [4, 8]
    assert doc.record_field_lists == [0, 0]
    assert [(d["kind"], d["line"], d["record_index"]) for d in doc.diagnostics] == [
        ("OrphanBlockLine", 3, 0),
        ("UnknownBlockKey", 7, 0),
        ("OrphanBlockLine", 10, 2),
    ]
    assert list(doc.diagnostics[1]) == ["record_index", "line", "kind", "message"]
    assert doc.field_lists == [
        {
            "line": 2,
            "arity": 2,
            "fields": [
                {"name": "id", "type": "int", "block": False, "required": False, "readonly": False,
                 "min": None, "max": None, "pattern": None, "enum": None},
                {"name": "name", "type": None, "block": False, "required": False, "readonly": False,
                 "min": None, "max": None, "pattern": None, "enum": None},
                {"name": "tags", "type": None, "block": True, "required": False, "readonly": False,
                 "min": None, "max": None, "pattern": None, "enum": None},
            ],
        }
    ]
    assert doc.field_list_for(0) == doc.field_lists[0]
    assert doc.field_list_for(len(doc)) is None
    assert doc.field_list_for(10**30) is None
    with pytest.raises(OverflowError):
        doc.field_list_for(-1)
    with pytest.raises(TypeError):
        doc.field_list_for("0")
    assert json.loads(doc.to_json()) == doc.records
    assert doc.to_ndjson() == kn.kivol_to_ndjson(PEOPLE)
    assert kn.kivol_to_json(PEOPLE) == doc.to_json()
    assert kn.kivol_parse(doc.to_kivol()).records == doc.records


def test_kept_records_are_shared_but_core_is_not():
    doc = kn.kivol_parse("!kivol 1\n!fields a\n1\n")
    doc.records[0]["a"] = 99
    assert next(iter(doc)) == {"a": 99}
    assert doc[0] == {"a": 1}
    assert doc.to_json() == '[{"a":1}]'


def test_validating_mode():
    text = "!kivol 1\n!fields code[required, min:2, max:4]\n''\nabcde\nabc\n"
    assert kn.kivol_parse(text).diagnostics == []
    assert [d["message"] for d in kn.kivol_parse(text, validate=True).diagnostics] == [
        "`code` is required",
        "`code` value 5 exceeds max 4",
    ]


@pytest.mark.parametrize(
    "call",
    [
        lambda: kn.kivol_parse("!kivol 1\n", validate=1),
        lambda: kn.kivol_parse("!kivol 1\n", True),
        lambda: kn.kivol_stream("!kivol 1\n", True),
        lambda: kn.kivol_parse(b"!kivol 1\n"),
        lambda: kn.kivol_stream_file(3),
        lambda: kn.kivol_parse(),
    ],
)
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_hard_errors():
    with pytest.raises(kn.KivolError) as caught:
        kn.kivol_parse("x")
    error = caught.value
    assert (error.kind, error.line) == ("MissingPrologue", 1)
    assert error.message == "expected `!kivol <version>`, found `x`"
    assert str(error) == "KIVOL MissingPrologue at line 1: expected `!kivol <version>`, found `x`"
    with pytest.raises(kn.KivolError, match="ZeroArity at line 2"):
        kn.kivol_to_json("!kivol 1\n!fields a[block]\n")
    # A name the writer could not write back is refused on reading.
    with pytest.raises(kn.KivolError) as caught:
        kn.kivol_parse("!kivol 1\n!fields a\rb\n1\n")
    assert (caught.value.kind, caught.value.line) == ("MalformedFieldList", 2)
    assert caught.value.message == "field name `a\rb` contains a carriage return"


def test_streams():
    with pytest.raises(kn.KivolError):
        kn.kivol_stream("no prologue")
    stream = kn.kivol_stream(PEOPLE)
    assert iter(stream) is stream
    assert stream.version == 1 and len(stream.field_lists) == 0
    assert list(stream) == kn.kivol_parse(PEOPLE).records
    assert [d["line"] for d in stream.trailing_diagnostics] == [10]
    with pytest.raises(StopIteration):
        next(stream)

    records = list(kn.kivol_stream_records(PEOPLE))
    first = records[0]
    assert isinstance(first, kn.KivolRecord)
    assert repr(first) == "<KivolRecord index=0 line=4 fields=3>"
    assert (first.index, first.line, first.field_list, len(first)) == (0, 4, 0, 3)
    assert first.values is first.values and first.to_dict() is first.values
    assert first.diagnostics is first.diagnostics
    assert [d["kind"] for d in first.diagnostics] == ["OrphanBlockLine", "UnknownBlockKey"]
    assert first.keys() == ["id", "name", "tags"] and first["name"] == "Ann"
    with pytest.raises(IndexError, match="^no field missing$"):
        first["missing"]

    stream = kn.kivol_stream("!kivol 1\n1\n")
    with pytest.raises(kn.KivolError) as caught:
        next(stream)
    assert caught.value.kind == "NoFieldList"
    with pytest.raises(StopIteration):
        next(stream)


# Every kind of inline value, which the streams and the document convert along separate paths.
VALUES = """\
!kivol 1
!fields a; b; n(int); f(float); t(bool); more[block]
user7; x; 9223372036854775807; 0.1; true
'hi'; "say 'x'"; -9223372036854775808; 123456789012345.67; false
caf\u00e9 \U0001F600; \u00e9; +5; -0.0; false
  more
    k v
'';null;;1e308;
; 
1.5; -0.25; 7; 1e-400
12345678901234567890; 007
"""

VALUES_EXPECTED = [
    {"a": "user7", "b": "x", "n": 2**63 - 1, "f": 0.1, "t": True, "more": None},
    {"a": "hi", "b": "say 'x'", "n": -(2**63), "f": 123456789012345.67, "t": False, "more": None},
    {"a": "caf\u00e9 \U0001F600", "b": "\u00e9", "n": 5, "f": -0.0, "t": False, "more": {"k": "v"}},
    {"a": "", "b": None, "n": None, "f": 1e308, "t": None, "more": None},
    {"a": None, "b": None, "n": None, "f": None, "t": None, "more": None},
    {"a": 1.5, "b": -0.25, "n": 7, "f": 0.0, "t": None, "more": None},
    {"a": "12345678901234567890", "b": 7, "n": None, "f": None, "t": None, "more": None},
]


@settings(max_examples=300, deadline=None)
@given(st.text(";  \t\tab1.-", min_size=1, max_size=80).filter(lambda line: line[0] not in " \t"))
def test_unquoted_parts_of_any_length(line):
    # Record lines long and short, with runs of separators and white space anywhere.
    names = "abcdef"
    records = kn.kivol_stream_records(f"!kivol 1\n!fields {'; '.join(n + '(string)' for n in names)}\n{line}\n")
    [record] = list(records)
    parts = [] if line.strip(" \t") == ";" else [p.strip(" \t") for p in line.split(";")]
    assert record.values == {n: (parts[i] or None) if i < len(parts) else None for i, n in enumerate(names)}
    kinds = [d["kind"] for d in record.diagnostics]
    assert kinds == (["MissingFields"] if 0 < len(parts) < 6 else ["ExtraFields"] if len(parts) > 6 else [])


def test_streams_and_document_agree_on_every_value(tmp_path):
    path = tmp_path / "values.kivol"
    path.write_text(VALUES, encoding="utf-8")
    assert kn.kivol_parse(VALUES).records == VALUES_EXPECTED
    assert list(kn.kivol_stream(VALUES)) == VALUES_EXPECTED
    assert list(kn.kivol_stream_file(str(path))) == VALUES_EXPECTED
    assert [r.values for r in kn.kivol_stream_records(VALUES)] == VALUES_EXPECTED
    ndjson = kn.kivol_to_ndjson(VALUES).splitlines()
    assert [json.loads(line) for line in ndjson] == VALUES_EXPECTED


# The streams build a block's Python objects while parsing it; the document parses it into a
# value tree that is converted afterwards. Both must give the same values and diagnostics.
BLOCK_FIELDS = (
    "!fields id(int); meta[block, required]; list[block, min:2, max:5, "
    "pattern:^[a-z]+$]; x[block, enum:true|42|one]; y[block, min:0, max:10]\n"
)
TRICKY_BLOCKS = [
    "  meta\n    tier t1\n    quota 5\n",
    "  list\n    - name web\n      port 80\n    - name db\n      tls\n        on true\n    - 3\n",
    "  meta 1\n  meta\n    x 2\n  list 3\n  list ab\n  x\n    - a\n  x one\n",
    "  meta(int) 42\n  list(float) 1\n  x(bool) true\n  y(string) 007\n  z(int) abc\n",
    "  x 42\n  y 12.5\n  list abcdef\n  meta ''\n",
    "  meta |\n    one\n      two\n  list |+\n    one\n      two\n  x |\n",
    "  meta\r\n    a 1\r\n\r\n  list\r\n    - x\r\n  y 2\r\n",
    "  # c\n  meta\n\n    // c\n    a 1 # c\n  ###\n  list 1\n  ###\n  !active\n  list ok\n",
    "  id 5\n  other 6\n  __proto__\n    y 7\n  caf\u00e9 1\n    x true\n",
    "  meta:env x\n  list[min:1] abc\n  x:random 1 2\n",
    "  list\n    - \n    - a b\n      c 1\n    - _value\n  meta\n  y nan\n",
    # More top-level keys than a reader keeps room for from block to block.
    "".join(f"  k{i} {i}\n" for i in range(1100)) + "  meta\n    a 1\n",
    # More top-level keys than a short scan serves, some of them given again.
    "".join(f"  k{i} {i}\n" for i in range(12))
    + "  list\n    - a\n    - b\n  k3 again\n  list\n    - c\n"
    + "  meta\n    n 1\n  meta 2\n  x\n    - y\n",
    # Nesting beyond the parser's stack, and a text block beyond its size limit.
    "  meta\n" + "".join("  " * (depth + 2) + f"k{depth}\n" for depth in range(200)),
    "  meta |\n" + ("    " + "x" * 1000 + "\n") * 1100 + "  list ok\n",
]


def exact(value):
    """`typed`, with floats told apart by their text (-0.0 and 0.0 differ; nan equals nan)."""
    if isinstance(value, dict):
        return ("dict", sorted((key, exact(item)) for key, item in value.items()))
    if isinstance(value, list):
        return ("list", [exact(item) for item in value])
    return (type(value).__name__, repr(value) if isinstance(value, float) else value)


def assert_streams_read_as_document(text, validate, path=None):
    document = kn.kivol_parse(text, validate=validate)
    readers = [kn.kivol_stream_records(text, validate=validate)]
    if path is not None:
        path.write_text(text, encoding="utf-8", newline="")
        readers.append(kn.kivol_stream_file_records(str(path), validate=validate))
    for reader in readers:
        records = list(reader)
        assert exact([record.values for record in records]) == exact(document.records)
        diagnostics = [d for record in records for d in record.diagnostics]
        assert diagnostics + reader.trailing_diagnostics == document.diagnostics
    assert exact(list(kn.kivol_stream(text, validate=validate))) == exact(document.records)
    return document


@pytest.mark.parametrize("validate", [False, True])
def test_block_fields_read_alike_by_streams_and_document(tmp_path, validate):
    text = "!kivol 1\n" + BLOCK_FIELDS
    text += "".join(f"{i}\n{block}" for i, block in enumerate(TRICKY_BLOCKS))
    document = assert_streams_read_as_document(text, validate, tmp_path / "blocks.kivol")
    kinds = {d["kind"] for d in document.diagnostics}
    assert {"UnknownBlockKey", "BlockFieldNotDeclared"} <= kinds
    assert ("ConstraintViolation" in kinds) == validate
    assert document.records[0]["meta"] == {"tier": "t1", "quota": 5}


block_line_texts = st.sampled_from(
    ["meta", "list", "x", "y", "id", "k", "k 1", "x true", "y 2.5", "x one", "list ab", "meta |",
     "list |+", "- a", "- k v", "- 1", "- ", "y(int) 7", "x(bool) no", "# c", "// c", "###",
     "!x 1", "", "k:env v", "list[min:1] q", "caf\u00e9 2", "meta 1 # c", "x 42"]
)
block_texts = st.lists(
    st.tuples(st.integers(min_value=1, max_value=7), block_line_texts), max_size=8
).map(lambda lines: "".join(" " * indent + line + "\n" for indent, line in lines))


@settings(max_examples=300, deadline=None)
@given(st.lists(block_texts, min_size=1, max_size=3), st.booleans(), st.booleans())
def test_any_block_reads_alike_by_streams_and_document(blocks, validate, crlf):
    text = "!kivol 1\n" + BLOCK_FIELDS + "".join(f"{i}\n{b}" for i, b in enumerate(blocks))
    assert_streams_read_as_document(text.replace("\n", "\r\n") if crlf else text, validate)


@pytest.mark.parametrize("crlf", [False, True])
def test_records_across_the_file_readers_reads_read_as_the_document(tmp_path, crlf):
    # Lines of every length from 1 to 300 bytes, some with a character of two bytes and some with
    # a block, so that the file reader's reads end at every place of a record line, of its block
    # and of the line read after it.
    lines = ["!kivol 1", "!fields id(int); name; meta[block]"]
    for i in range(3000):
        name = ("\u00e9" if i % 7 == 0 else "") + "n" * (i % 300)
        lines.append(f"{i}; {name}")
        if i % 11 == 0:
            lines.append(f"  meta\n    k{i} {name}")
    text = "\n".join(lines) + "\n"
    assert len(text) > 6 * 65536
    document = assert_streams_read_as_document(
        text.replace("\n", "\r\n") if crlf else text, False, tmp_path / "long.kivol"
    )
    assert len(document.records) == 3000


def test_file_streams_and_load(tmp_path):
    path = tmp_path / "people.kivol"
    path.write_text(PEOPLE.replace("\n", "\r\n"))
    expected = kn.kivol_parse(PEOPLE)
    assert kn.kivol_load(str(path)).records == expected.records
    stream = kn.kivol_stream_file(str(path))
    assert list(stream) == expected.records
    assert [d["line"] for d in stream.trailing_diagnostics] == [10]
    records = list(kn.kivol_stream_file_records(str(path), validate=True))
    assert [r.line for r in records] == [4, 8]

    missing = str(tmp_path / "missing.kivol")
    for function in (kn.kivol_stream_file, kn.kivol_load):
        with pytest.raises(FileNotFoundError, match=r"No such file or directory \(os error 2\)"):
            function(missing)

    bad = tmp_path / "bad.kivol"
    bad.write_bytes(b"!kivol 1\n!fields a\n1\nx\xff\n")
    with pytest.raises(OSError, match="^stream did not contain valid UTF-8$"):
        kn.kivol_load(str(bad))
    stream = kn.kivol_stream_file(str(bad))
    # The bad line is read while the first record looks for its block, so no record comes out.
    with pytest.raises(OSError) as caught:
        next(stream)
    assert str(caught.value) == (
        "I/O error while reading KIVOL: line 4 is not valid UTF-8 (\u00a73.1): "
        "invalid utf-8 sequence of 1 bytes from index 1"
    )
    with pytest.raises(StopIteration):
        next(stream)

    empty = tmp_path / "empty.kivol"
    empty.write_text("")
    with pytest.raises(kn.KivolError, match="MissingPrologue at line 1"):
        kn.kivol_stream_file(str(empty))


REENTER_SCRIPT = """
import gc
import kivo_native as kn

stream = kn.kivol_stream("!kivol 1\\n!fields a\\n1\\n2\\n")
seen = []
armed = []


class Reenter:
    def __del__(self):
        if not armed:
            return
        for probe in (lambda: next(stream), lambda: stream.version):
            try:
                probe()
                seen.append("ran")
            except RuntimeError as error:
                seen.append(str(error))


gc.collect()
gc.disable()
cycle = Reenter()
cycle.self = cycle
del cycle
gc.set_threshold(1)
armed.append(True)
gc.enable()
record = next(stream)  # the record's dict is the allocation that runs the collector
armed.clear()
print(record, seen, next(stream))
"""


def test_reentrant_next_is_refused():
    """A finalizer run by the garbage collector while the stream builds a record must not
    re-enter the stream. In a fresh interpreter: threads and collector hooks left by other tests
    would choose another moment for the collection."""
    assert run_child(REENTER_SCRIPT) == "{'a': 1} ['Already borrowed', 'Already borrowed'] {'a': 2}"


def test_write():
    text = kn.kivol_write([{"b": 1, "a": 2}, {"c": 3}])
    assert text.splitlines()[1] == "!fields b; a; c"
    assert kn.kivol_parse(text).records == [
        {"b": 1, "a": 2, "c": None},
        {"b": None, "a": None, "c": 3},
    ]

    records = [{"id": 1, "note": "two\nlines", "meta": {"k": [1, 2]}}, {"id": 2, "note": "a;b"}]
    fields = ["id", {"name": "note"}, {"name": "meta", "block": True, "type": None}]
    text = kn.kivol_write(records, fields)
    assert kn.kivol_parse(text).records == [
        {"id": 1, "note": "two\nlines", "meta": {"k": [1, 2]}},
        {"id": 2, "note": "a;b", "meta": None},
    ]
    assert kn.kivol_write([], [{"name": "n", "type": "int"}]) == "!kivol 1\n!fields n(int)\n"
    assert kn.kivol_write(iter([])) == "!kivol 1\n"

    with pytest.raises(TypeError, match="^each KIVOL record must be a mapping$"):
        kn.kivol_write([1])
    with pytest.raises(TypeError):
        kn.kivol_write(5)
    with pytest.raises(TypeError, match="^field spec dict requires a `name` key$"):
        kn.kivol_write([], [{"type": "int"}])
    with pytest.raises(TypeError, match="^field spec must be a str or a dict with a `name` key$"):
        kn.kivol_write([], [3])
    with pytest.raises(kn.KivolError) as caught:
        kn.kivol_write([], [{"name": "x", "block": True, "type": "int"}])
    assert (caught.value.kind, caught.value.line) == ("BlockWithType", 0)
    for records, fields in (
        ([{"a": [1]}, {"a": "x;y"}], None),
        ([{"a b": 1}], None),
        ([{"a": 1}], ["a", "a"]),
        ([{"": 1}], None),
    ):
        with pytest.raises(kn.KivolError) as caught:
            kn.kivol_write(records, fields)
        assert (caught.value.kind, caught.value.line) == ("Unwritable", 0)


def typed(value):
    """A value with its types spelled out: 1, 1.0 and True differ; dict order does not count."""
    if isinstance(value, dict):
        return ("dict", sorted((key, typed(item)) for key, item in value.items()))
    if isinstance(value, list):
        return ("list", [typed(item) for item in value])
    return (type(value).__name__, value)


# Texts made mostly of what record lines and block text treat specially.
kivol_syntax = st.sampled_from(list(" \n\r\t;#/!'\"-|:[](){}ab1.0e\u00a0\u2028"))
kivol_texts = st.text(alphabet=kivol_syntax, max_size=10) | st.text(max_size=10)
kivol_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**63 - 1)
    | st.floats()
    | kivol_texts,
    lambda children: st.lists(children, max_size=3)
    | st.dictionaries(kivol_texts | st.sampled_from(["k", "v"]), children, max_size=3),
    max_leaves=10,
)
field_types = st.sampled_from([None, "int", "float", "bool", "string", "other"])


@settings(max_examples=400, deadline=None)
@given(st.data())
def test_written_records_read_back_equal_or_are_refused(data):
    types = data.draw(st.lists(field_types, min_size=1, max_size=3))
    names = ["a", "b", "c"][: len(types)]
    specs = [{"name": name, "type": kind} for name, kind in zip(names, types)]
    optional = {name: kivol_values for name in names}
    records = data.draw(st.lists(st.fixed_dictionaries({}, optional=optional), max_size=3))
    try:
        text = kn.kivol_write(records, specs)
    except kn.KivolError as error:
        assert (error.kind, error.line) == ("Unwritable", 0)
        return
    document = kn.kivol_parse(text)
    assert document.diagnostics == []
    assert typed(document.records) == typed([{n: r.get(n) for n in names} for r in records])
    assert typed(kn.kivol_parse(document.to_kivol()).records) == typed(document.records)


def test_constraints_are_written_only_when_they_read_back():
    # The bracket closes where its brackets balance: a pattern read as `^a]:` (balanced by a
    # piece the reader ignores) would end the written bracket early.
    document = kn.kivol_parse("!kivol 1\n!fields code[required, x[y, pattern:^a]:]\nab\n")
    with pytest.raises(kn.KivolError) as caught:
        document.to_kivol()
    assert (caught.value.kind, caught.value.line) == ("Unwritable", 0)
    assert "field `code`" in caught.value.message
    balanced = "!kivol 1\n!fields code[pattern:^a[b]c]\nab\n"
    assert kn.kivol_parse(balanced).to_kivol() == balanced


def test_unwritable_values_name_their_record_and_field():
    cases = [
        ({"v": "a\n\nb"}, "its text has a blank line"),
        ({"v": [[1, 2]]}, "it holds a list inside a list"),
        ({"v": ["x # y"]}, "it holds a list item text `x # y` with no one-line form"),
        ({"v": float("nan")}, "a number that is not finite has no KIVOL form"),
    ]
    for record, reason in cases:
        with pytest.raises(kn.KivolError) as caught:
            kn.kivol_write([{"id": 1, "v": None}, {"id": 2, **record}])
        assert caught.value.kind == "Unwritable"
        assert caught.value.message.startswith(f"record 1, field `v`: {reason}")
    with pytest.raises(kn.KivolError) as caught:
        kn.kivol_write([{"v": "x" * ((16 << 20) + 1)}])
    assert caught.value.message == (
        "record 0 takes 16777217 bytes, more than the 16777216-byte limit of a record"
    )
    # Values that need care but can be written.
    records = [
        {"id": 1, "v": [{"a": 1}, {"b": {"c": [1]}}]},
        {"id": 2, "v": "x # y"},
        {"id": 3, "v": "line\n  indented\n!not a directive"},
    ]
    assert kn.kivol_parse(kn.kivol_write(records)).records == records
    typed_records = [{"n": "x"}, {"n": 5}, {"n": None}]
    text = kn.kivol_write(typed_records, [{"name": "n", "type": "int"}])
    assert text == '!kivol 1\n!fields n(int)\n"x"\n5\n;\n'
    assert kn.kivol_parse(text).records == typed_records
    parsed = kn.kivol_parse("!kivol 1\n!fields n(int); s(string)\n'x'; '12'\n")
    assert kn.kivol_parse(parsed.to_kivol()).records == [{"n": "x", "s": "12"}]


def run_child(script, *args, timeout=120, **popen):
    """Runs `script` in a fresh interpreter (a crash, hang or blow-up fails there, not here)."""
    done = subprocess.run(
        [sys.executable, "-c", script, *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        **popen,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


# A watcher process sends SIGINT (as Ctrl-C does) once a call that would run far longer, or for
# ever, is seen at work: its memory has grown, or it has read from its input. The call must end
# with KeyboardInterrupt. The signal comes from another process, so it arrives even while the call
# holds the interpreter lock; waiting for progress keeps a loaded machine from sending it before
# the call started or after it ended.
INTERRUPT_SCRIPT = """
import itertools, os, resource, signal, subprocess, sys, time
import kivo_native as kn
# Ctrl-C raises KeyboardInterrupt even when this process was started with SIGINT ignored (as
# a background job of a shell is).
signal.signal(signal.SIGINT, signal.default_int_handler)

WATCHER = '''
import os, signal, sys, time
pid, field, amount = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
def reading():
    with open(f"/proc/{pid}/{'status' if field == 'VmRSS:' else 'io'}") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))
start = reading()
print(flush=True)
while reading() - start < amount:
    time.sleep(0.001)
os.kill(pid, signal.SIGINT)
'''

def interrupted_after(call, field, amount):
    watcher = subprocess.Popen(
        [sys.executable, "-c", WATCHER, str(os.getpid()), field, str(amount)], stdout=subprocess.PIPE
    )
    watcher.stdout.readline()  # watching from here
    start = time.monotonic()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - start
    finally:
        watcher.wait()  # a call that ended first meets the signal here, and the child fails
    return None

work = sys.argv[1]
if work == "parse":
    text = "!kivol 1\\n!fields a\\n" + "1\\n" * 10_000_000
    start = time.monotonic()
    kn.kivol_parse(text)
    whole = time.monotonic() - start
    # The same parse, interrupted once its records hold 32 MB, ends long before a whole one.
    assert interrupted_after(lambda: kn.kivol_parse(text), "VmRSS:", 32 << 10) < whole / 2, whole
elif work == "write":
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    endless = itertools.repeat({"a": 1})
    interrupted_after(lambda: kn.kivol_write(endless), "VmRSS:", 32 << 10)
else:  # endless orphan lines
    interrupted_after(lambda: next(kn.kivol_stream_file("/dev/stdin")), "rchar:", 4 << 20)
print("interrupted", work)
"""


@pytest.mark.address_space_limit
@pytest.mark.parametrize("work", ["parse", "write", "stream"])
def test_long_work_stops_on_ctrl_c(work):
    feeder = subprocess.Popen(
        ["sh", "-c", "printf '!kivol 1\\n!fields a\\n'; exec yes '  x'"], stdout=subprocess.PIPE
    )
    try:
        assert run_child(INTERRUPT_SCRIPT, work, stdin=feeder.stdout) == f"interrupted {work}"
    finally:
        feeder.kill()
        feeder.wait()
        feeder.stdout.close()


@pytest.mark.address_space_limit
def test_prologue_search_and_memory_are_bounded():
    # An endless device without a prologue is given up after a bounded read.
    with pytest.raises(kn.KivolError) as caught:
        kn.kivol_stream_file("/dev/zero")
    assert (caught.value.kind, caught.value.line) == ("MissingPrologue", 1)
    assert caught.value.message == "no `!kivol <version>` prologue in the first 16777216 bytes"
    # 20,000 records of a 4,096-field list once took gigabytes: names are now shared by the
    # records, so the document fits well inside a 1 GiB address space.
    script = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import kivo_native as kn
fields = "; ".join(f"f{i}" for i in range(4096))
doc = kn.kivol_parse("!kivol 1\\n!fields " + fields + "\\n" + "1;\\n" * 20000)
print(len(doc), doc[-1]["f0"], doc[-1]["f4095"])
"""
    assert run_child(script) == "20000 1 None"
