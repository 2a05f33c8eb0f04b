"""Writes the seed corpus of the decompiler fuzz target: compiled images of small documents that
between them use every value kind, every directive flag and the metadata and include sections.

Each document gives two seeds: NAME.kivob, the image itself, and NAME.body, the image's flags
byte followed by its inflated body (the fuzz target's second input form). Two hand-written bodies
join them: one long text named over and over (far more text than the image may decompile to) and
arrays nested to the deepest level the decoder accepts.

    python fuzz/make_decompile_seeds.py [OUT_DIR]      (default: fuzz/seeds/decompile)
"""

from __future__ import annotations

import pathlib
import struct
import sys
import zlib

import kivo_native

ROOT = pathlib.Path(__file__).resolve().parent.parent

DOCUMENTS = {
    "service": (ROOT / "examples" / "service.kivo").read_text(encoding="utf-8"),
    "active": (
        "!active\n!lock\n!include base.kivo as base\n"
        "port(int)[min:1, max:65535, required]:env:default APP_PORT 8080\n"
        "name(string)[pattern:^[a-z]+$, enum:a|b] a\n"
        "server\n  host:ref base.host\n  tls(bool)[readonly] true\n"
    ),
    "tool": "!tool\n!llm\nname search\nparams\n  query cats\n  limit 5\n",
    "schema": "!tool\n!schema\ntools\n  - name a\n    x 1\n",
    "values": (
        "ints\n  - 0\n  - -1\n  - 9223372036854775807\n"
        "floats\n  - 1.5\n  - -0.0\n  - 1e300\n"
        "flags\n  - true\n  - null\n"
        "t \u00e9\u2713\nempty\nnested\n  a\n    b\n      c 1\n"
    ),
}


def varint(n: int) -> bytes:
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def hand_written_bodies() -> dict[str, bytes]:
    big = 4 * 1024 * 1024
    return {
        # Table: one 4 MiB text; root: an array naming it 127 times.
        "amplified": varint(1) + varint(big) + b"x" * big + b"\x06" + varint(127) + b"\x05\x00" * 127,
        # Empty table; 4096 arrays, each holding the next.
        "deep": b"\x00" + b"\x06\x01" * 4095 + b"\x06\x00",
    }


def image_of(body: bytes, flags: int = 0) -> bytes:
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    compressed = deflate.compress(body) + deflate.flush()
    return b"KIVOB" + bytes([1, flags]) + struct.pack("<I", len(body)) + compressed


def main() -> None:
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "fuzz" / "seeds" / "decompile"
    out.mkdir(parents=True, exist_ok=True)
    for name, text in DOCUMENTS.items():
        forms = {name: kivo_native.compile(text)}
        if name == "service":
            forms[name + ".resolved"] = kivo_native.compile(text, resolved=True)
        for stem, image in forms.items():
            (out / f"{stem}.kivob").write_bytes(image)
            body = zlib.decompressobj(-15).decompress(image[11:])
            (out / f"{stem}.body").write_bytes(image[6:7] + body)
    for name, body in hand_written_bodies().items():
        (out / f"{name}.kivob").write_bytes(image_of(body))
        # The body form of a 4 MiB body would be a 4 MiB seed: only small bodies get one.
        if len(body) < 64 * 1024:
            (out / f"{name}.body").write_bytes(b"\x00" + body)


if __name__ == "__main__":
    main()
