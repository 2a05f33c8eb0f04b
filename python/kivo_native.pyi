"""KIVO Python module."""

from typing import Any, Dict

def parse(text: str) -> Dict[str, Any]:
    """Parse a KIVO string and return a Python dict."""

def parse_to_json(text: str) -> str:
    """Parse a KIVO string as JSON. Returns a JSON string (faster for large files)."""

def stringify_json(json_text: str) -> str:
    """JSON text → KIVO text (boundary helper for string-only interop)."""

def is_kivob_hex(hex: str) -> bool:
    """True if decoding the **hex prefix** (up to 16 hex chars → 8 bytes) yields a `.kivob` magic header."""

def stringify(obj: Any) -> str:
    """Convert a Python dict/list/value back to a KIVO string."""

def format(text: str) -> str:
    """Reformat a KIVO string into canonical form (sorted keys, normalized indentation)."""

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

def save(file_path: str, obj: Any) -> None:
    """Serialize a Python dict and save to a .kivo file."""

def from_json(json_text: str) -> str:
    """Convert a JSON string to KIVO text."""

def _same_meaning(text_a: str, text_b: str) -> bool:
    """True when both texts parse to the same root, flags, includes, uses and key metadata."""
