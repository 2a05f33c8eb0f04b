"""Record throughput of the KIVOL readers against CSV and NDJSON readers, and the memory of the
file stream on a large file.

One table of records (an int, a float, a short text, a bool, and in one record in ten a small
block field) is written as KIVOL, as CSV and as NDJSON. Side by side: `kivol_parse` (with the
record dicts built) and `kivol_stream` against `csv.DictReader`, `csv.reader` and
`orjson.loads` per NDJSON line, in records per second of CPU time (the best of three runs), which
stays comparable on a machine shared with other work. Then `kivol_stream_file` reads a file of
about 2 GB in a fresh process that reports its CPU time and its peak memory growth.

    python bench/bench_kivol.py [--quick] [--records N] [--block-every K] [--file-gb G]

`--block-every 2` gives every second record a block field; `--file-gb 0` skips the file stream.
"""

from __future__ import annotations

import argparse
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import time

import kivo_native

try:
    import orjson
except ImportError:  # pragma: no cover - bench extras missing
    orjson = None


def make_records(count: int, block_every: int = 10) -> list:
    records = []
    for i in range(count):
        record = {"id": i, "score": i * 0.25 + 0.5, "name": f"user{i % 1000}", "ok": i % 3 == 0}
        if i % block_every == 0:
            record["meta"] = {"tier": f"t{i % 4}", "quota": i % 100}
        records.append(record)
    return records


def as_csv(records: list) -> str:
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=["id", "score", "name", "ok", "meta"])
    writer.writeheader()
    for record in records:
        row = dict(record)
        if "meta" in row:
            row["meta"] = json.dumps(row["meta"])
        writer.writerow(row)
    return out.getvalue()


def as_ndjson(records: list) -> str:
    return "".join(json.dumps(record) + "\n" for record in records)


def rate(label: str, count: int, run) -> float:
    best = float("inf")
    for _ in range(3):
        started = time.process_time()
        produced = run()
        best = min(best, time.process_time() - started)
        assert produced == count, (label, produced, count)
    per_second = count / best
    print(f"  {label:<28} {per_second / 1e6:8.2f} M records/s   ({best:.3f} s)")
    return per_second


def count_kivol_parse(text: str) -> int:
    return len(kivo_native.kivol_parse(text).records)


def count_iter(iterator) -> int:
    n = 0
    for _ in iterator:
        n += 1
    return n


STREAM_CHILD = """
import resource, sys, time, kivo_native
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.process_time()
n = 0
for _ in kivo_native.kivol_stream_file(sys.argv[1]):
    n += 1
cpu = time.process_time() - started
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(n, cpu, before, after)
"""


def file_stream(body: str, target_bytes: int) -> None:
    prologue, fields, rest = body.split("\n", 2)
    with tempfile.NamedTemporaryFile("w", suffix=".kivol", delete=False) as handle:
        path = handle.name
        handle.write(f"{prologue}\n{fields}\n")
        written = 0
        while written < target_bytes:
            handle.write(rest)
            written += len(rest)
    try:
        size = os.path.getsize(path)
        done = subprocess.run(
            [sys.executable, "-c", STREAM_CHILD, path], capture_output=True, text=True, check=True
        )
        count, cpu, before, after = done.stdout.split()
        print(
            f"  kivol_stream_file on {size / 1e9:.2f} GB: {count} records, "
            f"{int(count) / float(cpu) / 1e6:.2f} M records/s, peak memory growth "
            f"{(int(after) - int(before)) / 1024:.1f} MB"
        )
    finally:
        os.unlink(path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="100,000 records and a 100 MB file")
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument(
        "--block-every", type=int, default=10, help="one record in K has a block field"
    )
    parser.add_argument("--file-gb", type=float, default=None, help="2 by default, 0.1 if quick")
    args = parser.parse_args()
    count = 100_000 if args.quick else args.records
    file_gb = args.file_gb if args.file_gb is not None else 0.1 if args.quick else 2.0
    file_bytes = int(file_gb * 1e9)

    records = make_records(count, args.block_every)
    kivol_text = kivo_native.kivol_write(records, ["id", "score", "name", "ok", "meta"])
    csv_text = as_csv(records)
    ndjson_text = as_ndjson(records)
    del records
    print(
        f"{count} records: KIVOL {len(kivol_text) / 1e6:.1f} MB, CSV {len(csv_text) / 1e6:.1f} MB,"
        f" NDJSON {len(ndjson_text) / 1e6:.1f} MB"
    )

    results = {
        "kivol_parse": rate(
            "kivol_parse (+ records)", count, lambda: count_kivol_parse(kivol_text)
        ),
        "kivol_stream": rate(
            "kivol_stream", count, lambda: count_iter(kivo_native.kivol_stream(kivol_text))
        ),
        "csv.DictReader": rate(
            "csv.DictReader", count, lambda: count_iter(csv.DictReader(io.StringIO(csv_text)))
        ),
        "csv.reader": rate(
            "csv.reader", count, lambda: count_iter(csv.reader(io.StringIO(csv_text))) - 1
        ),
    }
    if orjson is not None:
        lines = ndjson_text.splitlines()
        results["orjson"] = rate(
            "orjson.loads per line", count, lambda: count_iter(map(orjson.loads, lines))
        )
    else:
        print("  orjson not installed (scripts/setup.sh --bench)")
    dict_reader = results["csv.DictReader"]
    print(
        f"  kivol_stream / csv.DictReader: {results['kivol_stream'] / dict_reader:.2f}x "
        "(target at least 3x)"
    )
    if "orjson" in results:
        ratio = results["kivol_stream"] / results["orjson"]
        print(f"  kivol_stream / orjson per line: {ratio:.2f}x (target at least 1x)")
    if file_bytes > 0:
        file_stream(kivol_text, file_bytes)


if __name__ == "__main__":
    main()
