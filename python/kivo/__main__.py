"""The ``kivo`` command line.

    kivo parse FILE                 canonical JSON of the document on standard output
    kivo fmt [--check|--write] FILE...
                                    the canonical layout on standard output, or a check that
                                    files are already canonical, or the files rewritten in place
    kivo kivol [--json|--ndjson|--validate] FILE
                                    a KIVOL dataset as a canonical JSON array (the default), as
                                    NDJSON streamed record by record, or checked in validating
                                    mode with one line per diagnostic
    kivo compile [-o OUT] [--resolved] FILE
                                    the document's .kivob image, written to OUT (or to standard
                                    output); --resolved resolves an active document first
    kivo decompile FILE             a .kivob image as KIVO text on standard output
    kivo resolve [--env KEY=VALUE]... [--base DIR] FILE
                                    canonical JSON of the document resolved as an active
                                    document; with --env the given variables are the only
                                    environment, and includes are read below --base (by
                                    default the file's directory)

FILE may be ``-`` for standard input. Exit status: 0 success, 1 ``fmt --check`` found a file
that is not canonical or ``kivol --validate`` found diagnostics, 2 an error (bad usage,
unreadable file, refused rewrite, malformed dataset or image). Errors go to
standard error as one line each.
"""

from __future__ import annotations

import argparse
import os
import shutil
import sys
import tempfile
import warnings
from typing import List, Optional

import kivo_native

EXIT_OK = 0
EXIT_NOT_CANONICAL = 1
EXIT_DIAGNOSTICS = 1
EXIT_ERROR = 2

STDIN = "-"


class CommandError(Exception):
    """A failure reported to the user as one line on standard error."""


def _display(name: str) -> str:
    return "<stdin>" if name == STDIN else name


def read_bytes(name: str) -> bytes:
    try:
        if name == STDIN:
            return sys.stdin.buffer.read()
        with open(name, "rb") as handle:
            return handle.read()
    except OSError as error:
        raise CommandError(f"{_display(name)}: {error.strerror or error}") from None


def read_document(name: str) -> str:
    data = read_bytes(name)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise CommandError(f"{_display(name)}: not valid UTF-8 (byte {error.start})") from None


def replace_file(name: str, text: str) -> None:
    """Writes ``text`` over the file through a temporary file renamed into place, so an
    interrupted write never leaves a half-written document; the file keeps its permissions, and
    a symbolic link keeps pointing at the rewritten file."""
    target = os.path.realpath(name)
    directory, base = os.path.split(target)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=".tmp", dir=directory)
    except OSError as error:
        raise CommandError(f"{name}: {error.strerror or error}") from None
    try:
        with os.fdopen(fd, "wb") as handle:
            handle.write(text.encode("utf-8"))
            handle.flush()
            os.fsync(handle.fileno())
        shutil.copymode(target, temporary)
        os.replace(temporary, target)
    except OSError as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise CommandError(f"{name}: {error.strerror or error}") from None


def _write_stdout(text: str) -> None:
    sys.stdout.buffer.write(text.encode("utf-8"))


def command_parse(args: argparse.Namespace) -> int:
    _write_stdout(kivo_native.parse_to_json(read_document(args.file)) + "\n")
    return EXIT_OK


def _format_one(name: str, mode: Optional[str]) -> int:
    text = read_document(name)
    try:
        formatted = kivo_native.format(text)
    except ValueError as error:
        raise CommandError(f"{_display(name)}: {error}") from None
    if mode is None:
        _write_stdout(formatted)
        return EXIT_OK
    if formatted == text:
        return EXIT_OK
    if mode == "check":
        print(f"{_display(name)}: not in canonical form", file=sys.stderr)
        return EXIT_NOT_CANONICAL
    # The canonical layout is produced line by line; in corner cases it reads back differently.
    # A file is only replaced when both texts mean the same document.
    if not kivo_native._same_meaning(text, formatted):
        raise CommandError(
            f"{name}: not rewritten: the canonical form would change what the document means "
            "(its values, directives, includes or key markers)"
        )
    replace_file(name, formatted)
    return EXIT_OK


def command_fmt(args: argparse.Namespace) -> int:
    if args.mode == "write" and STDIN in args.files:
        raise CommandError("--write needs file names, not '-' (standard input)")
    status = EXIT_OK
    for name in args.files:
        try:
            status = max(status, _format_one(name, args.mode))
        except CommandError as error:
            _report(error)
            status = EXIT_ERROR
    return status


def _kivol_validate(name: str) -> int:
    if name == STDIN:
        stream = kivo_native.kivol_stream_records(read_document(name), validate=True)
    else:
        stream = kivo_native.kivol_stream_file_records(name, validate=True)
    found = 0

    def report(diagnostics: list) -> None:
        nonlocal found
        for d in diagnostics:
            _write_stdout(f"{_display(name)}:{d['line']}: {d['kind']}: {d['message']}\n")
        found += len(diagnostics)

    for record in stream:
        report(record.diagnostics)
    report(stream.trailing_diagnostics)
    return EXIT_DIAGNOSTICS if found else EXIT_OK


def command_kivol(args: argparse.Namespace) -> int:
    name = args.file
    try:
        if args.mode == "validate":
            return _kivol_validate(name)
        if args.mode == "ndjson":
            if name == STDIN:
                _write_stdout(kivo_native.kivol_to_ndjson(read_document(name)))
            else:
                # Record by record: memory stays at one record however large the file is.
                for line in kivo_native._kivol_stream_file_json(name):
                    _write_stdout(line + "\n")
            return EXIT_OK
        _write_stdout(kivo_native.kivol_to_json(read_document(name)) + "\n")
        return EXIT_OK
    except kivo_native.KivolError as error:
        raise CommandError(f"{_display(name)}: {error}") from None
    except OSError as error:
        raise CommandError(f"{_display(name)}: {error}") from None


def command_compile(args: argparse.Namespace) -> int:
    try:
        image = kivo_native.compile(read_document(args.file), resolved=args.resolved)
    except ValueError as error:
        raise CommandError(f"{_display(args.file)}: {error}") from None
    if args.output is None or args.output == STDIN:
        sys.stdout.buffer.write(image)
        return EXIT_OK
    try:
        with open(args.output, "wb") as handle:
            handle.write(image)
    except OSError as error:
        raise CommandError(f"{args.output}: {error.strerror or error}") from None
    return EXIT_OK


def command_decompile(args: argparse.Namespace) -> int:
    try:
        text = kivo_native.decompile(read_bytes(args.file))
    except ValueError as error:
        raise CommandError(f"{_display(args.file)}: {error}") from None
    _write_stdout(text)
    return EXIT_OK


def command_resolve(args: argparse.Namespace) -> int:
    env = None
    if args.env is not None:
        env = {}
        for item in args.env:
            key, sep, value = item.partition("=")
            if not sep or not key:
                raise CommandError(f"--env {item}: expected KEY=VALUE")
            env[key] = value
    base = args.base
    if base is None and args.file != STDIN:
        base = os.path.dirname(args.file)
    text = kivo_native.parse_active_to_json(read_document(args.file), env=env, base_path=base)
    _write_stdout(text + "\n")
    return EXIT_OK


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="kivo",
        description="Read and lay out KIVO documents.",
        epilog="Exit status: 0 success, 1 fmt --check found a file not in canonical form or "
        "kivol --validate found diagnostics, 2 error.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    parse = commands.add_parser("parse", help="print a document as canonical JSON")
    parse.add_argument("file", metavar="FILE", help="a KIVO file, or - for standard input")
    parse.set_defaults(run=command_parse)

    fmt = commands.add_parser("fmt", help="lay documents out canonically")
    fmt.add_argument("files", metavar="FILE", nargs="+", help="KIVO files, or - for standard input")
    mode = fmt.add_mutually_exclusive_group()
    mode.add_argument(
        "--check",
        dest="mode",
        action="store_const",
        const="check",
        help="change nothing; exit 1 when a file is not in canonical form",
    )
    mode.add_argument(
        "--write",
        dest="mode",
        action="store_const",
        const="write",
        help="rewrite files in place (refused when that would change their meaning)",
    )
    fmt.set_defaults(run=command_fmt)

    kivol = commands.add_parser("kivol", help="read a KIVOL dataset")
    kivol.add_argument("file", metavar="FILE", help="a KIVOL file, or - for standard input")
    output = kivol.add_mutually_exclusive_group()
    output.add_argument(
        "--json",
        dest="mode",
        action="store_const",
        const="json",
        help="print the records as one canonical JSON array (the default)",
    )
    output.add_argument(
        "--ndjson",
        dest="mode",
        action="store_const",
        const="ndjson",
        help="print one canonical JSON record per line, streamed",
    )
    output.add_argument(
        "--validate",
        dest="mode",
        action="store_const",
        const="validate",
        help="check declared constraints; print each diagnostic and exit 1 when there are any",
    )
    kivol.set_defaults(run=command_kivol, mode="json")

    compile_ = commands.add_parser("compile", help="compile a document into a .kivob image")
    compile_.add_argument("file", metavar="FILE", help="a KIVO file, or - for standard input")
    compile_.add_argument(
        "-o", "--output", metavar="OUT", help="where to write the image (default: standard output)"
    )
    compile_.add_argument(
        "--resolved",
        action="store_true",
        help="resolve an active document first and store its computed values",
    )
    compile_.set_defaults(run=command_compile)

    decompile = commands.add_parser("decompile", help="print a .kivob image as KIVO text")
    decompile.add_argument("file", metavar="FILE", help="a .kivob file, or - for standard input")
    decompile.set_defaults(run=command_decompile)

    resolve = commands.add_parser("resolve", help="print an active document resolved, as JSON")
    resolve.add_argument("file", metavar="FILE", help="a KIVO file, or - for standard input")
    resolve.add_argument(
        "--env",
        action="append",
        metavar="KEY=VALUE",
        help="an environment variable for the env marker (repeatable; replaces the process "
        "environment)",
    )
    resolve.add_argument(
        "--base", metavar="DIR", help="directory that includes are read below (default: the file's)"
    )
    resolve.set_defaults(run=command_resolve)
    return parser


def _report(error: CommandError) -> None:
    print(f"kivo: {error}", file=sys.stderr)


def main(argv: Optional[List[str]] = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        # A document over the reader's limits is refused (ValueError); one that reached a
        # structural limit would be read in part, so its warning stops the command too, and
        # nothing cut is printed or written.
        with warnings.catch_warnings():
            warnings.simplefilter("error", kivo_native.KivoLimitWarning)
            status = args.run(args)
        sys.stdout.flush()
        return status
    except CommandError as error:
        _report(error)
        return EXIT_ERROR
    except (ValueError, kivo_native.KivoLimitWarning) as error:
        name = getattr(args, "file", None)
        _report(CommandError(f"{_display(name)}: {error}" if name else str(error)))
        return EXIT_ERROR
    except BrokenPipeError:
        # The reader went away (e.g. `kivo parse big.kivo | head`): stop quietly, and point
        # stdout at /dev/null so the interpreter's final flush does not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_ERROR
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
