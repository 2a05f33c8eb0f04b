"""KIVOL records as Arrow record batches: the table equals the dict path under the type mapping."""

import gc
import json

import pytest
from hypothesis import HealthCheck, given, settings

import kivo_native as kn
from test_kivol_splits import documents

pa = pytest.importorskip("pyarrow")

EXTRA = ("_field_list", "_diagnostics")


def inline_parts(line):
    """The parts of a generated record line as written (a quoted part without its quotes)."""
    if line.strip() == ";":
        return []
    return [p.strip(" \t").replace("\0", ";") for p in line.replace("'q;r'", "q\0r").split(";")]


def expected_rows(path, content, schema):
    """The dict path, mapped as the Arrow reader maps it."""
    lines = content.decode().split("\n")
    stream = kn.kivol_stream_file_records(path)
    rows = []
    try:
        for record in stream:
            decls = stream.field_lists[record.field_list]["fields"]
            parts = iter(inline_parts(lines[record.line - 1].rstrip("\r")))
            written = {d["name"]: (None if d["block"] else next(parts, "")) for d in decls}
            row, extra = {}, []
            for field in schema:
                name = field.name
                if name in EXTRA:
                    continue
                decl = next((d for d in decls if d["name"] == name), None)
                value = record.values.get(name) if decl else None
                if decl is None or value is None and field.type != pa.string():
                    row[name] = None
                elif field.type == pa.string():
                    if decl["block"]:
                        row[name] = None if value is None else json.loads(json.dumps(value))
                    else:
                        row[name] = written[name] or (None if value is None else "")
                else:
                    kind = {pa.int64(): int, pa.float64(): (int, float), pa.bool_(): bool}[field.type]
                    fits = isinstance(value, kind) and (field.type == pa.bool_()) == isinstance(value, bool)
                    row[name] = (float(value) if field.type == pa.float64() else value) if fits else None
                    if not fits:
                        extra.append(f"field `{name}`: `{written[name]}` does not fit the column type "
                                     + {pa.int64(): "int64", pa.float64(): "float64", pa.bool_(): "bool"}[field.type])
            if "_field_list" in schema.names:
                row["_field_list"] = record.field_list
            diagnostics = record.diagnostics + [
                {"record_index": record.index, "line": record.line, "kind": "CastFailed", "message": m} for m in extra
            ]
            row["_diagnostics"] = diagnostics or None
            rows.append(row)
    except kn.KivolError as error:
        return rows, str(error)
    return rows, None


def arrow_rows(path, split=None):
    reader = pa.RecordBatchReader.from_stream(kn.kivol_arrow(path, split=split, batch_rows=3))
    rows = []
    try:
        for batch in reader:
            rows.extend(batch.to_pylist())
    except (OSError, pa.ArrowException) as error:
        return reader.schema, rows, str(error)
    return reader.schema, rows, None


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(documents())
def test_arrow_table_is_the_dict_path_under_the_mapping(tmp_path, content):
    path = tmp_path / "data.kivol"
    path.write_bytes(content)
    schema, rows, error = arrow_rows(path)
    for row in rows:
        for field in schema:
            if field.type == pa.string() and field.metadata and field.metadata[b"kivo.encoding"] == b"json":
                row[field.name] = None if row[field.name] is None else json.loads(row[field.name])
    expected, expected_error = expected_rows(path, content, schema)
    assert rows == expected
    assert (error is None) == (expected_error is None)
    if error:
        assert expected_error in error
    # Split by split, the same rows.
    joined = []
    for split in kn.kivol_splits(path, chunk_bytes=7):
        part_schema, part, _ = arrow_rows(path, split)
        assert part_schema == schema
        joined.extend(part)
    assert [r["_diagnostics"] for r in joined] == [r["_diagnostics"] for r in arrow_rows(path)[1]]


def test_schema_types_and_metadata(tmp_path):
    path = tmp_path / "d.kivol"
    path.write_text(
        "!kivol 1\n!fields id(int); score(float); ok(bool); name(string); note; tags[block]; n(int)\n"
        "1; 2.5; true; ada; 0x1F; '7'\n  tags\n    - a\n"
        "!fields id(int); n\n2; 8\n"
    )
    schema = pa.schema(kn.kivol_arrow(path))
    assert [(f.name, str(f.type)) for f in schema] == [
        ("id", "int64"), ("score", "double"), ("ok", "bool"), ("name", "string"), ("note", "string"),
        ("tags", "string"), ("n", "string"), ("_field_list", "int64"),
        ("_diagnostics", "list<item: struct<record_index: int64, line: int64, kind: string, message: string>>"),
    ]
    assert [f.metadata for f in schema][3:7] == [
        None, {b"kivo.encoding": b"text"}, {b"kivo.encoding": b"json"}, {b"kivo.encoding": b"text"}]
    table = pa.table(kn.kivol_arrow(path, types={"score": "utf8", "n": "int64"}, diagnostics=False))
    assert table.to_pylist() == [
        {"id": 1, "score": "2.5", "ok": True, "name": "ada", "note": "0x1F", "tags": '["a"]', "n": None,
         "_field_list": 0},
        {"id": 2, "score": None, "ok": None, "name": None, "note": None, "tags": None, "n": 8, "_field_list": 1},
    ]
    # The quoted '7' is text: it does not fit int64, and the record says so.
    [first, _] = pa.table(kn.kivol_arrow(path, types={"n": "int64"})).to_pylist()
    assert first["_diagnostics"][-1]["message"] == "field `n`: `7` does not fit the column type int64"


@pytest.mark.parametrize("first_null", [0, 7, 8, 9, 17])
def test_nulls_wherever_the_first_falls_in_a_batch(tmp_path, first_null):
    # Each column writes its validity from its first null on; the rows before it are valid.
    rows = [(i, i + 0.5, i % 2 == 0, f"t{i}") for i in range(20)]
    nulls = {first_null, first_null + 1, 19}
    path = tmp_path / "d.kivol"
    path.write_text("!kivol 1\n!fields i(int); f(float); b(bool); t(string)\n" + "".join(
        ";;;\n" if n in nulls else f"{i}; {f}; {str(b).lower()}; {t}\n" for n, (i, f, b, t) in enumerate(rows)
    ))
    table = pa.table(kn.kivol_arrow(path, diagnostics=False))
    expected = [(None,) * 4 if n in nulls else row for n, row in enumerate(rows)]
    assert list(zip(*(table.column(c).to_pylist() for c in "ifbt"))) == expected
    assert [table.column(c).null_count for c in "ifbt"] == [len(nulls)] * 4


@pytest.mark.parametrize(
    "kwargs, error, match",
    [
        ({"types": {"nope": "int64"}}, ValueError, "no field"),
        ({"types": {"a": "int32"}}, ValueError, "not one of"),
        ({"types": {"a": 1}}, TypeError, "dict of str"),
        ({"batch_rows": 0}, ValueError, "batch_rows"),
        ({"batch_rows": 2**40}, ValueError, "batch_rows"),
        ({"batch_rows": "1"}, TypeError, "batch_rows"),
        ({"diagnostics": 1}, TypeError, "diagnostics"),
        ({"split": "s"}, TypeError, "KivolSplit"),
    ],
)
def test_argument_errors(tmp_path, kwargs, error, match):
    path = tmp_path / "d.kivol"
    path.write_text("!kivol 1\n!fields a\n1\n")
    with pytest.raises(error, match=match):
        kn.kivol_arrow(path, **kwargs)


def test_names_of_added_columns_are_refused(tmp_path):
    path = tmp_path / "d.kivol"
    path.write_text("!kivol 1\n!fields _diagnostics\n1\n")
    with pytest.raises(ValueError, match="_diagnostics"):
        kn.kivol_arrow(path)
    assert pa.table(kn.kivol_arrow(path, diagnostics=False)).to_pylist() == [{"_diagnostics": "1"}]


def test_stream_lifetime_errors_and_trailing_diagnostics(tmp_path):
    path = tmp_path / "d.kivol"
    path.write_text("!kivol 1\n!fields a(int)\n" + "1\n" * 10 + "!bad\n2\n")
    reader = kn.kivol_arrow(path, batch_rows=4)
    capsule = reader.__arrow_c_stream__()
    with pytest.raises(ValueError, match="already taken"):
        reader.__arrow_c_stream__()
    del reader, capsule  # a stream never consumed is released with its capsule
    gc.collect()
    stream = pa.RecordBatchReader.from_stream(kn.kivol_arrow(path, batch_rows=4))
    gc.collect()  # the stream keeps what it reads alive
    assert [b.num_rows for b in (stream.read_next_batch() for _ in range(3))] == [4, 4, 2]
    with pytest.raises(OSError, match="KIVOL UnknownDirective at line 13"):
        stream.read_next_batch()
    path.write_text("!kivol 1\n!fields a\n1\n# c\n  orphan\n")
    reader = kn.kivol_arrow(path)
    assert reader.trailing_diagnostics == []
    assert pa.table(reader).num_rows == 1
    assert [d["kind"] for d in reader.trailing_diagnostics] == ["OrphanBlockLine"]
