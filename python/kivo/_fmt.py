"""``kivo fmt``: the canonical layout printed, checked, shown as a diff or written in place.

A canonical form that would read back as a different document is never printed or written: the
file is reported with the first construct that would change."""

from __future__ import annotations

import argparse
import difflib
import os
import shutil
import tempfile
from collections import Counter
from typing import Any, Callable, Iterator, List, Optional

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
    read_document,
    write_stdout,
)

SUFFIX = ".kivo"


def _inputs(names: List[str], unreadable: Callable[[OSError], None]) -> Iterator[str]:
    """The files named, with each directory replaced by the ``*.kivo`` files below it in a stable
    order; hidden directories (``.git``, ``.venv``...) are skipped and symbolic links to
    directories are not followed."""
    for name in names:
        if name == STDIN or not os.path.isdir(name):
            yield name
            continue
        for root, dirs, files in os.walk(name, onerror=unreadable):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            yield from (os.path.join(root, f) for f in sorted(files) if f.endswith(SUFFIX))


def _first_difference(a: Any, b: Any, path: str) -> Optional[str]:
    """The dotted path of the first place (in sorted key order) where two parsed documents
    differ, or None when they are equal."""
    if isinstance(a, dict) and isinstance(b, dict):
        for key in sorted(a.keys() | b.keys()):
            inner = f"{path}.{key}" if path else key
            if key not in a or key not in b:
                return inner
            found = _first_difference(a[key], b[key], inner)
            if found is not None:
                return found
        return None
    if isinstance(a, list) and isinstance(b, list):
        for index, (x, y) in enumerate(zip(a, b)):
            found = _first_difference(x, y, f"{path}.{index}" if path else str(index))
            if found is not None:
                return found
        if len(a) == len(b):
            return None
        index = min(len(a), len(b))
        return f"{path}.{index}" if path else str(index)
    if type(a) is type(b) and a == b:
        return None
    return path or "the document root"


def _significant(line: str) -> bool:
    """A trimmed line that the parser reads: not empty and not a comment."""
    return bool(line) and (line.startswith("#!") or not line.startswith(("#", "//")))


def _what_would_change(text: str, formatted: str) -> str:
    path = _first_difference(kivo_native.parse(text), kivo_native.parse(formatted), "")
    if path is not None:
        return f"the value of `{path}`"
    # Same values: a directive or a key line (its markers, hint or constraints) moved or went.
    kept = Counter(line for line in map(str.strip, formatted.split("\n")) if _significant(line))
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.strip()
        if line in kept:
            kept[line] -= 1
            if kept[line] == 0:
                del kept[line]
        elif _significant(line):
            return f"line {number} `{line}`"
    return "its directives, includes or key markers"


def canonical(name: str, text: str) -> str:
    """The canonical layout of ``text``, or a ``CommandError`` when it would not mean the same
    document (values, directives, includes and key markers)."""
    with native(name):
        formatted = kivo_native.format(text)
        if formatted == text or kivo_native._same_meaning(text, formatted):
            return formatted
        what = _what_would_change(text, formatted)
    raise CommandError(
        f"{display(name)}: cannot be formatted: the canonical form would change {what}"
    )


def replace_file(name: str, text: str) -> None:
    """Writes ``text`` over the file through a temporary file renamed into place, so an
    interrupted write never leaves a half-written document; the file keeps its permissions, and
    a symbolic link keeps pointing at the rewritten file."""
    target = os.path.realpath(name)
    directory, base = os.path.split(target)
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=".tmp", dir=directory)
    except OSError as error:
        raise CommandError(f"{name}: {os_message(error)}") from None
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
        raise CommandError(f"{name}: {os_message(error)}") from None


def _write_diff(name: str, text: str, formatted: str) -> None:
    label = display(name)
    for line in difflib.unified_diff(
        text.splitlines(keepends=True),
        formatted.splitlines(keepends=True),
        fromfile=label,
        tofile=label,
    ):
        write_stdout(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n")


def _plural(count: int) -> str:
    return f"{count} file" if count == 1 else f"{count} files"


def command_fmt(args: argparse.Namespace) -> int:
    mode = args.mode
    if mode == "write" and STDIN in args.files:
        raise CommandError("--write needs file names, not '-' (standard input)")
    changed = unchanged = failed = 0

    def unreadable(error: OSError) -> None:
        nonlocal failed
        note(f"kivo: {error.filename}: {os_message(error)}")
        failed += 1

    for name in _inputs(args.files, unreadable):
        try:
            text = read_document(name)
            formatted = canonical(name, text)
            if mode is None:
                write_stdout(formatted)
            elif formatted == text:
                unchanged += 1
            else:
                changed += 1
                if mode == "check":
                    note(f"{display(name)}: not in canonical form")
                elif mode == "diff":
                    _write_diff(name, text, formatted)
                else:
                    replace_file(name, formatted)
        except CommandError as error:
            note(f"kivo: {error}")
            failed += 1
    if mode is not None:
        verb = "reformatted" if mode == "write" else "would be reformatted"
        summary = f"{_plural(changed)} {verb}, {unchanged} unchanged"
        note(summary + (f", {failed} failed" if failed else ""))
    if failed:
        return EXIT_ERROR
    return EXIT_FOUND if changed and mode in ("check", "diff") else EXIT_OK
