"""`.kivob` images from Python: compile, decompile and their hex forms, errors and signatures."""

import struct
import subprocess
import sys
import zlib

import pytest

import kivo_native as kn


def image(body: bytes, flags: int = 0, declared: int | None = None, version: int = 1) -> bytes:
    """An image around a hand-written body (raw DEFLATE, declared size = body length by default)."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    compressed = deflate.compress(body) + deflate.flush()
    size = len(body) if declared is None else declared
    return b"KIVOB" + bytes([version, flags]) + struct.pack("<I", size) + compressed


# Table ["name", "port", "h\u00e9"]; root {name: "h\u00e9", port: 8080, ratio: 2.5, tags: [true, null]}
# written with members in byte order of their keys.
SERVICE_BODY = (
    bytes([5, 4]) + b"name" + bytes([4]) + b"port" + bytes([3]) + "h\u00e9".encode()
    + bytes([5]) + b"ratio" + bytes([4]) + b"tags"
    + bytes([7, 4])
    + bytes([0, 5, 2])
    + bytes([1, 3, 0xA0, 0x7E])
    + bytes([3, 4]) + struct.pack("<d", 2.5)
    + bytes([4, 6, 2, 2, 0])
)
SERVICE_TEXT = "name h\u00e9\nport 8080\nratio 2.5\ntags\n  - true\n  - null\n"


def test_decompile_writes_directives_and_sorted_keys():
    assert kn.decompile(image(SERVICE_BODY)) == SERVICE_TEXT
    # tool (0x10) and active (0x01); the resolved bit (0x08) writes nothing.
    assert kn.decompile(image(SERVICE_BODY, flags=0x19)) == "!tool\n!active\n\n" + SERVICE_TEXT


def test_decompile_hex_reads_either_case_and_surrounding_blanks():
    data = image(SERVICE_BODY)
    assert kn.decompile_hex(data.hex()) == SERVICE_TEXT
    assert kn.decompile_hex("  " + data.hex().upper() + "\n") == SERVICE_TEXT


@pytest.mark.parametrize(
    "data, message",
    [
        (b"KIVOB\x01\x00\x03\x00\x00", "file too small for .kivob header"),
        (b"KIVOX" + bytes(6), "invalid .kivob magic (expected KIVOB)"),
        (image(b"\x00\x07\x00", version=2), "unsupported .kivob version: 2 (expected 1)"),
        (image(b"\x00\x07\x00", declared=2), "size mismatch: expected 2, got 3"),
        (image(b"\x00\x09"), "unknown type tag: 0x09"),
        (image(b"\x00\x05\x00"), "string index 0 out of bounds (size 0)"),
        (image(b"\x00\x07\x00", flags=0x04), "unexpected end of data in varint"),
    ],
)
def test_malformed_images_raise_value_error(data, message):
    with pytest.raises(ValueError) as error:
        kn.decompile(data)
    assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        kn.decompile_hex(data.hex())
    assert str(error.value) == message


def test_decompression_failure_and_hex_errors():
    with pytest.raises(ValueError, match="^decompression failed: "):
        kn.decompile(b"KIVOB\x01\x00\x03\x00\x00\x00")
    with pytest.raises(ValueError, match="^hex string must have even length$"):
        kn.decompile_hex("abc")
    with pytest.raises(ValueError, match="^invalid hex digit$"):
        kn.decompile_hex("zz")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: kn.decompile(bytearray(b"KIVOB")), "argument 'data': 'bytearray' object cannot be converted to 'PyBytes'"),
        (lambda: kn.decompile("KIVOB"), "argument 'data': 'str' object cannot be converted to 'PyBytes'"),
        (lambda: kn.decompile_hex(b"00"), "argument 'hex': 'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_kinds(call, message):
    with pytest.raises(TypeError) as error:
        call()
    assert str(error.value) == message


def test_compile_round_trip_and_hex():
    text = "!tool\nname search\nparams\n  query cats\n  limit 5\n"
    data = kn.compile(text)
    assert kn.is_kivob(data)
    assert data == kn.compile(text, resolved=False)
    assert kn.decompile(data) == "!tool\n\nname search\nparams\n  limit 5\n  query cats\n"
    hex_text = kn.compile_hex(text)
    assert hex_text == data.hex() and hex_text == hex_text.lower() and len(hex_text) == 2 * len(data)
    assert kn.decompile_hex(hex_text) == kn.decompile(data)


def test_compile_resolved_stores_computed_values():
    text = "!active\ntotal:calc 1 + 2\n"
    assert kn.decompile(kn.compile(text)) == "!active\n\ntotal 1 + 2\n"
    assert kn.decompile(kn.compile(text, resolved=True)) == "!active\n\ntotal 3\n"
    assert kn.decompile_hex(kn.compile_hex(text, True)) == "!active\n\ntotal 3\n"


def test_compile_levels_trade_size_for_speed_and_all_decompile_alike():
    text = "".join(f"key{i} value number {i % 7}\n" for i in range(300))
    images = {level: kn.compile(text, level=level) for level in (0, 1, 6, 12)}
    assert images[12] == kn.compile(text) and kn.compile_hex(text, level=1) == images[1].hex()
    assert len(images[0]) > len(images[1]) >= len(images[6]) >= len(images[12])
    assert {kn.decompile(data) for data in images.values()} == {kn.decompile(images[12])}
    assert kn.decompile(kn.compile("!active\nx:calc 2 * 3\n", True, level=0)) == "!active\n\nx 6\n"
    for level in (-1, 13, 2**70):
        with pytest.raises(ValueError, match="^argument 'level': must be between 0 and 12$"):
            kn.compile(text, level=level)
    with pytest.raises(TypeError, match="^argument 'level': 'bool' object cannot be converted to 'PyLong'$"):
        kn.compile(text, level=True)
    with pytest.raises(TypeError):
        kn.compile(text, False, 6)  # level is keyword-only


def test_compile_argument_kinds():
    with pytest.raises(TypeError, match="^argument 'resolved': 'int' object cannot be converted to 'PyBool'$"):
        kn.compile("a 1", resolved=1)
    with pytest.raises(TypeError, match="^argument 'text': 'bytes' object cannot be converted to 'PyString'$"):
        kn.compile_hex(b"a 1")


def kivo_cli(*args, stdin=b""):
    done = subprocess.run([sys.executable, "-m", "kivo", *args], input=stdin, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def test_command_line_decompile(tmp_path):
    path = tmp_path / "service.kivob"
    path.write_bytes(image(SERVICE_BODY))
    assert kivo_cli("decompile", str(path)) == (0, SERVICE_TEXT, "")
    assert kivo_cli("decompile", "-", stdin=image(SERVICE_BODY, flags=0x02)) == (0, "!lock\n\n" + SERVICE_TEXT, "")
    path.write_bytes(b"KIVOX" + bytes(6))
    assert kivo_cli("decompile", str(path)) == (2, "", f"kivo: {path}: invalid .kivob magic (expected KIVOB)\n")
    status, _, err = kivo_cli("decompile", str(tmp_path / "missing.kivob"))
    assert status == 2 and err.startswith("kivo: ")


def test_command_line_compile(tmp_path):
    source = tmp_path / "doc.kivo"
    source.write_text("!active\ntotal:calc 1 + 2\n")
    out = tmp_path / "doc.kivob"
    assert kivo_cli("compile", str(source), "-o", str(out)) == (0, "", "")
    assert out.read_bytes() == kn.compile(source.read_text())
    assert kivo_cli("compile", "--resolved", str(source), "-o", str(out))[0] == 0
    assert kivo_cli("decompile", str(out)) == (0, "!active\n\ntotal 3\n", "")
    done = subprocess.run([sys.executable, "-m", "kivo", "compile", "-"], input=b"a 1\n", capture_output=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, kn.compile("a 1\n"))
    status, _, err = kivo_cli("compile", str(source), "-o", str(tmp_path / "missing" / "x.kivob"))
    assert status == 2 and err.startswith("kivo: ")
