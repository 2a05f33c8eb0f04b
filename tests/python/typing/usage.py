"""Typical use of kivo_native, type-checked with `mypy --strict` against the shipped stubs and
also run, so the stubs and the module cannot drift apart."""

import pathlib
import sys
import tempfile
from typing import Any, Dict, List, Optional

import kivo_native as kn

folder = pathlib.Path(tempfile.mkdtemp())
config = folder / "app.kivo"

kn.save(config, {"name": "demo", "port": 8080})
loaded: Dict[str, Any] = kn.load(config)
resolved: Dict[str, Any] = kn.load_active(str(config), base_path=folder)
settings: Dict[str, Any] = kn.resolve(
    "!active\nport:env:default:8080 PORT\n",
    env={"PORT": "9000"},
    base_path=folder,
    lang="de",
    region="DE",
    packages_dir=folder / "packages",
    max_include_depth=4,
)
as_json: str = kn.resolve("a 1\n", json=True)
text: str = kn.stringify(loaded)
image: bytes = kn.compile(text, resolved=False)
back: str = kn.decompile(image)
changes: Dict[str, Any] = kn.diff(loaded, settings)
version: str = kn.__version__

try:
    kn.from_json("{")
except kn.KivoJSONError as error:
    place: List[int] = [error.lineno, error.colno, error.pos]

try:
    kn.load(folder / "missing.kivo")
except FileNotFoundError as error:
    missing: Optional[str] = error.filename

records = folder / "people.kivol"
records.write_text(kn.kivol_write([{"name": "ada", "age": 36}, {"name": "bob", "age": 41}]))
document: kn.KivolDocument = kn.kivol_load(records, validate=True)
first: Dict[str, Any] = document[0]
ages: List[int] = [record["age"] for record in kn.kivol_stream_file(records)]
lines: List[int] = [record.line for record in kn.kivol_stream_file_records(records)]
stream: kn.KivolStream[kn.KivolRecord] = kn.kivol_stream_records(records.read_text())
indices: List[int] = [record.index for record in stream]

try:
    kn.kivol_parse("x")
except kn.KivolError as error:
    kind: str = error.kind

sys.stdout.write(f"{len(ages)} {len(lines)} {len(indices)}\n")
