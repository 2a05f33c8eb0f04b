"""Properties that hold for every input."""

import copy
import json
import warnings
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import kivo_native as kn

# Text made mostly of the characters that carry KIVO syntax, so that generated documents have
# keys, nesting, lists, blocks, markers and directives rather than one long scalar.
kivo_syntax = st.sampled_from(list(" \n\t\r-:|#!()[]{},'\"/ab1.0eé\x00"))
kivo_text = st.text(alphabet=kivo_syntax, max_size=300) | st.text(max_size=100)

json_scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**63 - 1)
    | st.floats(allow_nan=False)
    | st.text()
)
json_like = st.recursive(
    json_scalars,
    lambda children: st.lists(children, max_size=4)
    | st.dictionaries(st.text(max_size=8), children, max_size=4),
    max_leaves=30,
)


def sorted_pairs(pairs):
    keys = [key for key, _ in pairs]
    assert keys == sorted(keys), keys
    return dict(pairs)


@settings(max_examples=200, deadline=None)
@given(kivo_text)
def test_parse_to_json_is_the_parse_result_in_canonical_json(text):
    out = kn.parse_to_json(text)
    assert "\n" not in out  # compact, line feeds inside strings escaped
    assert json.loads(out, object_pairs_hook=sorted_pairs) == kn.parse(text)


@settings(max_examples=200, deadline=None)
@given(json_like)
def test_conversion_round_trip_keeps_json_like_data(obj):
    back = kn.diff({}, {"v": obj})["added"]["v"]
    assert back == obj
    assert json.dumps(back, sort_keys=True) == json.dumps(obj, sort_keys=True)  # int stays int


@settings(max_examples=200, deadline=None)
@given(json_like | st.floats() | st.tuples(st.integers()))
def test_stringify_accepts_every_json_like_value(obj):
    assert isinstance(kn.stringify(obj), str)


# Documents built from the shapes that steer the parser: nesting by indentation, repeated keys,
# list items (plain, with keys, with children), blocks, comments and type hints. Each line's
# indentation moves a little from the previous one, so lines nest rather than scatter.
kivo_line = st.tuples(
    st.sampled_from([-4, -2, 0, 0, 2, 2, 4]),
    st.sampled_from(["", "", "- ", "-  "]),
    st.sampled_from(["a", "b", "list", "_value", "x(int)", "y:upper", "#c", "n[min:1]"]),
    st.sampled_from(["", "", "", " 1", " 2.5", " text", " true", " |", " |+", " null", " - 3"]),
)


def nest(lines):
    out, indent = [], 0
    for step, item, key, value in lines:
        indent = max(0, indent + step)
        out.append(" " * indent + item + key + value)
    return "\n".join(out)


kivo_document = st.lists(kivo_line, max_size=40).map(nest)


@settings(max_examples=300, deadline=None)
@given(kivo_document)
def test_parse_builds_the_same_dict_as_the_value_tree(text):
    # parse_active of a document with a directive that could make it active converts the parsed
    # value tree (a final "#!mode:static" leaves it inactive and changes nothing else); parse
    # builds its dict in one pass. Both must agree, key order included.
    direct, via_tree = kn.parse(text), kn.parse_active(text + "\n#!mode:static")
    assert direct == via_tree
    assert json.dumps(direct) == json.dumps(via_tree)


# Active documents mixing what the resolver rewrites (markers, placeholders, secrets, checks)
# with values it leaves alone, in nested objects and list items.
active_line = st.tuples(
    st.sampled_from([-4, -2, 0, 0, 2, 2, 4]),
    st.sampled_from(["", "", "- "]),
    st.sampled_from(
        [
            "a 1",
            "n 7",
            "b text",
            "c true",
            "d null",
            "list",
            "obj",
            "t:calc n * 2",
            "r:ref a",
            "o:ref obj",
            "s:secret hidden",
            "p see {a} and {obj.n}",
            "j:split:,:join:pipe x, y",
            "e:env:default:3 E",
            "k(int) five",
            "m[min:1] 0",
        ]
    ),
    st.just(""),
)


@settings(max_examples=300, deadline=None)
@given(st.lists(active_line, max_size=40).map(lambda lines: "!active\n" + nest(lines)))
def test_resolved_dicts_hold_what_the_resolved_tree_holds(text):
    # The dict is converted from the resolved tree while the tree is taken apart; the JSON text
    # is written from the same tree left whole.
    resolved = kn.parse_active(text, env={})
    assert resolved == json.loads(kn.parse_active_to_json(text, env={}))
    tool = "!tool\n" + text
    assert kn.parse_tool(tool, env={}) == json.loads(kn.parse_tool_to_json(tool, env={}))


@pytest.mark.parametrize(
    "text",
    [
        "a\n  - 1\n  a 5\n  - 2\n",
        "a\n  - 1\n  a\n    x 1\n  - 2\n",
        "a\n  - k 1\n    a 2\n  - 3\n",
        "a\n  - 1\n  a |\n    text\n  - 2\n",
    ],
)
def test_a_value_replacing_an_open_list_ends_its_items_as_in_the_value_tree(text):
    assert kn.parse(text) == kn.parse_active(text + "#!mode:static")


class GeneralDict(dict):
    """A dict subclass: stringify and diff convert it through the value tree instead of reading
    it directly, so the two ways can be compared."""


@settings(max_examples=300, deadline=None)
@given(json_like | st.lists(st.dictionaries(st.text(max_size=3), json_like, max_size=3)))
def test_stringify_writes_plain_objects_as_the_general_conversion_does(obj):
    # Both ways must agree on the text and on the loss warning too.
    with warnings.catch_warnings(record=True) as direct_warnings:
        warnings.simplefilter("always")
        direct = kn.stringify({"v": obj})
    with warnings.catch_warnings(record=True) as general_warnings:
        warnings.simplefilter("always")
        general = kn.stringify(GeneralDict({"v": obj}))
    assert direct == general
    assert [str(w.message) for w in direct_warnings] == [str(w.message) for w in general_warnings]


class IntLike(int):
    pass


# Values that are easily equal to one another, and the kinds whose typing rules are easy to get
# wrong: bool against int against float, NaN, integers past 64 bits, subclasses, tuples (text),
# and dicts with keys that are not str (an error).
diff_scalars = st.sampled_from(
    [None, True, False, 0, 1, 1.0, -0.0, float("nan"), 2**70, "1", "é", IntLike(1), (1, 2)]
)
diff_values = st.recursive(
    diff_scalars,
    lambda children: st.lists(children, max_size=3)
    | st.dictionaries(st.sampled_from(["a", "b"]), children, max_size=2)
    | st.dictionaries(st.sampled_from([1, "a"]), children, min_size=1, max_size=2),
    max_leaves=8,
)
diff_documents = st.dictionaries(st.sampled_from(["x", "y", "z"]), diff_values, max_size=3)


def diff_outcome(a, b):
    try:
        return json.dumps(kn.diff(a, b), sort_keys=True)
    except Exception as error:  # the kind of error must agree as well
        return type(error).__name__


@settings(max_examples=400, deadline=None)
@given(diff_documents, diff_documents)
def test_diff_compares_plain_dicts_as_the_general_conversion_does(a, b):
    assert diff_outcome(a, b) == diff_outcome(GeneralDict(a), GeneralDict(b))
    assert diff_outcome(a, a) == diff_outcome(GeneralDict(a), GeneralDict(a))


class TextLike(str):
    pass


# Documents compared in place: keys that are not ASCII, values shared between both sides (a NaN
# compared with itself) or copied, big integers, subclasses; in some, text that cannot become
# UTF-8 (an error wherever it is read).
def in_place_values(odd_text):
    return st.recursive(
        st.sampled_from(
            [None, True, 1, 1.0, float("nan"), 2**64, float(2**64), 10**400, "1", "é"]
            + [TextLike("1"), IntLike(1), "long text " * 3]
            + (["\ud800"] if odd_text else [])
        ),
        lambda children: st.lists(children, max_size=3)
        | st.dictionaries(
            st.sampled_from(["a", "b", "é"] + (["\udc00"] if odd_text else [])),
            children,
            max_size=3,
        ),
        max_leaves=8,
    )


@st.composite
def document_pairs(draw):
    """A first document and a second one made mostly of its values, in another order, with keys
    dropped, replaced and added, and key texts that are other str objects."""
    odd_text = draw(st.integers(0, 4)) == 0
    values = in_place_values(odd_text)
    keys = st.sampled_from(["k0", "k1", "k2", "k3", "é"] + (["\udc01"] if odd_text else []))
    a = draw(st.dictionaries(keys, values, max_size=5))
    b = {}
    for key in draw(st.permutations(list(a))):
        how = draw(st.sampled_from(["same", "copy", "other", "drop"]))
        if how == "drop":
            continue
        text = "".join(list(key)) if draw(st.booleans()) else key
        b[text] = a[key] if how == "same" else copy.deepcopy(a[key]) if how == "copy" else draw(values)
    b.update(draw(st.dictionaries(keys, values, max_size=2)))
    return a, b


@settings(max_examples=400, deadline=None)
@given(document_pairs())
def test_diff_in_place_agrees_with_the_general_conversion(pair):
    a, b = pair
    assert diff_outcome(a, b) == diff_outcome(GeneralDict(a), GeneralDict(b))
    assert diff_outcome(b, a) == diff_outcome(GeneralDict(b), GeneralDict(a))


# Documents made of whole lines at a few indentations: keys with and without values, lists of
# scalars and of objects, list items after child keys, blocks of both kinds, comments, flag
# directives and markers, in any order.
kivo_lines = st.lists(
    st.tuples(
        st.sampled_from([0, 1, 2, 4, 6]),
        st.sampled_from(
            [
                "a", "b 2", "B", "c:env X", "name x", "queue mail", "k(int) 3", "z[min:1] 5",
                "- 1", "- name email", "- k", "- x # note", "t |", "t |+", "  deep line",
                "\u2028y", "# comment", "// comment", "###", "!active", "#!mode: active",
                "#!mode:static", "!include lib/x.kivo", "l:join", "",
            ]
        ),
    ).map(lambda line: " " * line[0] + line[1]),
    max_size=25,
).map("\n".join)


@settings(max_examples=400, deadline=None)
@given(kivo_lines | kivo_text)
def test_format_keeps_the_meaning_and_is_its_own_layout(text):
    out = kn.format(text)
    assert out.endswith("\n") and not out.endswith("\n\n")
    assert kn._same_meaning(text, out)
    assert kn.format(out) == out
