"""Python conventions of the module: path-like file names, OSError subclasses, the JSON error
class, the full-options resolve, docstrings that run, and the version."""

import doctest
import errno
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import kivo_native as kn

ROOT = pathlib.Path(__file__).parents[2]

KIVOL_TEXT = "!kivol 1\n!fields n\n1\n2\n"


# ---------------------------------------------------------------------------------------------
# File paths


class FolderPath:
    """An os.PathLike that is not a pathlib path."""

    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


class BytesPath(FolderPath):
    def __fspath__(self):
        return os.fsencode(self.path)


@pytest.mark.parametrize("path_of", [str, pathlib.Path, FolderPath, BytesPath])
def test_file_functions_take_path_likes(tmp_path, path_of):
    kivo_file = tmp_path / "app.kivo"
    kn.save(path_of(kivo_file), {"port": 8080})
    assert kivo_file.read_text() == "port 8080\n"
    assert kn.load(path_of(kivo_file)) == {"port": 8080}

    (tmp_path / "part.kivo").write_text("x 1\n")
    kivo_file.write_text("!active\npart:include part.kivo\n")
    assert kn.load_active(path_of(kivo_file)) == {"part": {"x": 1}}
    assert kn.load_active(path_of(kivo_file), base_path=path_of(tmp_path)) == {"part": {"x": 1}}
    assert kn.parse_active("!active\np:include part.kivo\n", base_path=path_of(tmp_path)) == {
        "p": {"x": 1}
    }

    kivol_file = tmp_path / "numbers.kivol"
    kivol_file.write_text(KIVOL_TEXT)
    assert kn.kivol_load(path_of(kivol_file)).records == [{"n": 1}, {"n": 2}]
    assert list(kn.kivol_stream_file(path_of(kivol_file))) == [{"n": 1}, {"n": 2}]
    assert [r.index for r in kn.kivol_stream_file_records(path_of(kivol_file))] == [0, 1]


def test_a_name_with_undecodable_bytes_reaches_the_file(tmp_path):
    raw = os.path.join(os.fsencode(str(tmp_path)), b"caf\xe9.kivo")
    with open(raw, "wb") as handle:
        handle.write(b"a 1\n")
    name = os.fsdecode(raw)  # holds a lone surrogate, as os.listdir returns it
    assert kn.load(name) == {"a": 1}


@pytest.mark.parametrize(
    "bad, expected",
    [(b"a.kivo", "bytes"), (1, "int"), (None, "NoneType")],
)
def test_other_objects_are_not_paths(bad, expected):
    for function in (kn.load, kn.kivol_load, kn.kivol_stream_file):
        with pytest.raises(TypeError) as caught:
            function(bad)
        assert str(caught.value) == (
            f"argument 'file_path': '{expected}' object cannot be converted to 'PyString'"
        )


def _readers():
    return [kn.load, kn.load_active, kn.kivol_load, kn.kivol_stream_file]


@pytest.mark.parametrize(
    "where, exception, number, description",
    [
        ("missing/app.kivo", FileNotFoundError, errno.ENOENT, "No such file or directory"),
        ("file/below.kivo", NotADirectoryError, errno.ENOTDIR, "Not a directory"),
        (".", IsADirectoryError, errno.EISDIR, "Is a directory"),
    ],
)
def test_file_errors_are_the_oserror_subclass_for_the_errno(
    tmp_path, where, exception, number, description
):
    (tmp_path / "file").write_text("a 1\n")
    path = tmp_path / where
    calls = [(f, path) for f in _readers()] + [(lambda p: kn.save(p, {}), path)]
    for call, argument in calls:
        with pytest.raises(exception) as caught:
            call(argument)
        error = caught.value
        message = f"{description} (os error {number})"
        if error.strerror.startswith("I/O error while reading KIVOL: "):
            message = "I/O error while reading KIVOL: " + message  # a directory opens, then fails
        assert (error.errno, error.strerror, error.filename) == (number, message, str(path))
        assert error.args == (number, message)
        assert str(error) == f"[Errno {number}] {message}: {str(path)!r}"


def test_failures_without_an_error_number_keep_a_plain_oserror(tmp_path):
    bad = tmp_path / "bad.kivo"
    bad.write_bytes(b"a \xff\n")
    for call in (lambda: kn.load(bad), lambda: kn.kivol_load(bad), lambda: kn.load("a\0b")):
        with pytest.raises(OSError) as caught:
            call()
        assert type(caught.value) is OSError and caught.value.errno is None
    assert str(caught.value) == "file name contained an unexpected NUL byte"


# ---------------------------------------------------------------------------------------------
# Malformed JSON


@pytest.mark.parametrize(
    "text, lineno, colno, pos",
    [
        ("{", 1, 2, 1),
        ('{"a": }', 1, 7, 6),
        ('{\n  "a": [1,\n  x]}', 3, 3, 15),
        # characters, not bytes: the message's column counts the two bytes of "é"
        ('["é", x]', 1, 7, 6),
        ('{"a":\n  ["é",\n   "ü" x]}', 3, 8, 21),
    ],
)
def test_malformed_json_raises_kivo_json_error_with_its_place(text, lineno, colno, pos):
    for function in (kn.from_json, kn.stringify_json):
        with pytest.raises(kn.KivoJSONError) as caught:
            function(text)
        error = caught.value
        assert isinstance(error, ValueError)
        assert (error.lineno, error.colno, error.pos) == (lineno, colno, pos)
        assert re.search(rf" at line {lineno} column \d+$", str(error))
        assert error.args == (str(error),)


# ---------------------------------------------------------------------------------------------
# resolve: every setting of a resolution

PLURALS = """\
!active
files:i18n:n
  en
    one {count} file
    other {count} files
  de
    one {count} Datei
    other {count} Dateien
  ru
    one {count} файл
    few {count} файла
    many {count} файлов
"""


@pytest.mark.parametrize(
    "lang, n, expected",
    [
        ("de", 1, "1 Datei"),
        ("de", 7, "7 Dateien"),
        ("ru", 21, "21 файл"),
        ("ru", 3, "3 файла"),
        ("ru", 12, "12 файлов"),
        (None, 2, "2 files"),
        ("it", 1, "1 file"),  # no Italian entry: English text, Italian plural rule
    ],
)
def test_resolve_picks_the_language_and_its_plural_rule(lang, n, expected):
    resolved = kn.resolve(PLURALS + f"n {n}\n", lang=lang)
    assert resolved["files"] == expected


def test_resolve_picks_the_region():
    text = "!active\nphone:geo\n  - US +1 800\n  - DE +49 30\n"
    assert kn.resolve(text, region="DE") == {"phone": "+49 30"}
    assert kn.resolve(text) == {"phone": "+1 800"}


def test_resolve_reads_packages_from_any_folder(tmp_path):
    package = tmp_path / "vendor" / "pkgs" / "@acme" / "tools" / "src"
    package.mkdir(parents=True)
    (package / "main.kivo").write_text("port 8080\n")
    work = tmp_path / "work"
    work.mkdir()
    text = "!active\n!use @acme/tools\n"
    expected = {"tools": {"port": 8080}}
    assert kn.resolve(text, base_path=work) == {}
    assert kn.resolve(text, base_path=work, packages_dir="../vendor/pkgs") == expected
    assert kn.resolve(text, packages_dir=tmp_path / "vendor" / "pkgs") == expected


def test_resolve_settings_meet_the_engine(tmp_path):
    (tmp_path / "a.kivo").write_text("!active\nv 1\nnext:include a.kivo\n")
    text = "!active\nfirst:include a.kivo\nhome:env HOME\n"

    def depth(resolved):
        levels = 0
        while isinstance(resolved, dict) and "next" in resolved:
            resolved, levels = resolved["next"], levels + 1
        return levels

    shallow = kn.resolve(text, base_path=tmp_path, max_include_depth=2, env={})
    assert depth(shallow["first"]) < depth(kn.resolve(text, base_path=tmp_path)["first"])
    assert shallow["home"] is None
    as_json = kn.resolve(text, base_path=tmp_path, max_include_depth=2, env={}, json=True)
    assert json.loads(as_json) == shallow
    # without settings it is parse_active
    plain = "!active\nn:calc 6 * 7\n"
    assert kn.resolve(plain) == kn.parse_active(plain) == {"n": 42}
    assert kn.resolve(plain, json=True) == kn.parse_active_to_json(plain) == '{"n":42}'


# A tool document and an active one, each with one value per resolution setting: env, base_path
# (an include found only below it), lang and max_include_depth.
SETTINGS_TOOL = "!tool\n!active\nsearch\n  q:env Q\n  greet:i18n\n    en Hello\n    de Hallo\n  part:include part.kivo\n"
SETTINGS_DOC = "!active\nq:env Q\ngreet:i18n\n  en Hello\n  de Hallo\npart:include part.kivo\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda text, **settings: kn.parse_tool(text, **settings)["params"],
        lambda text, **settings: json.loads(kn.parse_tool_to_json(text, **settings))["params"],
        lambda text, **settings: kn.parse(kn.decompile(kn.compile(SETTINGS_DOC, True, **settings))),
        lambda text, **settings: kn.parse(kn.decompile_hex(kn.compile_hex(SETTINGS_DOC, True, **settings))),
    ],
    ids=["parse_tool", "parse_tool_to_json", "compile", "compile_hex"],
)  # fmt: skip
def test_tool_and_resolved_compile_take_the_resolution_settings(tmp_path, call):
    (tmp_path / "part.kivo").write_text("x 1\n")
    settings = {"env": {"Q": "shoes"}, "base_path": tmp_path, "lang": "de"}
    assert call(SETTINGS_TOOL, **settings) == {"q": "shoes", "greet": "Hallo", "part": {"x": 1}}
    shallow = call(SETTINGS_TOOL, **settings, max_include_depth=0)
    assert shallow["part"] != {"x": 1} and shallow["greet"] == "Hallo"


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: kn.compile("a 1", lang="de"), ValueError, "resolution settings need resolved=True"),
        (lambda: kn.compile_hex("a 1", False, env={}), ValueError, "resolution settings need resolved=True"),
        (lambda: kn.compile("a 1", True, {}), TypeError, "compile() takes 2 positional arguments but 3 were given"),
        (lambda: kn.parse_tool("a 1", None, None, "de"), TypeError, "parse_tool() takes 3 positional arguments but 4 were given"),
        (lambda: kn.parse_tool_to_json("a 1", max_include_depth=17), ValueError, "argument 'max_include_depth': must be between 0 and 16"),
        (lambda: kn.compile("a 1", resolved=True, region=1), TypeError, "argument 'region': 'int' object cannot be converted to 'PyString'"),
    ],
)  # fmt: skip
def test_tool_and_compile_setting_errors(call, exception, message):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "call, exception, message",
    [
        (lambda: kn.resolve("a 1", {}), TypeError, "resolve() takes 1 positional argument but 2 were given"),
        (lambda: kn.resolve("a 1", lang=1), TypeError, "argument 'lang': 'int' object cannot be converted to 'PyString'"),
        (lambda: kn.resolve("a 1", json=1), TypeError, "argument 'json': 'int' object cannot be converted to 'PyBool'"),
        (lambda: kn.resolve("a 1", max_include_depth=True), TypeError, "argument 'max_include_depth': 'bool' object cannot be converted to 'PyLong'"),
        (lambda: kn.resolve("a 1", max_include_depth=17), ValueError, "argument 'max_include_depth': must be between 0 and 16"),
        (lambda: kn.resolve("a 1", max_include_depth=-1), ValueError, "argument 'max_include_depth': must be between 0 and 16"),
        (lambda: kn.resolve("a 1", max_include_depth=2**70), ValueError, "argument 'max_include_depth': must be between 0 and 16"),
        (lambda: kn.resolve("a 1", region="US", colour=1), TypeError, "'colour' is an invalid keyword argument for resolve()"),
    ],
)  # fmt: skip
def test_resolve_argument_errors(call, exception, message):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message


def test_the_deepest_include_setting_fits_a_small_thread_stack(tmp_path):
    # A document that includes itself nests to the include limit; at the highest limit a caller
    # may set, the nesting must fit a 1 MiB thread stack.
    (tmp_path / "self.kivo").write_text("!active\nme:include self.kivo\n")
    script = textwrap.dedent(
        f"""
        import threading, kivo_native as kn
        threading.stack_size(1 << 20)
        levels = []
        def run():
            node = kn.resolve("!active\\nme:include self.kivo\\n", base_path={str(tmp_path)!r},
                              max_include_depth=16)
            while isinstance(node, dict) and "me" in node:
                node = node["me"]
                levels.append(1)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        print(len(levels))
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) >= 16


# ---------------------------------------------------------------------------------------------
# Docstrings and version


def _public_callables():
    for name in sorted(vars(kn)):
        obj = getattr(kn, name)
        if not name.startswith("_") and callable(obj) and not isinstance(obj, type):
            yield name, obj


@pytest.mark.parametrize("name, function", list(_public_callables()))
def test_docstrings_explain_and_their_examples_run(name, function):
    doc = function.__doc__
    assert function.__text_signature__, f"{name} has no signature line"
    for part in ("Returns", "Raises", ">>> "):
        assert part in doc, f"{name}: no {part!r}"
    assert "\u00a7" not in doc
    tests = doctest.DocTestFinder().find(function, name, globs=dict(vars(kn)))
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for test in tests:
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_class_and_member_docs_name_no_outside_document():
    for cls in (kn.KivolDocument, kn.KivolRecord, kn.KivolStream, kn.KivolFileStream, kn.KivolError):
        texts = [cls.__doc__] + [getattr(cls, m).__doc__ or "" for m in vars(cls)]
        assert not any("\u00a7" in text for text in texts), cls.__name__


def test_version_comes_from_the_project_metadata():
    project = (ROOT / "pyproject.toml").read_text()
    declared = re.search(r'^version = "([^"]+)"$', project, re.M).group(1)
    assert kn.__version__ == declared
