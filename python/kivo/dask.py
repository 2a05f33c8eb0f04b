"""KIVOL datasets as Dask DataFrames, read in parallel by Dask's schedulers (the distributed one
included): every file is cut into byte-range splits, and each split becomes one partition read
by the native Arrow reader in whichever worker runs it.

Needs the optional dependencies ``pyarrow``, ``pandas`` and ``dask[dataframe]``
(``pip install kivo_native[dask]``)."""

from __future__ import annotations

import os
from typing import Any, Iterable, List, Union

import kivo_native

_Path = Union[str, "os.PathLike[str]"]


def _table(split: Any, validate: bool, schema: Any) -> Any:
    import pyarrow as pa

    reader = kivo_native.kivol_arrow(split.path, split=split, validate=validate)
    table = pa.RecordBatchReader.from_stream(reader).read_all()
    if table.schema.equals(schema, check_metadata=True):
        return table
    # Files of one dataset may declare different fields: every partition takes the dataset's
    # columns, null where its file has none.
    columns = [
        table.column(f.name) if f.name in table.schema.names else pa.nulls(len(table), f.type)
        for f in schema
    ]
    return pa.Table.from_arrays(columns, schema=schema)


def _frame(table: Any) -> Any:
    import pandas as pd

    return table.to_pandas(types_mapper=pd.ArrowDtype)


def _read_split(split: Any, validate: bool, schema: Any) -> Any:
    return _frame(_table(split, validate, schema))


def read_kivol(
    paths: Union[_Path, Iterable[_Path]], *, blocksize: Union[int, str] = "64MiB", validate: bool = False
) -> Any:
    """A ``dask.dataframe.DataFrame`` of the records of one or more KIVOL files.

    Each file is cut into splits of about ``blocksize`` bytes (an int or a text such as
    ``"64MiB"``) by ``kivo_native.kivol_splits``; each split is one partition, read with
    ``kivo_native.kivol_arrow`` into pandas columns backed by Arrow (``pd.ArrowDtype``). The
    columns are those of ``kivol_arrow`` for the files together: every field name in
    first-declaration order, ``_field_list`` when a file has several field lists and
    ``_diagnostics``. A column that two files type differently raises ``ValueError``.
    ``validate=True`` checks declared constraints (reported in ``_diagnostics``).

    >>> import kivo.dask
    >>> frame = kivo.dask.read_kivol("people.kivol")  # doctest: +SKIP
    >>> frame.groupby("city").age.mean().compute()  # doctest: +SKIP
    """
    import dask.dataframe as dd
    import pyarrow as pa
    from dask.utils import parse_bytes

    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    chunk = parse_bytes(blocksize) if isinstance(blocksize, str) else int(blocksize)
    splits: List[Any] = []
    schemas = []
    for path in paths:
        found = kivo_native.kivol_splits(path, chunk_bytes=chunk)
        splits.extend(found)
        schemas.append(pa.schema(kivo_native.kivol_arrow(path, split=found[0], validate=validate)))
    if not splits:
        raise ValueError("read_kivol needs at least one file")
    try:
        schema = pa.unify_schemas(schemas)
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise ValueError(f"the files type a column differently: {error}") from None
    extra = [f for f in schema if f.name in ("_field_list", "_diagnostics")]
    schema = pa.schema([f for f in schema if f not in extra] + extra)
    meta = _frame(schema.empty_table())
    return dd.from_map(
        _read_split, splits, validate=validate, schema=schema, meta=meta, enforce_metadata=False
    )
