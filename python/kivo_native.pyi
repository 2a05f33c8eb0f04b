"""KIVO Python module."""

import os
from types import GenericAlias
from typing import (
    Any,
    Dict,
    Generic,
    Iterable,
    Iterator,
    List,
    Literal,
    Mapping,
    Optional,
    Tuple,
    TypeVar,
    Union,
    final,
    overload,
)

__version__: str

_StrPath = Union[str, os.PathLike[str], os.PathLike[bytes]]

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

class KivoJSONError(ValueError):
    lineno: int
    colno: int
    pos: int

def parse(text: str) -> Dict[str, Any]: ...
def parse_to_json(text: str) -> str: ...
def parse_active_to_json(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[_StrPath] = None
) -> str: ...
def parse_tool_to_json(
    text: str,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    *,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
) -> str: ...
def stringify_json(json_text: str) -> str: ...
def compile_hex(
    text: str,
    resolved: bool = False,
    *,
    level: int = 12,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
) -> str: ...
def decompile_hex(hex: str) -> str: ...
def is_kivob_hex(hex: str) -> bool: ...
def parse_active(
    text: str, env: Optional[Dict[str, str]] = None, base_path: Optional[_StrPath] = None
) -> Dict[str, Any]: ...
def parse_tool(
    text: str,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    *,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
) -> Dict[str, Any]: ...
def stringify(obj: object) -> str: ...
def format(text: str) -> str: ...
def compile(
    text: str,
    resolved: bool = False,
    *,
    level: int = 12,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
) -> bytes: ...
def decompile(data: bytes) -> str: ...
def is_kivob(data: bytes) -> bool: ...
def to_prompt_block(text: str, label: str = "Memory") -> str: ...
def diff(a: object, b: object) -> Dict[str, Any]: ...
def diff_json(text_a: str, text_b: str) -> str: ...
def load(file_path: _StrPath) -> Dict[str, Any]: ...
def load_active(file_path: _StrPath, base_path: Optional[_StrPath] = None) -> Dict[str, Any]: ...
def save(file_path: _StrPath, obj: object) -> None: ...
def from_json(json_text: str) -> str: ...
@overload
def resolve(
    text: str,
    *,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
    json: Literal[False] = False,
) -> Dict[str, Any]: ...
@overload
def resolve(
    text: str,
    *,
    env: Optional[Dict[str, str]] = None,
    base_path: Optional[_StrPath] = None,
    lang: Optional[str] = None,
    region: Optional[str] = None,
    packages_dir: Optional[_StrPath] = None,
    max_include_depth: Optional[int] = None,
    json: Literal[True],
) -> str: ...
class KivoLossWarning(UserWarning):
    """A writer produced text that reads back as a different value; the message names the first
    such value and why. Issued once per call."""

def _same_meaning(text_a: str, text_b: str) -> bool: ...

# ---------------------------------------------------------------------------------------------
# KIVOL record lines

KIVOL_VERSION: int
MAX_KIVOL_RECORD_BYTES: int
MAX_KIVOL_FIELDS: int
MAX_KIVOL_FIELD_NAME_BYTES: int
MAX_KIVOL_FIELD_LISTS: int
MAX_KIVOL_RECORDS: int

# {"record_index": int, "line": int, "kind": str, "message": str}
_Diagnostic = Dict[str, Any]
# {"line": int, "arity": int, "fields": [{"name": str, "type": str | None, "block": bool, ...}]}
_FieldList = Dict[str, Any]
_Record = Dict[str, Any]

_Item = TypeVar("_Item", _Record, "KivolRecord")

class KivolError(ValueError):
    kind: str
    line: int
    message: str

@final
class KivolRecord:
    @property
    def index(self) -> int: ...
    @property
    def line(self) -> int: ...
    @property
    def field_list(self) -> int: ...
    @property
    def values(self) -> _Record: ...
    @property
    def diagnostics(self) -> List[_Diagnostic]: ...
    def to_dict(self) -> _Record: ...
    def keys(self) -> List[str]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> Any: ...

@final
class KivolDocument:
    @property
    def version(self) -> int: ...
    @property
    def records(self) -> List[_Record]: ...
    @property
    def diagnostics(self) -> List[_Diagnostic]: ...
    @property
    def field_lists(self) -> List[_FieldList]: ...
    @property
    def record_lines(self) -> List[int]: ...
    @property
    def record_field_lists(self) -> List[int]: ...
    def field_list_for(self, index: int) -> Optional[_FieldList]: ...
    def to_json(self) -> str: ...
    def to_ndjson(self) -> str: ...
    def to_kivol(self) -> str: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> _Record: ...
    def __iter__(self) -> Iterator[_Record]: ...

@final
class KivolStream(Generic[_Item]):
    @property
    def version(self) -> int: ...
    @property
    def field_lists(self) -> List[_FieldList]: ...
    @property
    def trailing_diagnostics(self) -> List[_Diagnostic]: ...
    def __iter__(self) -> "KivolStream[_Item]": ...
    def __next__(self) -> _Item: ...
    @classmethod
    def __class_getitem__(cls, item: Any, /) -> GenericAlias: ...

@final
class KivolFileStream(Generic[_Item]):
    @property
    def version(self) -> int: ...
    @property
    def field_lists(self) -> List[_FieldList]: ...
    @property
    def trailing_diagnostics(self) -> List[_Diagnostic]: ...
    def __iter__(self) -> "KivolFileStream[_Item]": ...
    def __next__(self) -> _Item: ...
    @classmethod
    def __class_getitem__(cls, item: Any, /) -> GenericAlias: ...

@final
class KivolSplit:
    def __new__(
        cls,
        path: str,
        start: int,
        end: int,
        version: int,
        line: int,
        index: int,
        field_lists: int,
        current_field_list: Optional[int],
        in_block_comment: bool,
        size: int,
        mtime_ns: int,
        fingerprint: int,
        declared: Tuple[Tuple[int, str], ...],
        /,
    ) -> "KivolSplit": ...
    @property
    def path(self) -> str: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def version(self) -> int: ...
    @property
    def line(self) -> int: ...
    @property
    def index(self) -> int: ...
    @property
    def field_lists(self) -> Tuple[Tuple[int, str], ...]: ...
    @property
    def declared(self) -> Tuple[Tuple[int, str], ...]: ...
    def __reduce__(self) -> Tuple[Any, ...]: ...

@final
class KivolArrowReader:
    @property
    def trailing_diagnostics(self) -> List[_Diagnostic]: ...
    def __arrow_c_stream__(self, requested_schema: Optional[object] = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...

def kivol_parse(text: str, *, validate: bool = False) -> KivolDocument: ...
def kivol_load(file_path: _StrPath, *, validate: bool = False) -> KivolDocument: ...
def kivol_stream(text: str, *, validate: bool = False) -> KivolStream[_Record]: ...
def kivol_stream_records(text: str, *, validate: bool = False) -> KivolStream[KivolRecord]: ...
def kivol_stream_file(
    file_path: _StrPath, *, validate: bool = False, split: Optional[KivolSplit] = None
) -> KivolFileStream[_Record]: ...
def kivol_stream_file_records(
    file_path: _StrPath, *, validate: bool = False, split: Optional[KivolSplit] = None
) -> KivolFileStream[KivolRecord]: ...
def kivol_splits(file_path: _StrPath, *, chunk_bytes: int = 67108864) -> List[KivolSplit]: ...
def kivol_arrow(
    file_path: _StrPath,
    *,
    split: Optional[KivolSplit] = None,
    batch_rows: int = 65536,
    validate: bool = False,
    types: Optional[Mapping[str, str]] = None,
    diagnostics: bool = True,
) -> KivolArrowReader: ...
def kivol_to_json(text: str, *, validate: bool = False) -> str: ...
def kivol_to_ndjson(text: str, *, validate: bool = False) -> str: ...
def kivol_write(
    records: Iterable[Mapping[str, Any]],
    fields: Optional[Iterable[Union[str, Mapping[str, Any]]]] = None,
) -> str: ...
def _kivol_stream_file_json(file_path: _StrPath, *, validate: bool = False) -> Iterator[str]: ...
