"""KIVO text from stringify, save, from_json and decompile reads back as the values written, or a
KivoLossWarning names the first value that does not."""

import json
import math
import warnings

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kivo_native as kn


def nested(levels, leaf):
    value = leaf
    for _ in range(levels):
        value = {"k": value}
    return value


def written(function, *args):
    """What `function` returns and the loss warnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        out = function(*args)
    return out, [str(w.message) for w in caught if issubclass(w.category, kn.KivoLossWarning)]


def same(a, b):
    """Equality that counts NaN equal to NaN."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


ROUND_TRIPS = [
    {"a": "true", "b": "null", "c": "1.0", "d": "-7", "e": "false"},
    {"lead": " lead", "trail": "x\t", "empty": "", "quoted": "'q'", "dq": '"q"', "one": "'"},
    {"bar": "|", "keep": "|+", "hash": "#x", "slashes": "//x", "mixed": "it's \"both\""},
    {"comment": "x # y", "slash": "a //b", "lines": "l1\nl2", "indented": "l1\n  l2\n\tl3"},
    {"n": 9223372036854775807, "m": -9223372036854775808, "f": 0.1, "z": -0.0, "big": 1e300},
    {"inf": math.inf, "ninf": -math.inf, "nan": math.nan},
    {"obj": {"x": {"y": 1}, "empty": {}}, "t": True, "none": None},
    {"list": [1, "two", 3.5, None, True, "", " x", "3"]},
    {"items": [{"name": "web", "port": 80}, {"name": "db", "tls": {"on": True}}]},
    {"items": [{"a": 1, "o": {"p": {"q": 2}}, "t": "x\ny", "z": "true"}, {"b": 2, "c": 3}]},
    {"items": [{"b": 1, "m": [1, 2], "z": 3}]},
    {"items": [{"only": {}, "l": [{"x": 1, "y": 2}]}]},
    {"items": [{"e": {}, "x": 1}, 2]},
    {"keys": {"a.b": 1, "a#b": 2, "x-y": 3, "\u00e9t\u00e9": 4, "]": 5, "!other": 6}},
    {},
]


@pytest.mark.parametrize("value", ROUND_TRIPS)
def test_written_text_reads_back_the_same_values(value, tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        text = kn.stringify(value)
        assert same(kn.parse(text), value), text
        path = tmp_path / "v.kivo"
        kn.save(str(path), value)
        assert same(kn.load(str(path)), value)
        assert same(kn.parse(kn.decompile(kn.compile(text))), value)
        if not any(isinstance(v, float) and not math.isfinite(v) for v in value.values()):
            assert kn.from_json(json.dumps(value)) == text


def test_quoting_blocks_and_list_objects_are_written_readably():
    assert kn.stringify({"a": "true", "b": "x # y", "c": ""}) == "a 'true'\nb |\n  x # y\nc ''\n"
    assert kn.stringify({"l": [{"port": 80, "name": "web", "tls": {"on": True}}]}) == (
        "l\n  - name web\n    port 80\n    tls\n      on true\n"
    )
    assert kn.stringify({"f": math.inf}) == "f(float) inf\n"


LOSSES = [
    ({"a": [[1, 2]]}, "a[0]", "a list inside a list"),
    ({"a": []}, "a", "an empty list"),
    ({"a b": 1}, "a b", "a key that a key line cannot hold"),
    ({"a\nb": 1}, "a\nb", "a key that a key line cannot hold"),
    ({"o": {"__proto__": 1}}, "o.__proto__", "a key that a key line cannot hold"),
    ({"t": "l1\nl2\n"}, "t", "text that no form reads back"),
    ({"t": " x # y"}, "t", "text that no form reads back"),
    ({"l": ["a\nb"]}, "l[0]", "text that a list item cannot hold"),
    ({"l": [math.nan]}, "l[0]", "NaN or an infinity in a list"),
    ({"l": [{}]}, "l[0]", "an empty object in a list"),
    ({"l": [{"name": "a"}]}, "l[0]", "an object with one entry in a list"),
    (
        {"l": [{"a": [1], "b": {"c": 1}}]},
        "l[0]",
        "an object in a list without an entry that fits on the item line",
    ),
    ({"l": [{"a": 1, "m": [1]}, 2]}, "l[1]", "a list item after a list inside an item"),
    ({"l": [{"a": 1, "o": {"p": {}}}, 2]}, "l[0].o.p", "an empty object right before a list item"),
    (nested(130, 1), "k." * 127 + "k", "more nested levels than the reader keeps (127)"),
    ("top", None, "not an object"),
    ([1, 2], None, "not an object"),
]


@pytest.mark.parametrize("value, path, reason", LOSSES, ids=[case[2] for case in LOSSES])
def test_what_no_text_can_hold_warns_once_naming_the_first_path(value, path, reason):
    text, messages = written(kn.stringify, value)
    where = "the whole value" if path is None else f"the value at '{path}'"
    assert messages == [f"KIVO text cannot hold {where} ({reason}); it reads back differently"]
    assert not same(kn.parse(text), value)
    try:
        assert written(kn.from_json, json.dumps(value, allow_nan=False)) == (text, messages)
    except ValueError:
        pass  # NaN, or deeper than the JSON reader takes


@pytest.mark.parametrize("other", [1, (1, 2)], ids=["plain", "tuple-written-the-general-way"])
def test_several_losses_give_one_warning_for_the_first(other):
    _, messages = written(kn.stringify, {"a": [], "b": [[1]], "c d": 1, "o": other})
    assert messages == ["KIVO text cannot hold the value at 'a' (an empty list); it reads back differently"]


def test_warning_class_and_error_filter(tmp_path):
    assert issubclass(kn.KivoLossWarning, UserWarning)
    path = tmp_path / "lossy.kivo"
    with warnings.catch_warnings():
        warnings.simplefilter("error", kn.KivoLossWarning)
        with pytest.raises(kn.KivoLossWarning, match=r"'e' \(an empty list\)"):
            kn.save(str(path), {"e": []})
        assert not path.exists()  # warned before writing
        with pytest.raises(kn.KivoLossWarning):
            kn.stringify({"e": []})
        with pytest.raises(kn.KivoLossWarning):
            kn.from_json('{"e": []}')
        with pytest.raises(kn.KivoLossWarning):
            kn.decompile(kn.compile("e:join\n"))  # an empty list


def test_decompile_warns_where_the_image_holds_what_text_cannot():
    assert kn.parse("e:join\n") == {"e": []}
    assert written(kn.decompile, kn.compile("!tool\ne:join\n")) == (
        "!tool\n\ne\n",
        ["KIVO text cannot hold the value at 'e' (an empty list); it reads back differently"],
    )
    # 126 nested keys: as deep as the reader keeps, no warning.
    deep = "".join("  " * i + "k\n" for i in range(126)) + "  " * 126 + "x 1\n"
    out, messages = written(kn.decompile, kn.compile(deep))
    assert messages == [] and kn.parse(out) == kn.parse(deep)


class GeneralDict(dict):
    """Written through the value tree, not read directly: the reference for the direct way."""


def many_services(count, last_name="svc"):
    return {
        f"s{i:05d}": {"name": last_name if i == count - 1 else f"svc-{i}", "port": i, "w": i / 4}
        for i in range(count)
    }


@pytest.mark.parametrize(
    "value",
    [
        many_services(20000),  # far beyond the first block of output: grown several times
        many_services(20000, "dépôt ☃"),  # non-ASCII text after the growth
        {"k": "😀 " * 5000},
        {"é": 1},
    ],
    ids=["ascii", "late-non-ascii", "astral", "non-ascii-key"],
)
def test_stringify_of_large_and_non_ascii_output_matches_the_general_way(value):
    text = kn.stringify(value)
    assert text == kn.stringify(GeneralDict(value))
    assert text.isascii() == all(c.isascii() for c in text)
    assert kn.parse(text) == value


def test_large_output_matches_the_general_way_from_call_to_call():
    # Past the first 1 MiB the text is written into the str returned, sized after the last large
    # text: the same text again fills it exactly (its last value, a float or an int, written
    # through scratch room), a longer one grows it, a shorter one is cut to size.
    edge = 1024 * 1024 - len("k \n")
    for n in (edge, edge + 1, edge):
        assert kn.stringify({"k": "x" * n}) == "k " + "x" * n + "\n"
    ports = {f"s{i:05d}": {"port": i} for i in range(90000)}
    for value in [
        many_services(60000),
        many_services(60000),
        many_services(61000),
        many_services(30000),
        many_services(60000, "dépôt ☃"),  # non-ASCII text at the very end
        ports,
        ports,
    ]:
        assert kn.stringify(value) == kn.stringify(GeneralDict(value))


def test_stringify_inside_a_large_stringify_writes_its_own_text():
    inner = many_services(40000)

    class Nested:
        def __str__(self):
            return kn.stringify(inner).replace("\n", ";")

    outer = many_services(40000)  # written up to the object the plain way gives up on
    flat = kn.stringify(inner).replace("\n", ";")
    for _ in range(2):
        assert kn.stringify({**outer, "z": Nested()}) == kn.stringify({**outer, "z": flat})


@pytest.mark.parametrize("extra", [0, 1])
def test_output_beyond_the_readers_line_limit_warns(extra):
    # Four keys with blocks of 499,999 lines each: 2,000,000 lines in all, then one more.
    value = {f"k{i}": "\n".join(["a"] * (499_999 + (extra if i == 3 else 0))) for i in range(4)}
    expected = (
        ["KIVO text cannot hold the whole value (more than 2000000 lines); it reads back differently"]
        if extra
        else []
    )
    for writes in (value, GeneralDict(value)):
        text, messages = written(kn.stringify, writes)
        assert text.count("\n") == 2_000_000 + extra
        assert messages == expected


def test_output_beyond_the_readers_size_limit_warns():
    text, messages = written(kn.stringify, {"big": "x" * (16 * 1024 * 1024)})
    assert len(text) > 16 * 1024 * 1024
    assert messages == [
        "KIVO text cannot hold the whole value (more than 16 MiB of text); it reads back differently"
    ]


# JSON-like values with keys and texts drawn often from the characters that carry KIVO syntax.
syntax_text = st.text(alphabet=st.sampled_from(list(" \n\t\r-:|#!()[]'\"/ab1.e\u00a0")), max_size=8)
any_text = syntax_text | st.text(max_size=8) | st.sampled_from(["true", "null", "1.5", "-3", "|"])
json_scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**63 - 1)
    | st.floats(allow_nan=False, allow_infinity=False)
    | any_text
)
json_like = st.recursive(
    json_scalars,
    lambda children: st.lists(children, max_size=4) | st.dictionaries(any_text, children, max_size=4),
    max_leaves=30,
)
documents = st.dictionaries(any_text, json_like, max_size=5)


@settings(max_examples=400, deadline=None)
@given(documents)
def test_stringify_reads_back_equal_or_warns(value):
    text, messages = written(kn.stringify, value)
    assert len(messages) <= 1
    assert messages or kn.parse(text) == value, text


@settings(max_examples=200, deadline=None)
@given(documents)
def test_from_json_reads_back_equal_or_warns(value):
    text, messages = written(kn.from_json, json.dumps(value))
    assert len(messages) <= 1
    assert messages or kn.parse(text) == value, text


@settings(max_examples=200, deadline=None)
@given(documents)
def test_decompile_of_compiled_values_reads_back_equal_or_warns(value):
    text, _ = written(kn.stringify, value)
    image = kn.compile(text)
    out, messages = written(kn.decompile, image)
    assert len(messages) <= 1
    assert messages or kn.parse(out) == kn.parse(text), out
