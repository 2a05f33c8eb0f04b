"""The ``kivo`` command line.

    kivo parse FILE                 canonical JSON of the document
    kivo fmt [--check|--diff|--write] PATH...
                                    the canonical layout printed, checked, shown as a unified
                                    diff or written in place; directories are searched for *.kivo
    kivo resolve [--strict] FILE    canonical JSON of the document resolved as an active document
    kivo check FILE...              resolve each document and list the error texts in its values
    kivo tool FILE                  a tool document reshaped into its call (or declarations)
    kivo diff [--json] A B          the top-level keys added, removed and changed from A to B
    kivo kivol [--json|--ndjson|--validate|--parquet OUT] FILE
                                    a KIVOL dataset as a JSON array, as NDJSON, validated, or
                                    written to a Parquet file;
                                    streamed record by record, diagnostics on standard error
    kivo compile [-o OUT] [--hex] [--level N] [--resolved] FILE
                                    the document's .kivob image (never written to a terminal)
    kivo decompile FILE             a .kivob image, binary or hexadecimal, as KIVO text

The commands that resolve (resolve, check, tool, compile --resolved) take --env KEY=VALUE,
--env-file FILE, --base DIR, --lang, --region and --packages-dir.

FILE may be ``-`` for standard input. Exit status: 0 success; 1 a check found something (a file
not in canonical form, a KIVOL diagnostic under --validate, an error text, a difference); 2 an
error, reported as one ``kivo: ...`` line on standard error.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
from typing import Any, Dict, Iterator, List, Optional, Tuple

import kivo_native

from ._common import (
    EXIT_ERROR,
    EXIT_FOUND,
    EXIT_OK,
    STDIN,
    CommandError,
    display,
    native,
    note,
    os_message,
    read_bytes,
    read_document,
    write_stdout,
)
from ._fmt import command_fmt
from ._kivol import command_kivol

# What resolution leaves in place of a value it could not compute: "CALC_ERR: ...",
# "CONSTRAINT_ERR: ...", "INCLUDE_ERR: ...". Only tags ending in _ERR count, so that a value a
# user wrote such as "NOTE: ..." is not taken for an error.
ERROR_TEXT = re.compile(r"[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*_ERR: ")


def version() -> str:
    found = getattr(kivo_native, "__version__", None)
    if found is None:
        try:
            from importlib.metadata import version as installed_version

            found = installed_version("kivo_native")
        except Exception:
            found = "unknown"
    return f"kivo {found}"


# ---------------------------------------------------------------------------------------------
# Resolution options


def _read_env_file(name: str) -> Dict[str, str]:
    env = {}
    for number, line in enumerate(read_document(name).splitlines(), start=1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        if not sep or not key.strip():
            raise CommandError(f"{display(name)}:{number}: expected KEY=VALUE")
        env[key.strip()] = value
    return env


def resolution_options(args: argparse.Namespace, name: str) -> Dict[str, Any]:
    """The options of one resolution: ``env`` is None (the process environment) unless --env or
    --env-file is given; the base directory defaults to the file's own."""
    env: Optional[Dict[str, str]] = None
    if args.env_file or args.env:
        env = {}
        for env_file in args.env_file or ():
            env.update(_read_env_file(env_file))
        for item in args.env or ():
            key, sep, value = item.partition("=")
            if not sep or not key:
                raise CommandError(f"--env {item}: expected KEY=VALUE")
            env[key] = value
    base = args.base
    if base is None:
        base = "." if name == STDIN else (os.path.dirname(name) or ".")
    return {
        "env": env,
        "base_path": base,
        "lang": args.lang,
        "region": args.region,
        "packages_dir": args.packages_dir,
    }


_ONLY_WITH_RESOLVE = (
    ("--lang", "lang"),
    ("--region", "region"),
    ("--packages-dir", "packages_dir"),
)


def _refuse_unsupported(options: Dict[str, Any], what: str) -> None:
    for flag, key in _ONLY_WITH_RESOLVE:
        if options[key] is not None:
            raise CommandError(f"{flag} is not supported by {what}")


def resolve(name: str, text: str, options: Dict[str, Any], as_json: bool) -> Any:
    with native(name):
        full = getattr(kivo_native, "resolve", None)
        if full is not None:
            return full(text, json=as_json, **options)
        _refuse_unsupported(options, "this kivo_native (it has no resolve function)")
        simple = kivo_native.parse_active_to_json if as_json else kivo_native.parse_active
        return simple(text, env=options["env"], base_path=options["base_path"])


def error_texts(value: Any, path: str = "") -> Iterator[Tuple[str, str]]:
    """Every error text in a resolved document, with its dotted path, in sorted key order (list
    elements by index)."""
    if isinstance(value, dict):
        for key in sorted(value):
            yield from error_texts(value[key], f"{path}.{key}" if path else key)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from error_texts(item, f"{path}.{index}" if path else str(index))
    elif isinstance(value, str) and ERROR_TEXT.match(value):
        yield path or "(root)", value


def _report_error_texts(name: str, resolved: Any, out: Any) -> int:
    found = 0
    for path, text in error_texts(resolved):
        out.write(f"{display(name)}: {path}: {text.replace(chr(10), chr(92) + 'n')}\n")
        found += 1
    return found


# ---------------------------------------------------------------------------------------------
# Commands


def command_parse(args: argparse.Namespace) -> int:
    text = read_document(args.file)
    with native(args.file):
        result = kivo_native.parse_to_json(text)
    write_stdout(result + "\n")
    return EXIT_OK


def command_resolve(args: argparse.Namespace) -> int:
    text = read_document(args.file)
    result = resolve(args.file, text, resolution_options(args, args.file), as_json=True)
    write_stdout(result + "\n")
    if args.strict:
        sys.stdout.flush()
        if _report_error_texts(args.file, json.loads(result), sys.stderr):
            return EXIT_FOUND
    return EXIT_OK


def command_check(args: argparse.Namespace) -> int:
    status = EXIT_OK
    for name in args.files:
        try:
            options = resolution_options(args, name)
            resolved = resolve(name, read_document(name), options, as_json=False)
        except CommandError as error:
            note(f"kivo: {error}")
            status = EXIT_ERROR
            continue
        if _report_error_texts(name, resolved, sys.stdout):
            status = max(status, EXIT_FOUND)
    return status


def command_tool(args: argparse.Namespace) -> int:
    text = read_document(args.file)
    options = resolution_options(args, args.file)
    with native(args.file):
        result = kivo_native.parse_tool_to_json(text, **options)
    write_stdout(result + "\n")
    return EXIT_OK


def command_diff(args: argparse.Namespace) -> int:
    if args.a == STDIN and args.b == STDIN:
        raise CommandError("only one of the two documents can be '-' (standard input)")
    a, b = read_document(args.a), read_document(args.b)
    with native(args.a):
        result = kivo_native.diff_json(a, b)
    changes = json.loads(result)
    differs = bool(changes["added"] or changes["removed"] or changes["changed"])
    if args.json:
        write_stdout(result + "\n")
    else:

        def shown(value: Any) -> str:
            return json.dumps(value, ensure_ascii=False, sort_keys=True, separators=(",", ":"))

        lines = [(key, f"- {key}: {shown(v)}") for key, v in changes["removed"].items()]
        lines += [(key, f"+ {key}: {shown(v)}") for key, v in changes["added"].items()]
        lines += [
            (key, f"~ {key}: {shown(change['from'])} -> {shown(change['to'])}")
            for key, change in changes["changed"].items()
        ]
        write_stdout("".join(line + "\n" for _, line in sorted(lines)))
    return EXIT_FOUND if differs else EXIT_OK


def command_compile(args: argparse.Namespace) -> int:
    to_stdout = args.output is None or args.output == STDIN
    if to_stdout and not args.hex and sys.stdout.isatty():
        raise CommandError("not writing a binary image to a terminal: use -o FILE, a pipe or --hex")
    if not args.resolved:
        for flag in ("env", "env_file", "base", "lang", "region", "packages_dir"):
            if getattr(args, flag) is not None:
                raise CommandError(f"--{flag.replace('_', '-')} needs --resolved")
    text = read_document(args.file)
    compile_ = kivo_native.compile_hex if args.hex else kivo_native.compile
    options = resolution_options(args, args.file) if args.resolved else {}
    with native(args.file):
        image = compile_(text, resolved=args.resolved, level=args.level, **options)
    data = (image + "\n").encode("ascii") if args.hex else image
    if to_stdout:
        sys.stdout.buffer.write(data)
        return EXIT_OK
    try:
        with open(args.output, "wb") as handle:
            handle.write(data)
    except OSError as error:
        raise CommandError(f"{args.output}: {os_message(error)}") from None
    return EXIT_OK


_HEX_TEXT = re.compile(rb"[0-9a-fA-F\s]+")


def command_decompile(args: argparse.Namespace) -> int:
    data = read_bytes(args.file)
    with native(args.file):
        if not kivo_native.is_kivob(data) and _HEX_TEXT.fullmatch(data):
            # Hexadecimal text, possibly wrapped over several lines.
            text = kivo_native.decompile_hex("".join(data.decode("ascii").split()))
        else:
            text = kivo_native.decompile(data)
    write_stdout(text)
    return EXIT_OK


# ---------------------------------------------------------------------------------------------
# Arguments


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> Any:  # one line, exit status 2
        self.exit(EXIT_ERROR, f"kivo: {message} (see '{self.prog} --help')\n")


class _Version(argparse.Action):
    """``--version``, looked up only when asked for."""

    def __init__(self, option_strings: List[str], dest: str, **kwargs: Any) -> None:
        super().__init__(option_strings, dest, nargs=0, **kwargs)

    def __call__(self, parser: argparse.ArgumentParser, *args: Any) -> None:
        print(version())
        parser.exit()


def _add_file(parser: argparse.ArgumentParser, what: str = "a KIVO file") -> None:
    parser.add_argument("file", metavar="FILE", help=f"{what}, or - for standard input")


def _add_resolution_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("resolution")
    group.add_argument(
        "--env",
        action="append",
        metavar="KEY=VALUE",
        help="a variable for the env marker (repeatable); with --env or --env-file these are "
        "the only variables, the process environment is not read",
    )
    group.add_argument(
        "--env-file",
        action="append",
        metavar="FILE",
        help="KEY=VALUE lines (# starts a comment line) to use like --env; --env wins",
    )
    group.add_argument(
        "--base", metavar="DIR", help="directory that files are read below (default: the file's)"
    )
    group.add_argument("--lang", help="language of i18n translations and plurals (default: en)")
    group.add_argument("--region", help="region code for the geo marker (default: US)")
    group.add_argument(
        "--packages-dir",
        metavar="DIR",
        help="directory of installed packages, below the base (default: ./kivo_packages)",
    )


def _mode(group: Any, flag: str, mode: str, text: str) -> None:
    group.add_argument(flag, dest="mode", action="store_const", const=mode, help=text)


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="kivo",
        description="Read, check and lay out KIVO documents.",
        epilog="Exit status: 0 success, 1 a check found something, 2 error.",
    )
    parser.add_argument("--version", action=_Version, help="print the version and exit")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    parse = commands.add_parser("parse", help="print a document as canonical JSON")
    _add_file(parse)
    parse.set_defaults(run=command_parse)

    fmt = commands.add_parser(
        "fmt",
        help="lay documents out canonically",
        description="Print, check or write the canonical layout. A layout that would change "
        "what a document means is refused (exit 2).",
    )
    fmt.add_argument(
        "files",
        metavar="PATH",
        nargs="+",
        help="KIVO files, directories (searched for *.kivo), or - for standard input",
    )
    modes = fmt.add_mutually_exclusive_group()
    _mode(modes, "--check", "check", "change nothing; exit 1 when a file is not canonical")
    _mode(modes, "--diff", "diff", "print a unified diff instead; exit 1 when there is one")
    _mode(modes, "--write", "write", "rewrite the files in place")
    fmt.set_defaults(run=command_fmt, mode=None)

    resolve_ = commands.add_parser("resolve", help="print an active document resolved, as JSON")
    _add_file(resolve_)
    resolve_.add_argument(
        "--strict",
        action="store_true",
        help="then list the error texts in the result on standard error; exit 1 when any",
    )
    _add_resolution_options(resolve_)
    resolve_.set_defaults(run=command_resolve)

    check = commands.add_parser(
        "check",
        help="resolve documents and list their error texts",
        description="Resolve each document and print every error text in the result (CALC_ERR, "
        "CONSTRAINT_ERR, TYPE_ERR, INCLUDE_ERR...) with its dotted path; exit 1 when any.",
    )
    check.add_argument(
        "files", metavar="FILE", nargs="+", help="KIVO files, or - for standard input"
    )
    _add_resolution_options(check)
    check.set_defaults(run=command_check)

    tool = commands.add_parser("tool", help="print a tool document's call as JSON")
    _add_file(tool)
    _add_resolution_options(tool)
    tool.set_defaults(run=command_tool)

    diff = commands.add_parser(
        "diff",
        help="compare the top-level keys of two documents",
        description="List the top-level keys removed (-), added (+) and changed (~) from A to "
        "B; exit 1 when the documents differ.",
    )
    diff.add_argument("a", metavar="A", help="a KIVO file, or - for standard input")
    diff.add_argument("b", metavar="B", help="a KIVO file, or - for standard input")
    diff.add_argument("--json", action="store_true", help="print the comparison as JSON")
    diff.set_defaults(run=command_diff)

    kivol = commands.add_parser(
        "kivol",
        help="read a KIVOL dataset",
        description="Print a KIVOL dataset as canonical JSON, reading one record at a time "
        "whatever the size of the input. Diagnostics go to standard error, and so does a "
        "progress bar when standard error is a terminal and the input is over 64 MiB.",
    )
    _add_file(kivol, "a KIVOL file")
    output = kivol.add_mutually_exclusive_group()
    _mode(output, "--json", "json", "print the records as one JSON array (the default)")
    _mode(output, "--ndjson", "ndjson", "print one JSON record per line")
    _mode(
        output,
        "--validate",
        "validate",
        "check declared constraints too and print nothing but the diagnostics; exit 1 when "
        "there are any",
    )
    output.add_argument(
        "--parquet",
        metavar="OUT",
        help="write the records to the Parquet file OUT through the Arrow reader (needs pyarrow)",
    )
    kivol.set_defaults(run=command_kivol, mode="json")

    compile_ = commands.add_parser("compile", help="compile a document into a .kivob image")
    _add_file(compile_)
    compile_.add_argument(
        "-o", "--output", metavar="OUT", help="where to write the image (default: standard output)"
    )
    compile_.add_argument("--hex", action="store_true", help="write the image as hexadecimal text")
    compile_.add_argument(
        "--level",
        type=int,
        choices=range(13),
        default=12,
        metavar="N",
        help="compression level from 0 (fastest, largest) to 12 (densest; the default)",
    )
    compile_.add_argument(
        "--resolved",
        action="store_true",
        help="resolve an active document first and store its computed values",
    )
    _add_resolution_options(compile_)
    compile_.set_defaults(run=command_compile)

    decompile = commands.add_parser("decompile", help="print a .kivob image as KIVO text")
    _add_file(decompile, "a .kivob image, binary or hexadecimal text,")
    decompile.set_defaults(run=command_decompile)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        status = args.run(args)
        sys.stdout.flush()
        return status
    except CommandError as error:
        note(f"kivo: {error}")
        return EXIT_ERROR
    except BrokenPipeError:
        # The reader went away (`kivo kivol big.kivol | head`): stop quietly, and point standard
        # output at /dev/null so that the interpreter's final flush does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_OK
    except OSError as error:  # writing the output failed (a full disk, say)
        note(f"kivo: {os_message(error)}")
        return EXIT_ERROR
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
