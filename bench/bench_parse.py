"""Parse and write throughput of kivo_native against the parsers users would otherwise pick.

The same config-like data (nested objects, lists, short strings, numbers) is written as KIVO,
JSON, YAML and TOML at about 1 KB, 100 KB and 10 MB, and each parser reads its own text.
`marshal.loads` of the resulting dict is the floor: the cost of creating the Python objects.

    python bench/bench_parse.py [--quick]
"""

from __future__ import annotations

import argparse
import gc
import json
import marshal
import sys
import time
import tomllib

import kivo_native

try:
    import orjson
except ImportError:  # pragma: no cover - bench extras missing
    orjson = None
try:
    import yaml
except ImportError:  # pragma: no cover
    yaml = None


def make_data(target_bytes: int) -> dict:
    """A config-like tree: services with settings, limits, tags and endpoints."""
    data: dict = {"version": 3, "env": "production", "services": {}}
    size = 0
    i = 0
    while size < target_bytes:
        service = {
            "name": f"service-{i}",
            "enabled": i % 3 != 0,
            "port": 8000 + i % 1000,
            "weight": round(0.25 + (i % 7) * 0.5, 2),
            "host": f"10.0.{i % 256}.{(i * 7) % 256}",
            "tags": ["web", f"zone-{i % 4}", "v2"],
            "limits": {"cpu": i % 8 + 1, "memory": f"{(i % 16 + 1) * 128}Mi", "burst": 1.5},
            "endpoints": [
                {"path": f"/api/{i}", "method": "GET"},
                {"path": f"/api/{i}/items", "method": "POST"},
            ],
        }
        data["services"][f"svc{i:05d}"] = service
        size += len(json.dumps(service)) + 12
        i += 1
    return data


def toml_value(v) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(toml_value(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k} = {toml_value(x)}" for k, x in v.items()) + "}"
    raise TypeError(type(v))


def to_toml(data: dict, prefix: str = "") -> str:
    scalars = [f"{k} = {toml_value(v)}" for k, v in data.items() if not isinstance(v, dict)]
    out = []
    if prefix:
        out.append(f"[{prefix}]")
    out.extend(scalars)
    text = "\n".join(out) + "\n" if out else ""
    for k, v in data.items():
        if isinstance(v, dict):
            text += "\n" + to_toml(v, f"{prefix}.{k}" if prefix else k)
    return text


def best_time(fn, arg, budget: float) -> float:
    """Best of several runs; at least three, more while within the time budget."""
    best = float("inf")
    runs = 0
    start = time.perf_counter()
    while runs < 3 or (time.perf_counter() - start < budget and runs < 50):
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
        runs += 1
    return best


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="only the 1 KB and 100 KB documents")
    args = ap.parse_args()
    sizes = [("1 KB", 1_000), ("100 KB", 100_000)] + ([] if args.quick else [("10 MB", 10_000_000)])

    for label, size in sizes:
        data = make_data(size)
        kivo_text = kivo_native.stringify(data)
        json_text = json.dumps(data)
        budget = 2.0 if size < 1_000_000 else 10.0
        rows = []
        kivo_t = best_time(kivo_native.parse, kivo_text, budget)
        rows.append(("kivo_native.parse", kivo_t, len(kivo_text)))
        rows.append(("json.loads", best_time(json.loads, json_text, budget), len(json_text)))
        if orjson:
            rows.append(("orjson.loads", best_time(orjson.loads, json_text, budget), len(json_text)))
        if yaml:
            yaml_text = yaml.dump(data, Dumper=yaml.CSafeDumper)
            load = lambda t: yaml.load(t, Loader=yaml.CSafeLoader)  # noqa: E731
            rows.append(("yaml CSafeLoader", best_time(load, yaml_text, budget), len(yaml_text)))
        toml_text = to_toml(data)
        rows.append(("tomllib.loads", best_time(tomllib.loads, toml_text, budget), len(toml_text)))
        blob = marshal.dumps(json.loads(json_text))
        rows.append(("marshal.loads (floor)", best_time(marshal.loads, blob, budget), len(blob)))

        parsed = kivo_native.parse(kivo_text)
        fmt_t = best_time(kivo_native.format, kivo_text, budget)
        str_t = best_time(kivo_native.stringify, parsed, budget)
        json_t = best_time(kivo_native.parse_to_json, kivo_text, budget)
        if orjson:
            sorted_dumps = lambda t: orjson.dumps(  # noqa: E731
                kivo_native.parse(t), option=orjson.OPT_SORT_KEYS
            )
            orjson_t = best_time(sorted_dumps, kivo_text, budget)
            dumps = lambda d: orjson.dumps(d, option=orjson.OPT_SORT_KEYS)  # noqa: E731
            dumps_t = best_time(dumps, parsed, budget)

        print(f"\n## {label} document ({len(kivo_text):,} bytes of KIVO)\n")
        print("| reader | time | MB/s | kivo_native.parse speed-up |")
        print("|---|---:|---:|---:|")
        for name, t, n in rows:
            print(f"| {name} | {t * 1e3:.3f} ms | {n / t / 1e6:.0f} | {t / kivo_t:.2f}x |")
        print()
        print("| writer | time | MB/s of KIVO text |")
        print("|---|---:|---:|")
        print(f"| kivo_native.format | {fmt_t * 1e3:.3f} ms | {len(kivo_text) / fmt_t / 1e6:.0f} |")
        print(f"| kivo_native.stringify | {str_t * 1e3:.3f} ms | {len(kivo_text) / str_t / 1e6:.0f} |")
        print(f"| kivo_native.parse_to_json | {json_t * 1e3:.3f} ms | {len(kivo_text) / json_t / 1e6:.0f} |")
        if orjson:
            print(
                f"| orjson.dumps(OPT_SORT_KEYS) of that dict | {dumps_t * 1e3:.3f} ms "
                f"| {len(kivo_text) / dumps_t / 1e6:.0f} |"
            )
            print(
                f"| kivo_native.parse + orjson.dumps(OPT_SORT_KEYS) | {orjson_t * 1e3:.3f} ms "
                f"| {len(kivo_text) / orjson_t / 1e6:.0f} |"
            )

        # kivo_native pauses the cyclic collector while it builds a result; the other readers
        # let it run. With the collector off for every reader, only the parsing work compares.
        gc.collect()
        gc.disable()
        try:
            quiet = [
                ("kivo_native.parse", best_time(kivo_native.parse, kivo_text, budget)),
                ("marshal.loads", best_time(marshal.loads, blob, budget)),
            ]
            if orjson:
                quiet.append(("orjson.loads", best_time(orjson.loads, json_text, budget)))
        finally:
            gc.enable()
        print("\nWith the cyclic collector off for every reader: " + ", ".join(
            f"{name} {t * 1e3:.3f} ms ({t / quiet[0][1]:.2f}x)" for name, t in quiet))
    return 0


if __name__ == "__main__":
    sys.exit(main())
