"""Resolutions that a small document could blow up, secrets in computed values, and Ctrl-C.

Each blow-up case runs in a child process under an address-space ceiling and a time limit, so a
regression fails the test instead of exhausting the machine."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

import kivo_native as kn

CHILD = r"""
import json, resource, sys
ceiling = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_AS, (ceiling, ceiling))
import kivo_native as kn

def members(n):
    return "".join(f"  m{i} {i}\n" for i in range(n))

DOCS = {
    # 150 copies of a 100,000-member parent.
    "inherit_many": lambda: "!active\n_b\n" + members(100_000)
        + "".join(f"c{j}:inherit _b\n" for j in range(150)),
    # 1,000 copies of a 200,000-key object.
    "ref_many": lambda: "!active\nbig\n" + members(200_000)
        + "".join(f"c{j}:ref big\n" for j in range(1000)),
    # The same parent named 500 times by each of 30 keys.
    "inherit_repeated": lambda: "!active\n_b\n" + members(100_000)
        + "".join(f"c{j}:inherit" + ":_b" * 500 + "\n" for j in range(30)),
    # A long run of "{" before one "}".
    "braces": lambda: "!active\nx " + "{" * 6_000_000 + "}\n",
}
root = kn.parse_active(DOCS[sys.argv[1]]())
texts = [v for v in root.values() if isinstance(v, str)]
print(json.dumps({
    "budget_errors": sum(t.startswith("BUDGET_ERR: ") for t in texts),
    "copies": sum(isinstance(v, dict) and len(v) >= 100_000 for v in root.values()),
    "longest_text": max(map(len, texts), default=0),
}))
"""

GIB = 1 << 30


def run_child(case, ceiling=2 * GIB, timeout=120):
    done = subprocess.run(
        [sys.executable, "-c", CHILD, case, str(ceiling)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "case, check",
    [
        # Copies stop at the run's output budget; the keys past it hold the budget error.
        ("inherit_many", lambda r: r["copies"] > 0 and r["budget_errors"] > 0),
        ("ref_many", lambda r: r["copies"] > 0 and r["budget_errors"] > 0),
        # Each distinct parent is merged once per key.
        ("inherit_repeated", lambda r: r["copies"] > 0 and r["copies"] + r["budget_errors"] == 30),
        # Placeholder scanning is linear in the text.
        ("braces", lambda r: r["longest_text"] == 4_194_304),
    ],
)
@pytest.mark.address_space_limit
def test_resolution_stays_within_time_and_memory(case, check):
    result = run_child(case)
    assert check(result), result


SECRET_DOCS = [
    # Read after the secret key ran its chain.
    "!active\ns:secret tok\nz x-{s}-y\nr:ref s\nf:ref s\n",
    # Read before it did: keys of "a" are resolved before the top-level "s".
    "!active\na\n  z x-{s}-y\n  r:ref s\n  l:alias s\n  c:ref o\ns:secret tok\no\n  s:secret tok\n",
    "!active\na\n  n:calc p + 0\n  m:ref:calc:+0 p\np:secret 739164\n",
    "!active\ns:secret:format tok\nt:secret:prompt tok\n",
    # A tool call keeps only the object of its tool.
    "!active\n!tool\ndeploy\n  note using {token}\n  token:secret tok\n",
]


@pytest.mark.parametrize("doc", SECRET_DOCS)
@pytest.mark.parametrize(
    "function", [kn.parse_active, kn.parse_active_to_json, kn.parse_tool, kn.parse_tool_to_json]
)
def test_secret_text_never_reaches_python(doc, function):
    shown = repr(function(doc)).replace("token", "")
    assert "tok" not in shown and "739164" not in shown
    if "!tool" in doc or function in (kn.parse_active, kn.parse_active_to_json):
        assert "[SECRET]" in shown


INTERRUPTED_CHILD = r"""
import signal, sys
import kivo_native as kn
# Ctrl-C raises KeyboardInterrupt even when this process was started with SIGINT ignored (as
# a background job of a shell is).
signal.signal(signal.SIGINT, signal.default_int_handler)
doc = "!active\nid:once uuid\n" + "".join(f"{i:x}:include missing.kivo\n" for i in range(400_000))
print("ready", flush=True)
try:
    kn.parse_active(doc, base_path=sys.argv[1])
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


def test_ctrl_c_interrupts_a_long_resolution(tmp_path):
    # Uninterrupted, this resolution takes seconds (400,000 confined path lookups). The signal
    # comes once the run has read the lock file for its `once` key (1 MiB here): the run is then
    # under way with work left, however loaded the machine.
    lock = "id 1\n" + "".join(f"pad{i:07} {'x' * 50}\n" for i in range(1 << 14))
    (tmp_path / ".kivo.lock").write_text(lock)
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED_CHILD, str(tmp_path)],
        stdout=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        start = bytes_read(child.pid)
        while bytes_read(child.pid) - start < len(lock):
            time.sleep(0.001)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = child.communicate(timeout=60)
        waited = time.monotonic() - sent
    finally:
        child.kill()
    assert out.strip() == "interrupted"
    assert waited < 10, waited
