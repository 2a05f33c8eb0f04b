"""Properties that hold for every input."""

import json
import math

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
