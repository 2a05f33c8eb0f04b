"""Writes the seed corpus of the decompiler fuzz target: compiled images of small documents that
between them use every value kind, every directive flag and the metadata and include sections.

Each document gives two seeds: NAME.kivob, the image itself, and NAME.body, the image's flags
byte followed by its inflated body (the fuzz target's second input form).

    python fuzz/make_decompile_seeds.py [OUT_DIR]      (default: fuzz/seeds/decompile)
"""

from __future__ import annotations

import pathlib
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


if __name__ == "__main__":
    main()
