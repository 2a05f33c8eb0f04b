"""KIVO Python module."""

from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Union

# ---------------------------------------------------------------------------------------------
# KIVO text, active documents, tool documents, the .kivob image
#
# Every function that reads KIVO text ignores a leading byte-order mark, raises ValueError for a
# text over 16 MiB or 2,000,000 lines, and issues one KivoLimitWarning per call when the text
# reached a structural limit (nesting, list items, block size, markers, enum values, includes,
# key metadata).

class KivoLimitWarning(UserWarning):
    """A document reached one of the parser's structural limits: it was read, and what lies
    beyond the limit was left out."""

def parse(text: str) -> Dict[str, Any]:
    """Parse a KIVO string and return a Python dict."""

def parse_to_json(text: str) -> str:
    """Parse a KIVO string as JSON. Returns a JSON string (faster for large files)."""

def parse_active_to_json(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[str] = None
) -> str:
    """Same as `parse_active` but returns **canonical JSON** (sorted keys)."""

def parse_tool_to_json(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[str] = None
) -> str:
    """Same as `parse_tool` but returns **canonical JSON** string."""

def stringify_json(json_text: str) -> str:
    """JSON text → KIVO text (boundary helper for string-only interop)."""

def compile_hex(text: str, resolved: bool = False) -> str:
    """`.kivob` bytes as lowercase hex (no `0x` prefix)."""

def decompile_hex(hex: str) -> str: ...
def is_kivob_hex(hex: str) -> bool:
    """True if decoding the **hex prefix** (up to 16 hex chars → 8 bytes) yields a `.kivob` magic header."""

def parse_active(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[str] = None
) -> Dict[str, Any]:
    """Parse with engine resolution (!active mode)."""

def parse_tool(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[str] = None
) -> Dict[str, Any]:
    """Parse a `!tool` KIVO string into a tool call or a list of tool declarations."""

def stringify(obj: Any) -> str:
    """Convert a Python dict/list/value back to a KIVO string."""

def format(text: str) -> str:
    """Reformat a KIVO string into canonical form (sorted keys, normalized indentation).
    The result always parses to what `text` parses to."""

def compile(text: str, resolved: bool = False) -> bytes:
    """Compile a KIVO string into compact binary .kivob format."""

def decompile(data: bytes) -> str:
    """Decompile a .kivob binary back into a KIVO string."""

def is_kivob(data: bytes) -> bool:
    """Check whether bytes start with the .kivob magic header."""

def to_prompt_block(text: str, label: str = "Memory") -> str:
    """Wrap raw KIVO text in a labeled code block suitable for LLM system prompts."""

def diff(a: Any, b: Any) -> Dict[str, Any]:
    """Structural diff between two parsed KIVO dicts."""

def diff_json(text_a: str, text_b: str) -> str:
    """Structural diff between two KIVO strings. Returns JSON."""

def load(file_path: str) -> Dict[str, Any]:
    """Load and parse a .kivo file. Returns a Python dict."""

def load_active(file_path: str, base_path: Optional[str] = None) -> Dict[str, Any]:
    """Load, parse and resolve a .kivo file with !active engine. Returns a Python dict."""

def save(file_path: str, obj: Any) -> None:
    """Serialize a Python dict and save to a .kivo file."""

def from_json(json_text: str) -> str:
    """Convert a JSON string to KIVO text."""

def _same_meaning(text_a: str, text_b: str) -> bool:
    """True when both texts parse to the same root, flags, includes, uses and key metadata."""

# ---------------------------------------------------------------------------------------------
# KIVOL record lines

KIVOL_VERSION: int
MAX_KIVOL_RECORD_BYTES: int
MAX_KIVOL_FIELDS: int
MAX_KIVOL_FIELD_NAME_BYTES: int
MAX_KIVOL_FIELD_LISTS: int
MAX_KIVOL_RECORDS: int

Diagnostic = Dict[str, Any]

class KivolError(ValueError):
    kind: str
    line: int
    message: str

class KivolRecord:
    @property
    def index(self) -> int: ...
    @property
    def line(self) -> int: ...
    @property
    def field_list(self) -> int: ...
    @property
    def values(self) -> Dict[str, Any]: ...
    @property
    def diagnostics(self) -> List[Diagnostic]: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def keys(self) -> List[str]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str) -> Any: ...

class KivolDocument:
    @property
    def version(self) -> int: ...
    @property
    def records(self) -> List[Dict[str, Any]]: ...
    @property
    def diagnostics(self) -> List[Diagnostic]: ...
    @property
    def field_lists(self) -> List[Any]: ...
    @property
    def record_lines(self) -> List[int]: ...
    @property
    def record_field_lists(self) -> List[int]: ...
    def field_list_for(self, index: int) -> Optional[Any]: ...
    def to_json(self) -> str: ...
    def to_ndjson(self) -> str: ...
    def to_kivol(self) -> str: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Dict[str, Any]: ...
    def __iter__(self) -> Iterator[Dict[str, Any]]: ...

class KivolStream:
    @property
    def version(self) -> int: ...
    @property
    def field_lists(self) -> List[Any]: ...
    @property
    def trailing_diagnostics(self) -> List[Diagnostic]: ...
    def __iter__(self) -> "KivolStream": ...
    def __next__(self) -> Any: ...

class KivolFileStream:
    @property
    def version(self) -> int: ...
    @property
    def field_lists(self) -> List[Any]: ...
    @property
    def trailing_diagnostics(self) -> List[Diagnostic]: ...
    def __iter__(self) -> "KivolFileStream": ...
    def __next__(self) -> Any: ...

def kivol_parse(text: str, *, validate: bool = False) -> KivolDocument: ...
def kivol_load(file_path: str, *, validate: bool = False) -> KivolDocument: ...
def kivol_stream(text: str, *, validate: bool = False) -> KivolStream: ...
def kivol_stream_records(text: str, *, validate: bool = False) -> KivolStream: ...
def kivol_stream_file(file_path: str, *, validate: bool = False) -> KivolFileStream: ...
def kivol_stream_file_records(file_path: str, *, validate: bool = False) -> KivolFileStream: ...
def kivol_to_json(text: str, *, validate: bool = False) -> str: ...
def kivol_to_ndjson(text: str, *, validate: bool = False) -> str: ...
def kivol_write(
    records: Iterable[Mapping[str, Any]],
    fields: Optional[Iterable[Union[str, Mapping[str, Any]]]] = None,
) -> str: ...
def _kivol_stream_file_json(file_path: str, *, validate: bool = False) -> Iterator[str]: ...
