"""`diff` of two documents against a plain recursive Python diff of the same dicts.

The documents of the parse benchmark (about 100 KB and 10 MB), the second a copy of the first
with one service in a hundred changed, one removed and one added. The Python diff applies the
same typing rules as `diff` (bool, int and float differ; NaN differs from itself).

    python bench/bench_diff.py [--quick]
"""

from __future__ import annotations

import argparse
import copy
import pathlib
import sys

import kivo_native

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_parse import best_time, make_data  # noqa: E402


def same(x, y) -> bool:
    if type(x) is not type(y):
        return False
    if isinstance(x, dict):
        return x.keys() == y.keys() and all(same(v, y[k]) for k, v in x.items())
    if isinstance(x, list):
        return len(x) == len(y) and all(same(a, b) for a, b in zip(x, y))
    return x == y


def python_diff(a: dict, b: dict) -> dict:
    out = {"added": {}, "removed": {}, "changed": {}, "unchanged": []}
    for key, value in a.items():
        if key not in b:
            out["removed"][key] = copy.deepcopy(value)
        elif same(value, b[key]):
            out["unchanged"].append(key)
        else:
            out["changed"][key] = {"from": copy.deepcopy(value), "to": copy.deepcopy(b[key])}
    for key, value in b.items():
        if key not in a:
            out["added"][key] = copy.deepcopy(value)
    out["unchanged"].sort()
    return out


def documents(size: int) -> tuple[dict, dict]:
    a = kivo_native.parse(kivo_native.stringify(make_data(size)))
    b = kivo_native.parse(kivo_native.stringify(make_data(size)))
    services = b["services"]
    for i, name in enumerate(list(services)):
        if i % 100 == 1:
            services[name]["port"] += 1
    services.pop(next(iter(services)))
    services["extra"] = {"name": "extra"}
    # Top-level keys of their own, so that the diff has many keys to compare.
    return dict(a["services"], version=a["version"]), dict(services, version=b["version"])


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="only the 100 KB documents")
    args = ap.parse_args()
    sizes = [("100 KB", 100_000)] + ([] if args.quick else [("10 MB", 10_000_000)])
    print("| documents | `kivo_native.diff` | Python diff | Python / kivo_native |")
    print("|---|---:|---:|---:|")
    for label, size in sizes:
        a, b = documents(size)
        assert kivo_native.diff(a, b) == python_diff(a, b)
        budget = 2.0 if size < 1_000_000 else 10.0
        native = best_time(lambda pair: kivo_native.diff(*pair), (a, b), budget)
        python = best_time(lambda pair: python_diff(*pair), (a, b), budget)
        print(f"| {label} | {native * 1e3:.2f} ms | {python * 1e3:.2f} ms | {python / native:.1f}x |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
