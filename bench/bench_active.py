"""Resolution cost of active documents: `parse_active` next to `parse` of the same text.

The document is config-like (services with settings, limits and tags) at about 1 KB, 100 KB and
10 MB, and one key in five carries markers: env lookups with defaults, references, calc over
siblings, split/join, and text with placeholders.

    python bench/bench_active.py [--quick]
"""

from __future__ import annotations

import argparse
import time

import kivo_native


def make_text(target_bytes: int) -> str:
    lines = ["!active", "version 3", "region eu", "services"]
    size = sum(len(line) + 1 for line in lines)
    i = 0
    while size < target_bytes:
        svc = f"svc{i:05d}"
        block = [
            f"  {svc}",
            f"    name service-{i}",
            f"    enabled {'true' if i % 3 else 'false'}",
            f"    port:env:default:{8000 + i % 1000} SVC_PORT_{i}",
            f"    weight {0.25 + (i % 7) * 0.5}",
            f"    replicas {i % 5 + 1}",
            "    capacity:calc replicas * weight * 100",
            f"    host 10.0.{i % 256}.{(i * 7) % 256}",
            f"    url http://{{services.{svc}.host}}:{8000 + i % 1000}/api",
            "    tags:split:,:join:pipe web, zone-" + str(i % 4) + ", v2",
            f"    primary:ref services.{svc}.host",
            "    owner team-core",
            "    limits",
            f"      cpu {i % 8 + 1}",
            f"      memory {(i % 16 + 1) * 128}Mi",
            "      burst 1.5",
            "    endpoints",
            f"      - path /api/{i}",
            "        method GET",
            f"      - path /api/{i}/items",
            "        method POST",
        ]
        lines.extend(block)
        size += sum(len(line) + 1 for line in block)
        i += 1
    return "\n".join(lines) + "\n"


def best_of(fn, text: str, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn(text)
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions")
    args = parser.parse_args()
    env = {"SVC_PORT_1": "9001"}
    print(f"{'size':>10} {'parse':>12} {'parse_active':>14} {'ratio':>7}")
    for target in (1_000, 100_000, 10_000_000):
        text = make_text(target)
        repeat = 3 if args.quick or target >= 10_000_000 else 20
        plain = best_of(kivo_native.parse, text, repeat)
        active = best_of(lambda t: kivo_native.parse_active(t, env=env), text, repeat)
        print(f"{len(text):>10} {plain * 1e3:>10.2f}ms {active * 1e3:>12.2f}ms {active / plain:>6.2f}x")


if __name__ == "__main__":
    main()
