"""Python objects to values and back, observed through `diff`, which converts both ways without
any text in between: what comes back as an added key is value_to_py(py_to_value(obj))."""

import decimal
import enum
import fractions
import gc
import math
import sys

import pytest

import kivo_native as kn


def round_trip(obj):
    return kn.diff({}, {"v": obj})["added"]["v"]


class Index:
    def __init__(self, number):
        self.number = number

    def __index__(self):
        return self.number


class BrokenIndex:
    def __index__(self):
        raise ValueError("no integer meaning")

    def __float__(self):
        return 2.5


class Color(enum.IntEnum):
    RED = 7


class Text(str):
    pass


class Items(list):
    pass


class Plain:
    def __str__(self):
        return "plain object"


@pytest.mark.parametrize(
    "obj, expected",
    [
        (None, None),
        (True, True),
        (False, False),
        (0, 0),
        (-(2**63), -(2**63)),
        (2**63 - 1, 2**63 - 1),
        (2**63, 9223372036854775808.0),  # past 64 bits: the float protocol takes it
        (2**64, 18446744073709551616.0),
        (10**400, str(10**400)),  # past the double range: its str() text
        (Color.RED, 7),
        (Index(5), 5),
        (Index(2**70), float(2**70)),
        (BrokenIndex(), 2.5),  # a raising __index__ means "not an integer"
        (1.5, 1.5),
        (decimal.Decimal("0.25"), 0.25),
        (fractions.Fraction(1, 4), 0.25),
        ("é ✓", "é ✓"),
        (Text("sub"), "sub"),
        ([1, [2, "x"]], [1, [2, "x"]]),
        (Items([1]), [1]),
        ({"a": {"b": None}}, {"a": {"b": None}}),
        ((1, 2), "(1, 2)"),
        (b"ab", "b'ab'"),
        ({1}, "{1}"),
        (Plain(), "plain object"),
    ],
)
def test_python_to_value_and_back(obj, expected):
    result = round_trip(obj)
    assert result == expected
    assert type(result) is type(expected)


def test_special_floats_pass_through():
    assert math.isnan(round_trip(float("nan")))
    assert round_trip(float("-inf")) == float("-inf")


@pytest.mark.parametrize("key", [1, None, (1, 2), b"k"])
def test_non_str_key_is_refused_at_any_depth(key):
    message = f"'{type(key).__name__}' object cannot be converted to 'PyString'"
    with pytest.raises(TypeError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        kn.stringify({key: 1})
    with pytest.raises(TypeError, match="cannot be converted to 'PyString'"):
        kn.stringify({"a": [{"b": {key: 1}}]})


def self_containing_list():
    items = [1]
    items.append(items)
    return items


def self_containing_dict():
    mapping = {}
    mapping["self"] = mapping
    return mapping


def nested_lists(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


@pytest.mark.parametrize(
    "obj",
    [self_containing_list(), self_containing_dict(), nested_lists(100_000)],
    ids=["list", "dict", "deep"],
)
def test_unbounded_nesting_raises_instead_of_crashing(obj):
    for function in (kn.stringify, lambda o: kn.diff(o, {})):
        with pytest.raises(RecursionError):
            function(obj)


def depth_of(value):
    depth = 0
    while isinstance(value, list):
        value = value[0] if value else None
        depth += 1
    return depth


def test_nesting_up_to_the_bound_converts():
    assert depth_of(round_trip(nested_lists(999))) == 999
    with pytest.raises(RecursionError):
        round_trip(nested_lists(1000))  # inside the dict levels that diff adds


class Mutator:
    """Changes the dict being converted while its own str() text is taken."""

    def __init__(self, change):
        self.change = change
        self.target = None

    def __str__(self):
        self.change(self.target)
        return "m"


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda d: d.__setitem__("new", 1), "dictionary changed size during iteration"),
        (lambda d: d.pop("z"), "dictionary changed size during iteration"),
        (lambda d: (d.pop("a"), d.__setitem__("c", 1)), "dictionary keys changed during iteration"),
    ],
)
def test_dict_changed_during_conversion(change, message):
    mutator = Mutator(change)
    mapping = {"a": mutator, "z": 0}
    mutator.target = mapping
    with pytest.raises(RuntimeError, match=message):
        kn.stringify(mapping)


def test_list_changed_during_conversion_is_safe():
    items = []

    class Shrinker:
        def __str__(self):
            items.clear()
            return "s"

    items.extend([Shrinker(), 1, 2])
    assert kn.stringify(items) == kn.stringify(["s"])


def test_stringify_called_while_converting_writes_its_own_text():
    inner = {"x": "y" * 5000, "n": [1.5, 2]}
    expected_inner = "n\n  - 1.5\n  - 2\nx " + "y" * 5000 + "\n"

    class Nested:
        def __str__(self):
            return kn.stringify(inner).replace("\n", ";")

    for _ in range(3):  # and the buffers the calls leave behind serve the next ones
        assert kn.stringify({"a": Nested(), "b": "z" * 3000}) == (
            "a " + expected_inner.replace("\n", ";") + "\nb " + "z" * 3000 + "\n"
        )
        assert kn.stringify(inner) == expected_inner


def test_errors_raised_by_str_propagate():
    class Failing:
        def __str__(self):
            raise KeyError("from __str__")

    with pytest.raises(KeyError, match="from __str__"):
        kn.stringify({"a": [Failing()]})


def test_repeated_keys_share_one_string():
    text = "workers\n  - name email\n    queue mail\n  - name billing\n    queue payments\n"
    first, second = (list(record) for record in kn.parse(text)["workers"])
    assert first == second == ["name", "queue"]
    assert all(a is b for a, b in zip(first, second))


def test_keys_pushed_out_of_the_key_cache_are_kept_whole_and_released():
    # Thousands of keys met once, among a repeated one: the cache lets go of each in time.
    count = 9000
    text = "".join(f"k{i}\n  name n{i}\n" for i in range(count))
    for result in (kn.parse(text), kn.parse_active("!active\n" + text)):
        assert list(result) == [f"k{i}" for i in range(count)]
        assert all(list(member) == ["name"] for member in result.values())
        # Held by their dict, the loop and the call only: no reference is left behind.
        assert {sys.getrefcount(key) for key in result} == {3}


def test_secret_values_reach_python_redacted():
    text = "!active\ntoken:secret hunter2\n"
    assert kn.parse_active(text) == {"token": "[SECRET]"}
    assert "hunter2" not in kn.parse_active_to_json(text)


def test_cyclic_collector_state_is_left_as_found():
    assert gc.isenabled()
    kn.parse("a\n  b 1\n")
    assert gc.isenabled()
    gc.disable()
    try:
        kn.parse("a\n  b 1\n")
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_content_past_the_depth_cut_is_still_converted():
    # The writer cuts objects past 128 levels, but a tuple there is still read (its str() text)
    # and a non-str key there is still refused.
    def nested(leaf):
        value = leaf
        for _ in range(140):
            value = {"k": value}
        return value

    assert kn.stringify(nested((1, 2))) == kn.stringify(nested("x"))
    with pytest.raises(TypeError, match="cannot be converted to 'PyString'"):
        kn.stringify(nested({1: 2}))
