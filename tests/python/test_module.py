"""The module entry: identity, registration order, one interpreter per process."""

import ast
import pathlib
import subprocess
import sys
import textwrap

import pytest

import kivo_native as kn
from test_arguments import SIGNATURES

# Every module function in registration order; the ones not yet registered are skipped.
REGISTRATION_ORDER = (
    "parse parse_to_json parse_active_to_json parse_tool_to_json stringify_json compile_hex "
    "decompile_hex is_kivob_hex parse_active parse_tool stringify format compile decompile "
    "is_kivob to_prompt_block diff diff_json load load_active save from_json"
).split()


def test_module_identity_and_registration_order():
    assert kn.__name__ == "kivo_native"
    assert kn.__doc__ == "KIVO Python module."
    registered = [name for name in vars(kn) if name in REGISTRATION_ORDER]
    assert registered == [name for name in REGISTRATION_ORDER if hasattr(kn, name)]
    assert set(SIGNATURES) <= set(registered)


def test_second_import_returns_the_same_module():
    del sys.modules["kivo_native"]
    try:
        import kivo_native as again

        assert again is kn
    finally:
        sys.modules["kivo_native"] = kn


def test_sub_interpreters_are_refused():
    pytest.importorskip("_xxsubinterpreters")
    script = textwrap.dedent(
        """
        import kivo_native, _xxsubinterpreters as interpreters
        try:
            interpreters.run_string(interpreters.create(), "import kivo_native")
        except Exception as error:
            print(error)
        """
    )
    command = [sys.executable, "-c", script]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "ImportError" in done.stdout and "does not support sub-interpreters" in done.stdout


def test_type_stubs_name_exactly_what_the_module_offers():
    stub = pathlib.Path(__file__).parents[2] / "python" / "kivo_native.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    stubbed = {
        node.name if not isinstance(node, ast.AnnAssign) else node.target.id
        for node in tree.body
        if isinstance(node, (ast.FunctionDef, ast.ClassDef, ast.AnnAssign))
    } - {"__version__"}
    offered = {name for name in vars(kn) if not name.startswith("__")}
    assert stubbed == offered
