"""Hostile shapes of input end in a result or an exception, never in a crash or a blow-up.

Every public function is run on the deepest input it accepts (and a little deeper) inside a thread
with a 1 MiB stack; each call runs in a subprocess so that a stack overflow fails its case instead
of ending the test run. Images that a few kilobytes turn into gigabytes run under a memory limit.
"""

import os
import struct
import subprocess
import sys
import textwrap
import zlib

import pytest

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

# Builders shared by the child processes. Expected outcomes are "ok TYPE" or "raised EXCEPTION".
PRELUDE = textwrap.dedent(
    '''
    import os, struct, sys, tempfile, threading, zlib
    import kivo_native as kn

    def image(body, flags=0):
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        return (b"KIVOB" + bytes([1, flags]) + struct.pack("<I", len(body))
                + deflate.compress(body) + deflate.flush())

    def varint(n):
        out = bytearray()
        while n >= 0x80:
            out.append(n & 0x7F | 0x80)
            n >>= 7
        out.append(n)
        return bytes(out)

    def nested_arrays(levels):
        return image(b"\\x00" + b"\\x06\\x01" * (levels - 1) + b"\\x06\\x00")

    def nested_objects(levels):
        return image(b"\\x01\\x01k" + b"\\x07\\x01\\x00" * (levels - 1) + b"\\x07\\x00")

    def kivo_nested(levels, leaf="v 1"):
        lines = ["  " * i + f"k{i}" for i in range(levels)]
        return "\\n".join(lines) + "\\n" + "  " * levels + leaf + "\\n"

    CALC = "v:calc " + "(" * 255 + "1" + ")" * 255

    def py_nested(levels, make):
        value = 1
        for _ in range(levels):
            value = make(value)
        return value

    def include_chain(links):
        """A base directory whose main document includes a chain of `links` files, each with the
        deepest nesting and the deepest calculation."""
        base = tempfile.mkdtemp()
        for i in range(links):
            leaf = f"v:include f{i + 1}.kivo" if i + 1 < links else CALC
            with open(os.path.join(base, f"f{i}.kivo"), "w") as f:
                f.write("!active\\n" + kivo_nested(126, leaf))
        return base

    def in_small_thread(call):
        outcome = []
        def run():
            try:
                outcome.append("ok " + type(call()).__name__)
            except BaseException as error:
                outcome.append("raised " + type(error).__name__)
        threading.stack_size(1 << 20)
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
        print(outcome[0])
    '''
)

DEEP_TEXT = "kivo_nested(300)"  # past the parser's nesting limit: the rest is cut
DEEP_ACTIVE = '"!active\\n" + kivo_nested(127, CALC)'
DEEP_LIST = "py_nested({}, lambda v: [v])"
DEEP_DICT = "py_nested({}, lambda v: {{'k': v}})"
DEEP_JSON = "'[' * {0} + ']' * {0}"
DEEP_JSON_OBJECT = "'{{\"a\":' * {0} + '1' + '}}' * {0}"

STACK_CASES = [
    ("decompile arrays", "kn.decompile(nested_arrays(4096))", "ok str"),
    ("decompile objects", "kn.decompile(nested_objects(4096))", "ok str"),
    ("decompile too deep", "kn.decompile(nested_arrays(4097))", "raised ValueError"),
    ("decompile_hex", "kn.decompile_hex(nested_objects(4096).hex())", "ok str"),
    ("parse", f"kn.parse({DEEP_TEXT})", "ok dict"),
    ("parse_to_json", f"kn.parse_to_json({DEEP_TEXT})", "ok str"),
    ("format", f"kn.format({DEEP_TEXT})", "ok str"),
    ("compile", f"kn.decompile(kn.compile({DEEP_TEXT}))", "ok str"),
    ("diff_json", f"kn.diff_json({DEEP_TEXT}, kivo_nested(300, 'v 2'))", "ok str"),
    ("parse_tool", f'kn.parse_tool("!tool\\n" + {DEEP_TEXT})', "ok dict"),
    ("parse_active", f"kn.parse_active({DEEP_ACTIVE})", "ok dict"),
    ("parse_active_to_json", f"kn.parse_active_to_json({DEEP_ACTIVE})", "ok str"),
    ("parse_tool active", f'kn.parse_tool_to_json("!tool\\n" + {DEEP_ACTIVE})', "ok str"),
    ("compile resolved", f"kn.compile({DEEP_ACTIVE}, True)", "ok bytes"),
    # Sixteen nested includes, each as deep as the parser goes: about 2,200 levels in all.
    (
        "includes",
        "kn.parse_active('!active\\nroot:include f0.kivo\\n', base_path=include_chain(17))",
        "ok dict",
    ),
    ("stringify list", "kn.stringify({'a': " + DEEP_LIST.format(999) + "})", "ok str"),
    ("stringify dict", "kn.stringify(" + DEEP_DICT.format(999) + ")", "ok str"),
    ("stringify too deep", "kn.stringify(" + DEEP_DICT.format(5000) + ")", "raised RecursionError"),
    ("diff", f"kn.diff({DEEP_DICT.format(999)}, {DEEP_DICT.format(998)})", "ok dict"),
    ("diff too deep", f"kn.diff({DEEP_DICT.format(1001)}, {{}})", "raised RecursionError"),
    ("save", f"kn.save(tempfile.mktemp(), {DEEP_DICT.format(999)})", "ok NoneType"),
    ("from_json", f"kn.from_json({DEEP_JSON.format(127)})", "ok str"),
    ("from_json objects", f"kn.from_json({DEEP_JSON_OBJECT.format(127)})", "ok str"),
    ("stringify_json", f"kn.stringify_json({DEEP_JSON_OBJECT.format(127)})", "ok str"),
    ("from_json too deep", f"kn.from_json({DEEP_JSON.format(100000)})", "raised KivoJSONError"),
    ("kivol_write", f"kn.kivol_write([{{'a': {DEEP_LIST.format(200)}}}])", None),
    (
        "kivol_parse",
        "kn.kivol_parse('!kivol 1\\n!fields id; a[block]\\n1\\n  a\\n' + kivo_nested(300).replace("
        "'\\n', '\\n    ').rstrip() + '\\n')",
        "ok KivolDocument",
    ),
]


def run_child(code: str, *, memory_limit: int | None = None, timeout: int = 120):
    limit = ""
    if memory_limit is not None and not UNDER_ASAN:
        limit = (
            "import resource\n"
            f"resource.setrlimit(resource.RLIMIT_AS, ({memory_limit}, {memory_limit}))\n"
        )
    script = limit + PRELUDE + code
    return subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout
    )


@pytest.mark.skipif(
    UNDER_ASAN,
    reason="the unoptimised sanitizer build takes several times the stack per level; the depth "
    "bounds are sized for optimised builds",
)
@pytest.mark.parametrize("name, call, expected", STACK_CASES, ids=[c[0] for c in STACK_CASES])
def test_deepest_inputs_fit_a_small_thread_stack(name, call, expected):
    done = run_child(f"in_small_thread(lambda: {call})\n")
    assert done.returncode == 0, f"{name}: exit {done.returncode}\n{done.stderr[-2000:]}"
    if expected is not None:  # None: any result or exception, as long as the process lives
        assert done.stdout.strip() == expected, done.stderr[-2000:]


MIB = 1 << 20
BIG = 4 * MIB  # one long text in the string table

# Bodies a few kilobytes compress to that would decode into gigabytes. Each row: the body, the
# flags byte, the error expected (None: decodes), and the peak memory allowed in MiB.
AMPLIFICATION_CASES = [
    # One 4 MiB text named 127 times as values, and as keys of 127 objects.
    (
        "varint(1) + varint(BIG) + b'x' * BIG + b'\\x06' + varint(127) + b'\\x05\\x00' * 127",
        0,
        "decompiled text exceeds",
        600,
    ),
    (
        "varint(2) + varint(BIG) + b'x' * BIG + b'\\x01v' + b'\\x06' + varint(127)"
        " + b'\\x07\\x01\\x00\\x05\\x01' * 127",
        0,
        "decompiled text exceeds",
        600,
    ),
    # Metadata is not written as text, but its copies of the long text are bounded the same way.
    (
        "varint(1) + varint(BIG) + b'x' * BIG + b'\\x07\\x00' + varint(1) + b'\\x00' + varint(1)"
        " + b'\\x00' + varint(127) + b'\\x00' * 127 + b'\\x00\\x00\\x00' + varint(0)",
        0x04,
        "decompiled text exceeds",
        600,
    ),
    # 4 MiB of line feeds written once as block text, 100 levels deep: every line indented.
    (
        "varint(2) + varint(BIG) + b'\\n' * BIG + b'\\x01k'"
        " + b'\\x07\\x01\\x01' * 100 + b'\\x07\\x01\\x01\\x05\\x00'",
        0,
        "decompiled text exceeds",
        600,
    ),
    # 4096 nested arrays each claiming four billion elements: reservations stay within the body.
    ("b'\\x00' + (b'\\x06' + varint(2**32 - 1)) * 4000", 0, "unexpected end of data", 200),
    # The same long text written once decodes: the bound leaves room for real documents.
    ("varint(1) + varint(BIG) + b'x' * BIG + b'\\x06\\x02\\x05\\x00\\x05\\x00'", 0, None, 400),
]


@pytest.mark.parametrize("body, flags, error, peak_mib", AMPLIFICATION_CASES)
def test_small_images_stay_small_when_decompiled(body, flags, error, peak_mib):
    code = textwrap.dedent(
        f"""
        BIG = {BIG}
        data = image({body}, {flags})
        assert len(data) < 64 * 1024, len(data)
        try:
            print("ok", len(kn.decompile(data)))
        except ValueError as e:
            print("raised", e)
        # The high-water mark of this process's own memory: ru_maxrss would also count what the
        # parent (a large test runner) held when it forked this process.
        with open("/proc/self/status") as status:
            print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
        """
    )
    done = run_child(code, memory_limit=2 * peak_mib * MIB + 512 * MIB, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    outcome, peak = done.stdout.strip().splitlines()
    if error is None:
        assert outcome.startswith("ok "), outcome
    else:
        assert outcome.startswith("raised " + error), outcome
    if not UNDER_ASAN:
        assert int(peak) < peak_mib, f"peak {peak} MiB"


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer reserves address space a memory limit would refuse")
@pytest.mark.parametrize(
    "call",
    [
        "kn.parse_active('a 1\\n', env={'K': big})",
        "kn.parse_active('a 1\\n', base_path=big)",
        "kn.load_active('missing.kivo', base_path=big)",
    ],
)
def test_running_out_of_memory_while_reading_arguments_raises_memory_error(call):
    code = textwrap.dedent(
        f"""
        import resource
        big = "x" * (256 << 20)
        with open("/proc/self/statm") as statm:
            in_use = int(statm.read().split()[0]) * resource.getpagesize()
        limit = in_use + (64 << 20)  # room for the call, not for another copy of `big`
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            {call}
            print("returned")
        except MemoryError:
            print("MemoryError")
        """
    )
    done = run_child(code, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "MemoryError"
