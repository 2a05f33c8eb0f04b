"""`.kivob` images against the usual binary route: msgpack plus zlib.

On the documents of the parse benchmark (about 1 KB, 100 KB and 10 MB of config-like data):

- compile: `kivo_native.compile(text)` (level 12, the default) and `compile(text, level=6)`
  against `zlib.compress(msgpack.packb(dict), 9)` of the parsed dict;
- decompile: `kivo_native.decompile(image)` against `kivo_native.stringify(msgpack.unpackb(
  zlib.decompress(blob)))`, both ending in KIVO text;
- size: the image against gzip level 9 of compact JSON (and the msgpack + zlib blob).

    python bench/bench_binary.py [--quick]
"""

from __future__ import annotations

import argparse
import gzip
import json
import pathlib
import sys
import zlib

import msgpack

import kivo_native

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_parse import best_time, make_data  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="only the 1 KB and 100 KB documents")
    args = ap.parse_args()
    sizes = [("1 KB", 1_000), ("100 KB", 100_000)] + ([] if args.quick else [("10 MB", 10_000_000)])

    print("| document | image | image (level 6) | gzip-9 JSON | image / gzip-9 | msgpack+zlib-9 |")
    print("|---|---:|---:|---:|---:|---:|")
    timings = []
    for label, size in sizes:
        data = make_data(size)
        text = kivo_native.stringify(data)
        parsed = kivo_native.parse(text)
        image = kivo_native.compile(text)
        blob = zlib.compress(msgpack.packb(parsed), 9)
        gz = gzip.compress(json.dumps(data, separators=(",", ":")).encode(), 9)
        assert kivo_native.parse(kivo_native.decompile(image)) == parsed
        image6 = kivo_native.compile(text, level=6)
        print(
            f"| {label} | {len(image):,} | {len(image6):,} | {len(gz):,} | {len(image) / len(gz):.2f}x "
            f"| {len(blob):,} |"
        )

        budget = 2.0 if size < 1_000_000 else 10.0
        compile_t = best_time(kivo_native.compile, text, budget)
        compile6_t = best_time(lambda t: kivo_native.compile(t, level=6), text, budget)
        packz_t = best_time(lambda d: zlib.compress(msgpack.packb(d), 9), parsed, budget)
        decompile_t = best_time(kivo_native.decompile, image, budget)
        unpack_t = best_time(lambda b: kivo_native.stringify(msgpack.unpackb(zlib.decompress(b))), blob, budget)
        timings.append((label, compile_t, compile6_t, packz_t, decompile_t, unpack_t))

    print()
    print(
        "| document | compile | level 6 | msgpack + zlib-9 | ratio | ratio (level 6) "
        "| decompile | zlib + msgpack + stringify | ratio |"
    )
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for label, c, c6, p, d, u in timings:
        print(
            f"| {label} | {c * 1e3:.3f} ms | {c6 * 1e3:.3f} ms | {p * 1e3:.3f} ms | {c / p:.2f}x "
            f"| {c6 / p:.2f}x | {d * 1e3:.3f} ms | {u * 1e3:.3f} ms | {d / u:.2f}x |"
        )
    print("\nratio < 1: kivo_native is faster")
    return 0


if __name__ == "__main__":
    sys.exit(main())
