"""KIVOL at scale: the split pass, the Arrow reader against pyarrow's CSV and JSON readers, and a
Dask read with two workers against one.

Records (an int, a float, a short text, a bool; in the mixed run one record in ten also has a
small block field) are written as KIVOL, as CSV and as NDJSON. Side by side, in one run, in CPU
seconds of this process (the readers are single-threaded: pyarrow's with use_threads=False), on
warm files; the split pass as the best of thirty runs, the readers as the best of twelve turns
taken in rotation (NDJSON: four):

- the split pass (`kivol_splits`) in GB/s;
- `pa.table(kivol_arrow(path))` against `pyarrow.csv.read_csv(..., use_threads=False)` and
  `pyarrow.json.read_json(..., use_threads=False)` of the same records, in records/s;
- with --dask: `kivo.dask.read_kivol` summing a column of a ~2 GB file on a LocalCluster of two
  worker processes against one (wall-clock seconds; `make bench` only).

    python bench/bench_kivol_arrow.py [--records N] [--dask] [--dask-gb G]
"""

from __future__ import annotations

import argparse
import json
import os
import tempfile
import time

import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.json as pajson

import kivo_native


def write_files(directory: str, count: int, mixed: bool) -> dict:
    paths = {k: os.path.join(directory, f"data{'_mixed' if mixed else ''}.{k}") for k in ("kivol", "csv", "ndjson")}
    block = "; meta[block]" if mixed else ""
    with open(paths["kivol"], "w") as kivol, open(paths["csv"], "w") as csv, open(paths["ndjson"], "w") as nd:
        kivol.write(f"!kivol 1\n!fields id(int); score(float); name(string); ok(bool){block}\n")
        csv.write("id,score,name,ok" + (",meta" if mixed else "") + "\n")
        for i in range(count):
            score, name, ok = i * 0.25 + 0.5, f"user{i % 1000}", "true" if i % 3 == 0 else "false"
            meta = {"tier": f"t{i % 4}", "quota": i % 100} if mixed and i % 10 == 0 else None
            kivol.write(f"{i}; {score}; {name}; {ok}\n")
            if meta:
                kivol.write(f"  meta\n    tier {meta['tier']}\n    quota {meta['quota']}\n")
            meta_text = json.dumps(meta, separators=(",", ":")) if meta else ""
            csv.write(f"{i},{score},{name},{ok}" + (',"' + meta_text.replace('"', '""') + '"' if mixed else "") + "\n")
            record = {"id": i, "score": score, "name": name, "ok": ok == "true"}
            if mixed:
                record["meta"] = meta
            nd.write(json.dumps(record, separators=(",", ":")) + "\n")
    return paths


def best(run, runs: int) -> float:
    times = []
    for _ in range(runs):
        start = time.process_time()
        run()
        times.append(time.process_time() - start)
    return min(times)


def compare(paths: dict, count: int, label: str, rounds: int = 12) -> None:
    no_threads = pacsv.ReadOptions(use_threads=False)
    runs = {
        "kivol_arrow": lambda: pa.table(kivo_native.kivol_arrow(paths["kivol"], diagnostics=False)),
        "pyarrow csv": lambda: pacsv.read_csv(paths["csv"], read_options=no_threads),
        "pyarrow json": lambda: pajson.read_json(paths["ndjson"], read_options=pajson.ReadOptions(use_threads=False)),
    }
    # The readers take turns, so that a busy machine slows them alike; the slow NDJSON reader
    # runs in the first four turns only.
    seconds = dict.fromkeys(runs, float("inf"))
    for turn in range(rounds):
        for name, run in runs.items():
            if name == "pyarrow json" and turn >= 4:
                continue
            start = time.process_time()
            run()
            seconds[name] = min(seconds[name], time.process_time() - start)
    print(f"\n{label}: {count:,} records")
    for name, s in seconds.items():
        size = os.path.getsize(paths[{"kivol_arrow": "kivol", "pyarrow csv": "csv", "pyarrow json": "ndjson"}[name]])
        print(f"  {name:13s} {count / s / 1e6:6.2f} M records/s  {size / s / 1e6:7.1f} MB/s"
              f"  ({seconds['kivol_arrow'] and s / seconds['kivol_arrow']:.2f}x kivol_arrow's time)")


def split_pass(path: str) -> None:
    size = os.path.getsize(path)
    kivo_native.kivol_splits(path)  # warm the page cache
    seconds = best(lambda: kivo_native.kivol_splits(path, chunk_bytes=64 << 20), runs=30)
    splits = kivo_native.kivol_splits(path, chunk_bytes=64 << 20)
    print(f"\nsplit pass: {size / 1e6:.0f} MB in {len(splits)} splits, {size / seconds / 1e9:.2f} GB/s")


def dask_scaling(directory: str, gigabytes: float) -> None:
    import distributed

    import kivo.dask

    path = os.path.join(directory, "big.kivol")
    line = "{}; {}; user{}; true\n"
    with open(path, "w") as out:
        out.write("!kivol 1\n!fields id(int); score(float); name(string); ok(bool)\n")
        i, written = 0, 0
        while written < gigabytes * 1e9:
            chunk = "".join(line.format(j, j * 0.25, j % 1000) for j in range(i, i + 100_000))
            out.write(chunk)
            written += len(chunk)
            i += 100_000
    for workers in (1, 2):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            frame = kivo.dask.read_kivol(path, blocksize="64MiB")
            client.compute(frame.score.sum()).result()  # warm
            start = time.perf_counter()
            client.compute(frame.score.sum()).result()
            seconds = time.perf_counter() - start
            peak = max(w["metrics"]["memory"] for w in client.scheduler_info()["workers"].values())
            print(f"  dask, {workers} worker(s): {seconds:.2f} s, worker memory {peak / 2**20:.0f} MiB")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--dask", action="store_true")
    parser.add_argument("--dask-gb", type=float, default=2.0)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        inline = write_files(directory, args.records, mixed=False)
        split_pass(inline["kivol"])
        compare(inline, args.records, "inline-only")
        compare(write_files(directory, args.records, mixed=True), args.records, "mixed (one record in ten with a block)")
        if args.dask:
            print(f"\nDask over a {args.dask_gb:g} GB file")
            dask_scaling(directory, args.dask_gb)


if __name__ == "__main__":
    main()
