"""Call shapes and argument kinds: every failure is a TypeError raised before any work."""

import inspect

import pytest

import kivo_native as kn

CANNOT = "'{}' object cannot be converted to '{}'"


@pytest.mark.parametrize(
    "call, message",
    [
        # wrong kinds, reported with the parameter's name
        (lambda: kn.parse(b"a 1"), "argument 'text': " + CANNOT.format("bytes", "PyString")),
        (lambda: kn.parse(None), "argument 'text': " + CANNOT.format("NoneType", "PyString")),
        (lambda: kn.is_kivob("KIVOB"), "argument 'data': " + CANNOT.format("str", "PyBytes")),
        (
            lambda: kn.is_kivob(bytearray(b"KIVOB")),
            "argument 'data': " + CANNOT.format("bytearray", "PyBytes"),
        ),
        (
            lambda: kn.is_kivob(memoryview(b"KIVOB")),
            "argument 'data': " + CANNOT.format("memoryview", "PyBytes"),
        ),
        (
            lambda: kn.to_prompt_block("x", label=1),
            "argument 'label': " + CANNOT.format("int", "PyString"),
        ),
        (lambda: kn.load(b"a.kivo"), "argument 'file_path': " + CANNOT.format("bytes", "PyString")),
        # parameter order decides which failure is reported
        (lambda: kn.diff_json(1, b"x"), "argument 'text_a': " + CANNOT.format("int", "PyString")),
        (
            lambda: kn.diff_json("a", 2.0),
            "argument 'text_b': " + CANNOT.format("float", "PyString"),
        ),
        (lambda: kn.save(1, {1: 2}), "argument 'file_path': " + CANNOT.format("int", "PyString")),
        # call shapes, in CPython's wording
        (lambda: kn.parse(), "parse() missing required argument 'text' (pos 1)"),
        (lambda: kn.diff({}), "diff() missing required argument 'b' (pos 2)"),
        (lambda: kn.parse("a", "b"), "parse() takes at most 1 argument (2 given)"),
        (
            lambda: kn.to_prompt_block("a", "b", "c"),
            "to_prompt_block() takes at most 2 arguments (3 given)",
        ),
        (lambda: kn.parse(txt="a"), "'txt' is an invalid keyword argument for parse()"),
        (
            lambda: kn.to_prompt_block("a", text="b"),
            "argument for to_prompt_block() given by name ('text') and position (1)",
        ),
        (lambda: kn.save(obj={}), "save() missing required argument 'file_path' (pos 1)"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_argument_errors_come_before_any_work(tmp_path):
    target = tmp_path / "out.kivo"
    with pytest.raises(TypeError):
        kn.save(str(target), {1: "x"})
    assert not target.exists()


def test_keywords_bind_like_positions():
    assert kn.parse(text="a 1") == kn.parse("a 1")
    assert kn.to_prompt_block(label="L", text="x") == kn.to_prompt_block("x", "L")
    assert kn.diff(b={"k": 1}, a={}) == kn.diff({}, {"k": 1})


def test_str_subclass_is_text():
    class Text(str):
        pass

    assert kn.parse(Text("a 1")) == {"a": 1}


SIGNATURES = {
    "parse": "(text)",
    "parse_to_json": "(text)",
    "stringify_json": "(json_text)",
    "compile": "(text, resolved=False, *, level=12, env=None, base_path=None, lang=None, region=None, "
    "packages_dir=None, max_include_depth=None)",
    "compile_hex": "(text, resolved=False, *, level=12, env=None, base_path=None, lang=None, region=None, "
    "packages_dir=None, max_include_depth=None)",
    "decompile": "(data)",
    "decompile_hex": "(hex)",
    "is_kivob_hex": "(hex)",
    "stringify": "(obj)",
    "format": "(text)",
    "is_kivob": "(data)",
    "to_prompt_block": "(text, label='Memory')",
    "diff": "(a, b)",
    "diff_json": "(text_a, text_b)",
    "load": "(file_path)",
    "save": "(file_path, obj)",
    "from_json": "(json_text)",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signatures(name):
    assert str(inspect.signature(getattr(kn, name))) == SIGNATURES[name]
