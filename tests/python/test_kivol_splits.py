"""Byte-range splits of KIVOL files: reading every split gives the records of the whole file."""

import os
import pickle

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import kivo_native as kn

# Pieces of a document: field lists, record lines, block lines, comments, orphans and blank lines.
FIELD_LISTS = ["!fields a; b(int); c[block]", "!fields a(float); d", "!fields x[block]; a(bool)"]
PARTS = ["1", "x", "'q;r'", "", "2.5", "true", "-7", "\u00e9t\u00e9"]
BLOCK_LINES = ["  c 5", "  c", "    - a", "  zz 1", "  x", "    k v", "", "  # note"]
OTHER_LINES = ["# comment", "// comment", "###", "", "  orphan", "\t\u00a0orphan", "!kivol 1"]


@st.composite
def documents(draw):
    lines = list(draw(st.sampled_from([[], [""], ["# head", "//x"], ["###", "!kivol 9", "###"]])))
    lines.append("!kivol 1")
    lines.append(draw(st.sampled_from(FIELD_LISTS)))
    for _ in range(draw(st.integers(0, 14))):
        kind = draw(st.sampled_from(["record", "record", "record", "fields", "other"]))
        if kind == "fields":
            lines.append(draw(st.sampled_from(FIELD_LISTS)))
        elif kind == "other":
            lines.append(draw(st.sampled_from(OTHER_LINES)))
        else:
            parts = draw(st.lists(st.sampled_from(PARTS), min_size=1, max_size=4))
            lines.append("; ".join(parts) if parts != [""] else ";")
            lines.extend(draw(st.lists(st.sampled_from(BLOCK_LINES), max_size=3)))
    if draw(st.integers(0, 9)) == 0:
        lines.insert(draw(st.integers(lines.index("!kivol 1") + 1, len(lines))), "!oops")  # a hard error mid-file
    ends = draw(st.lists(st.sampled_from(["\n", "\r\n"]), min_size=len(lines), max_size=len(lines)))
    text = "".join(line + end for line, end in zip(lines, ends))
    if draw(st.booleans()):
        text = text.rstrip("\r\n")  # no final line end
    return text.encode()


def read(path, split=None):
    """Records as (index, line, field list, values, diagnostics), then the hard error or the
    trailing diagnostics."""
    stream = kn.kivol_stream_file_records(path, split=split)
    items = []
    try:
        for r in stream:
            items.append((r.index, r.line, r.field_list, r.values, r.diagnostics))
    except kn.KivolError as e:
        return items, ("error", e.kind, e.line)
    return items, ("trailing", stream.trailing_diagnostics)


def read_splits(path, splits):
    items = []
    for number, split in enumerate(splits):
        records, end = read(path, split)
        items.extend(records)
        if number == len(splits) - 1 or end[0] == "error":
            assert number == len(splits) - 1, "a hard error is always in the last split"
            return items, end
        assert end == ("trailing", [])


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(documents())
def test_splits_read_the_whole_file_for_every_chunk_size(tmp_path, content):
    path = tmp_path / "data.kivol"
    path.write_bytes(content)
    whole = read(path)
    for chunk in range(1, len(content) + 2):
        splits = kn.kivol_splits(path, chunk_bytes=chunk)
        assert splits[0].start == 0 and splits[-1].end == len(content)
        assert all(a.end == b.start for a, b in zip(splits, splits[1:]))
        assert read_splits(path, splits) == whole, chunk
    # A descriptor survives a pickle round trip.
    splits = [pickle.loads(pickle.dumps(s)) for s in kn.kivol_splits(path, chunk_bytes=1)]
    assert read_splits(path, splits) == whole


@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    runs=st.lists(
        st.tuples(st.integers(0, 40), st.sampled_from(FIELD_LISTS + OTHER_LINES + BLOCK_LINES + ["\r", "!oops"])),
        max_size=8,
    ),
    crlf=st.booleans(),
)
def test_long_runs_of_record_lines(tmp_path, runs, crlf):
    # Runs of record lines, many to the 64 bytes the split pass looks at together, between lines
    # of every other kind.
    lines = ["!kivol 1", FIELD_LISTS[0]]
    for count, other in runs:
        lines.extend(PARTS[i % 3] + ("; 'q;r'" if i % 5 == 0 else "") for i in range(count))
        lines.append(other)
    end = "\r\n" if crlf else "\n"
    path = tmp_path / "data.kivol"
    path.write_bytes((end.join(lines) + end).encode())
    whole = read(path)
    for chunk in (1, 5, 64, 150, 2**40):
        splits = kn.kivol_splits(path, chunk_bytes=chunk)
        assert read_splits(path, splits) == whole, chunk
    # Splits of one byte: each record starts one.
    assert all(len(read(path, split)[0]) <= 1 for split in kn.kivol_splits(path, chunk_bytes=1))


def test_split_boundaries_and_descriptor(tmp_path):
    text = "!kivol 1\n!fields n\n1\n  x 1\n# c\n  orphan\n2\n!fields a; b[block]\n3\n  b 5\n"
    path = tmp_path / "d.kivol"
    path.write_text(text)
    splits = kn.kivol_splits(path, chunk_bytes=1)
    # A split starts at the first line after a record's block: "# c", then "!fields a; ...".
    assert [text[s.start:s.end].splitlines()[0] for s in splits] == ["!kivol 1", "# c", "!fields a; b[block]"]
    assert [(s.line, s.index) for s in splits] == [(1, 0), (5, 1), (8, 2)]
    assert splits[2].field_lists == ((2, "!fields n"),)
    assert splits[2].declared == ((2, "!fields n"), (8, "!fields a; b[block]"))
    assert splits[1].path == os.path.realpath(path) and splits[1].version == 1
    # The orphan line before record 1 goes with it.
    [(_, _, _, values, diagnostics)], _ = read(path, splits[1])
    assert values == {"n": 2} and [d["kind"] for d in diagnostics] == ["OrphanBlockLine"]
    assert len(kn.kivol_splits(path)) == 1


def test_a_record_of_exactly_the_chunk_size(tmp_path):
    path = tmp_path / "d.kivol"
    head = "!kivol 1\n!fields a\n"
    path.write_text(head + "aaaa\nbbbb\ncccc\n")
    splits = kn.kivol_splits(path, chunk_bytes=len(head) + 5)
    assert [(s.start, s.end) for s in splits] == [(0, len(head) + 5), (len(head) + 5, len(head) + 15)]


def test_wrong_inputs_are_refused(tmp_path):
    path, other = tmp_path / "a.kivol", tmp_path / "b.kivol"
    path.write_text("!kivol 1\n!fields n\n1\n2\n3\n")
    other.write_text("!kivol 1\n!fields n\n1\n2\n3\n")
    split = kn.kivol_splits(path, chunk_bytes=1)[1]
    with pytest.raises(ValueError, match="belongs to another file"):
        kn.kivol_stream_file(other, split=split)
    path.write_text("!kivol 1\n!fields n\n1\n2\n4\n")  # same size, new content
    with pytest.raises(ValueError, match="changed since the split pass"):
        kn.kivol_stream_file(path, split=split)
    for chunk, error in [(0, ValueError), (-5, ValueError), ("1", TypeError), (True, TypeError), (1.5, TypeError)]:
        with pytest.raises(error):
            kn.kivol_splits(path, chunk_bytes=chunk)
    with pytest.raises(TypeError, match="KivolSplit"):
        kn.kivol_stream_file(path, split=(0, 10))
    with pytest.raises(FileNotFoundError):
        kn.kivol_splits(tmp_path / "missing.kivol")
    with pytest.raises(OSError, match="regular file"):
        kn.kivol_splits("/dev/null")
    path.write_text("no prologue\n")
    with pytest.raises(kn.KivolError, match="MissingPrologue"):
        kn.kivol_splits(path)


HOSTILE = [0, 1, 2**31, 2**64 - 1, 2**64, -1, None, "x", True, 1.0, (), ((1, "!fields a;;"),),
           ((1, "!kivol 1"),), ((1, 2),), ((1, "!fields " + "a;" * 5000 + "z"),)]


def test_tampered_descriptors_never_crash(tmp_path):
    path = tmp_path / "a.kivol"
    path.write_text("!kivol 1\n!fields n; m[block]\n1\n  m 2\n# c\n3\n!fields z\n4\n")
    for split in kn.kivol_splits(path, chunk_bytes=1):
        cls, args = split.__reduce__()
        for position in range(len(args)):
            for value in HOSTILE:
                forged = list(args)
                forged[position] = value
                try:
                    list(kn.kivol_stream_file(path, split=cls(*forged)))
                except (ValueError, TypeError):
                    pass
