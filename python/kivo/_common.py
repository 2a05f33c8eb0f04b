"""What every ``kivo`` command shares: exit codes, reading inputs, writing output and turning a
refusal of ``kivo_native`` into one ``kivo: ...`` line."""

from __future__ import annotations

import contextlib
import sys
import warnings
from typing import Iterator, Tuple, Type

import kivo_native

EXIT_OK = 0
# A check found something: a file to reformat, a diagnostic, an error text, a difference.
EXIT_FOUND = 1
EXIT_ERROR = 2

STDIN = "-"


class CommandError(Exception):
    """A failure reported to the user as one line on standard error."""


def display(name: str) -> str:
    return "<stdin>" if name == STDIN else name


def os_message(error: OSError) -> str:
    return error.strerror or str(error)


def read_bytes(name: str) -> bytes:
    try:
        if name == STDIN:
            return sys.stdin.buffer.read()
        with open(name, "rb") as handle:
            return handle.read()
    except OSError as error:
        raise CommandError(f"{display(name)}: {os_message(error)}") from None


def read_document(name: str) -> str:
    data = read_bytes(name)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise CommandError(f"{display(name)}: not valid UTF-8 (byte {error.start})") from None


def write_stdout(text: str) -> None:
    sys.stdout.buffer.write(text.encode("utf-8"))


def note(text: str) -> None:
    """One line on standard error (diagnostics, summaries, error texts found by a check)."""
    sys.stderr.write(text + "\n")


def _refusing_warnings() -> Tuple[Type[Warning], ...]:
    """The warnings with which ``kivo_native`` says a result was cut or lost something; the
    command line treats them as errors, so no cut result is ever reported as a success."""
    names = ("KivoLimitWarning", "KivoLossWarning")
    return tuple(c for c in (getattr(kivo_native, n, None) for n in names) if c is not None)


@contextlib.contextmanager
def native(name: str) -> Iterator[None]:
    """Runs calls into ``kivo_native`` about the input ``name``: a refused input (``ValueError``,
    which includes ``KivolError``), a failed file access (``OSError``) or a limit warning becomes
    a ``CommandError`` naming the input. Other warnings are shown and do not stop the command."""
    refusing = _refusing_warnings()
    with warnings.catch_warnings(record=True) as caught:
        for category in refusing:
            warnings.simplefilter("always", category)
        try:
            yield
        except BrokenPipeError:
            raise  # the reader of standard output went away: main() ends quietly
        except ValueError as error:
            raise CommandError(f"{display(name)}: {error}") from None
        except OSError as error:
            raise CommandError(f"{display(name)}: {os_message(error)}") from None
    for warning in caught:
        if refusing and issubclass(warning.category, refusing):
            raise CommandError(f"{display(name)}: {warning.message}")
    for warning in caught:
        note(f"kivo: warning: {display(name)}: {warning.message}")

