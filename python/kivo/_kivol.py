"""``kivo kivol``: a KIVOL dataset as a JSON array, as NDJSON, as Parquet, or validated.

Every mode reads record by record off disk, so memory stays at one record however large the
input is; records are written as they are read. Diagnostics go to standard error."""

from __future__ import annotations

import argparse
import contextlib
import os
import shutil
import stat
import sys
import tempfile
import time
from typing import Any, Iterable, Iterator, Optional

import kivo_native

from ._common import EXIT_FOUND, EXIT_OK, STDIN, CommandError, display, native, note

# Smaller inputs are read in well under a second: a progress bar would only flicker.
PROGRESS_MIN_BYTES = 64 * 1024 * 1024
# How many records pass between two looks at the clock; redraws are at most 10 a second.
PROGRESS_EVERY_RECORDS = 4096
PROGRESS_INTERVAL_S = 0.1
# Standard input is copied to a temporary file in pieces of this size.
SPOOL_CHUNK_BYTES = 1024 * 1024


@contextlib.contextmanager
def _readable_path(name: str, twice: bool) -> Iterator[str]:
    """A path that the file readers can open for ``name``. Standard input is opened again through
    ``/dev/stdin``; when it has to be read twice and is not a regular file (a pipe), it is first
    copied, in pieces, to an unnamed temporary file."""
    if name != STDIN:
        yield name
        return
    if not twice or stat.S_ISREG(os.fstat(sys.stdin.fileno()).st_mode):
        yield "/dev/stdin"
        return
    with tempfile.TemporaryFile() as spool:
        shutil.copyfileobj(sys.stdin.buffer, spool, SPOOL_CHUNK_BYTES)
        spool.flush()
        yield f"/proc/self/fd/{spool.fileno()}"


def _descriptors_of(path: str) -> set:
    """The open file descriptors of this process that read the regular file at ``path``."""
    try:
        target = os.stat(path)
        entries = os.listdir("/proc/self/fd")
    except OSError:
        return set()
    if not stat.S_ISREG(target.st_mode):
        return set()
    found = set()
    for entry in entries:
        try:
            opened = os.fstat(int(entry))
        except (OSError, ValueError):
            continue
        if (opened.st_dev, opened.st_ino) == (target.st_dev, target.st_ino):
            found.add(int(entry))
    return found


class _Progress:
    """A one-line progress bar on standard error, drawn only when standard error is a terminal
    and the input is large. The position is the offset of the reader's own file descriptor."""

    def __init__(self, name: str, path: str, before: set) -> None:
        self.fd: Optional[int] = None
        self.total = 0
        self.count = 0
        self.checked = 0
        self.started = time.monotonic()
        self.next_draw = 0.0
        self.label = display(name)
        if not sys.stderr.isatty():
            return
        try:
            size = os.stat(path).st_size
        except OSError:
            return
        opened = _descriptors_of(path) - before if size > PROGRESS_MIN_BYTES else set()
        if opened:
            self.fd, self.total = min(opened), size
            self.draw()

    @property
    def active(self) -> bool:
        return self.fd is not None

    def tick(self, records: int = 1) -> None:
        self.count += records
        if self.count - self.checked >= PROGRESS_EVERY_RECORDS:
            self.checked = self.count
            if time.monotonic() >= self.next_draw:
                self.draw()

    def draw(self) -> None:
        try:
            done = os.lseek(self.fd, 0, os.SEEK_CUR) if self.fd is not None else 0
        except OSError:
            return
        mib = 1024 * 1024
        percent = min(100, done * 100 // self.total)
        rate = self.count / max(time.monotonic() - self.started, 1e-3)
        sys.stderr.write(
            f"\r{self.label}: {percent:3d}% ({done / mib:.0f} of {self.total / mib:.0f} MiB, "
            f"{rate:,.0f} records/s)"
        )
        sys.stderr.flush()
        self.next_draw = time.monotonic() + PROGRESS_INTERVAL_S

    def clear(self) -> None:
        """Erases the bar so that a diagnostic or the next prompt starts on a clean line."""
        if self.fd is not None:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.next_draw = 0.0


def _report(name: str, diagnostics: Iterable[dict], progress: _Progress) -> int:
    found = 0
    for d in diagnostics:
        if not found:
            progress.clear()
        note(f"{display(name)}:{d['line']}: {d['kind']}: {d['message']}")
        found += 1
    return found


def _write_records(
    out: Any,
    mode: str,
    records: Iterator[Any],
    lines: Iterator[str],
    name: str,
    progress: _Progress,
) -> None:
    # The two readers read the same input in step: one gives each record's diagnostics, the other
    # its canonical JSON. The first one is asked first, so it is the one that sees the end of
    # the input and holds the trailing diagnostics.
    write = out.write
    json_array = mode == "json"
    between, after = (b",", b"") if json_array else (b"", b"\n")
    if json_array:
        write(b"[")
    lead = b""
    for record, line in zip(records, lines):
        write(lead + line.encode("utf-8") + after)
        lead = between
        if record.diagnostics:
            _report(name, record.diagnostics, progress)
        if progress.active:
            progress.tick()
    if json_array:
        write(b"]\n")


def _write_parquet(name: str, out: str) -> int:
    """The records as a Parquet file, written batch by batch from the Arrow reader."""
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        raise CommandError(
            "--parquet needs pyarrow, which is not installed: pip install pyarrow"
        ) from None
    with native(name), _readable_path(name, twice=True) as path:
        before = _descriptors_of(path) if sys.stderr.isatty() else set()
        reader = kivo_native.kivol_arrow(path)
        progress = _Progress(name, path, before)
        try:
            batches = pa.RecordBatchReader.from_stream(reader)
            with pq.ParquetWriter(out, batches.schema) as writer:
                for batch in batches:
                    writer.write_batch(batch)
                    noted = batch.column("_diagnostics").drop_null()
                    for diagnostics in noted.to_pylist() if len(noted) else ():
                        _report(name, diagnostics, progress)
                    if progress.active:
                        progress.tick(batch.num_rows)
            _report(name, reader.trailing_diagnostics, progress)
        finally:
            progress.clear()
    return EXIT_OK


def command_kivol(args: argparse.Namespace) -> int:
    name, mode = args.file, args.mode
    if args.parquet is not None:
        return _write_parquet(name, args.parquet)
    validate = mode == "validate"
    with native(name), _readable_path(name, twice=not validate) as path:
        before = _descriptors_of(path) if sys.stderr.isatty() else set()
        records = kivo_native.kivol_stream_file_records(path, validate=validate)
        progress = _Progress(name, path, before)
        try:
            if validate:
                found = 0
                for record in records:
                    found += _report(name, record.diagnostics, progress)
                    if progress.active:
                        progress.tick()
            else:
                lines = kivo_native._kivol_stream_file_json(path)
                _write_records(sys.stdout.buffer, mode, records, lines, name, progress)
                found = 0
            found += _report(name, records.trailing_diagnostics, progress)
        finally:
            progress.clear()
    return EXIT_FOUND if validate and found else EXIT_OK
