"""Active documents from Python: resolution with env dicts and base paths, tool documents, files."""

import inspect
import json

import pytest

import kivo_native as kn

ACTIVE = """\
!active
port(int)[min:1, max:65535]:env:default:8080 APP_PORT
price 10
qty 3
total:calc price * qty
greeting hello {name}
name:env:default:world USER_NAME
token:secret abc
"""


def test_parse_active_resolves_and_parse_does_not():
    assert kn.parse(ACTIVE)["total"] == "price * qty"
    resolved = kn.parse_active(ACTIVE, env={"USER_NAME": "ann"})
    assert resolved["port"] == 8080
    assert resolved["total"] == 30
    assert resolved["name"] == "ann"
    assert resolved["token"] == "[SECRET]"
    assert kn.parse_active(ACTIVE, env={"APP_PORT": "9000"})["port"] == 9000
    # The constraint fails first; the type check that runs last then reports the error text.
    assert kn.parse_active(ACTIVE, env={"APP_PORT": "0"})["port"] == (
        "TYPE_ERR: 'port' expected int but got string"
    )
    assert kn.parse_active("!active\nn[min:1]:env N\n", env={"N": "0"})["n"] == (
        "CONSTRAINT_ERR: 'n' value 0 is below min 1"
    )


def test_parse_active_to_json_is_canonical():
    text = kn.parse_active_to_json("!active\nb:calc 1 + 1\na:secret x\n", env=None)
    assert text == '{"a":"[SECRET]","b":2}'
    assert json.loads(kn.parse_active_to_json(ACTIVE, {}))["total"] == 30


def test_static_documents_come_back_as_parsed():
    text = "a:env HOME\nb {a}\n"
    assert kn.parse_active(text, env={"HOME": "x"}) == kn.parse(text)


@pytest.mark.parametrize(
    "text",
    [
        "!active\na 1\nurl http://h:80/x (main) [x]\n# note: a:b\nlist\n  - x:y\n  - k v:w\n",
        "#!mode:active\n_hidden 1\nshown 2\nnested\n  _kept 3\nitems\n  - _value x\n",
        "!active\n" + "k v\n" * 2000 + "late:calc 1 + 1\n",
        "!active\na 1\nb hello {a}\n",
        "!active\na 1\n!include missing.kivo\n",
        "!active\n!use @acme/none\na 1\n",
        "!active\nn(int) 5\nm[min:1] 0\n",
        "!active\nnote |\n  k:env X\n",
        "a 1\nb !active\n_c 2\n",
    ],
)
def test_documents_the_resolver_would_not_change_come_back_as_resolved(text, tmp_path):
    resolved = kn.resolve(text, env={}, base_path=tmp_path)
    assert kn.parse_active(text, env={}, base_path=tmp_path) == resolved
    (tmp_path / "doc.kivo").write_text(text)
    assert kn.load_active(tmp_path / "doc.kivo") == resolved


def test_active_documents_without_markers_lose_only_private_top_level_keys():
    text = "!active\n_hidden 1\nurl http://h:80\nnested\n  _kept 3\n"
    assert kn.parse_active(text) == {"url": "http://h:80", "nested": {"_kept": 3}}
    assert kn.parse_active(text) == {k: v for k, v in kn.parse(text).items() if k != "_hidden"}


def test_errors_are_values_and_arguments_raise():
    assert kn.parse_active("!active\nx:calc 1 / 0\n")["x"] == "CALC_ERR: KIVO :calc \u2014 division by zero"
    with pytest.raises(TypeError, match="argument 'env'"):
        kn.parse_active("!active\n", env={"A": 1})
    with pytest.raises(TypeError, match="argument 'base_path'"):
        kn.parse_active("!active\n", base_path=3)


def test_includes_resolve_below_the_base_path(tmp_path):
    (tmp_path / "db.kivo").write_text("!active\nport:calc 5000 + 432\n")
    doc = "!active\ndb:include db.kivo\nout:include ../x.kivo\n"
    resolved = kn.parse_active(doc, base_path=str(tmp_path))
    assert resolved["db"] == {"port": 5432}
    assert resolved["out"] == "INCLUDE_ERR: SECURITY: path traversal detected: '../x.kivo'"


def test_load_active_uses_the_file_directory(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "main.kivo").write_text("!active\npart:include part.kivo\nn:env N\n")
    (tmp_path / "sub" / "part.kivo").write_text("x 1\n")
    assert kn.load_active(str(tmp_path / "sub" / "main.kivo")) == {"part": {"x": 1}, "n": None}
    elsewhere = kn.load_active(str(tmp_path / "sub" / "main.kivo"), base_path=str(tmp_path))
    assert elsewhere["part"] == "INCLUDE_ERR: file not found: part.kivo"
    with pytest.raises(OSError):
        kn.load_active(str(tmp_path / "missing.kivo"))


def test_parse_tool_resolves_before_reshaping():
    call = kn.parse_tool("!tool\n!active\nsearch\n  limit:calc 2 * 5\n")
    assert call == {"tool": "search", "params": {"limit": 10}}
    assert json.loads(kn.parse_tool_to_json("!tool\nsearch\n  q x\n")) == {
        "tool": "search",
        "params": {"q": "x"},
    }


@pytest.mark.parametrize(
    "name, signature",
    [
        ("parse_active", "(text, env=None, base_path=None)"),
        ("parse_active_to_json", "(text, env=None, base_path=None)"),
        (
            "parse_tool",
            "(text, env=None, base_path=None, *, lang=None, region=None, packages_dir=None, "
            "max_include_depth=None)",
        ),
        (
            "parse_tool_to_json",
            "(text, env=None, base_path=None, *, lang=None, region=None, packages_dir=None, "
            "max_include_depth=None)",
        ),
        ("load_active", "(file_path, base_path=None)"),
        (
            "resolve",
            "(text, *, env=None, base_path=None, lang=None, region=None, packages_dir=None, "
            "max_include_depth=None, json=False)",
        ),
    ],
)
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(kn, name))) == signature


def test_resolve_command(tmp_path):
    import subprocess
    import sys

    (tmp_path / "part.kivo").write_text("x 1\n")
    doc = tmp_path / "main.kivo"
    doc.write_text("!active\npart:include part.kivo\nport:env:default:80 PORT\n")

    def kivo(*args):
        done = subprocess.run(
            [sys.executable, "-m", "kivo", "resolve", *args], capture_output=True, timeout=60
        )
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    assert kivo(str(doc))[:2] == (0, '{"part":{"x":1},"port":80}\n')
    assert kivo("--env", "PORT=9", str(doc))[1] == '{"part":{"x":1},"port":9}\n'
    status, out, err = kivo("--base", str(tmp_path / "nowhere"), str(doc))
    assert json.loads(out)["part"] == "INCLUDE_ERR: file not found: part.kivo"
    status, out, err = kivo("--env", "PORT", str(doc))
    assert status == 2 and err == "kivo: --env PORT: expected KEY=VALUE\n"
