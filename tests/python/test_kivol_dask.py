"""kivo.dask.read_kivol on Dask's distributed scheduler, with two worker processes."""

import pytest

import kivo_native as kn

pytest.importorskip("pyarrow")
pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

from kivo.dask import read_kivol  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as c:
        yield c


def test_two_worker_processes_read_what_one_process_reads(tmp_path, client):
    first, second = tmp_path / "a.kivol", tmp_path / "b.kivol"
    first.write_text(
        "!kivol 1\n!fields id(int); city; extra[block]\n"
        + "".join(f"{i}; c{i % 5}\n" + ("  extra\n    k 1\n" if i % 10 == 0 else "") for i in range(300))
        + "!fields id(int); score(float)\n"
        + "".join(f"{i}; {i / 4}\n" for i in range(300, 400))
    )
    second.write_text("!kivol 1\n!fields id(int); city\n" + "".join(f"{i}; x\n" for i in range(400, 450)))
    frame = read_kivol([first, second], blocksize=700)
    assert frame.npartitions > 4
    computed = client.compute(frame).result()
    import pandas as pd
    import pyarrow as pa

    single = pd.concat(
        [pa.table(kn.kivol_arrow(p)).to_pandas(types_mapper=pd.ArrowDtype) for p in (first, second)],
        ignore_index=True,
    )
    computed = computed.reset_index(drop=True)
    assert list(computed.columns) == ["id", "city", "extra", "score", "_field_list", "_diagnostics"]
    for column in single.columns:
        assert computed[column].tolist() == single[column].tolist(), column
    assert computed["_field_list"].fillna(-1).tolist() == [0] * 300 + [1] * 100 + [-1] * 50
    assert client.compute(frame.groupby("city").id.count()).result().to_dict()["x"] == 50


def test_columns_typed_differently_are_refused(tmp_path):
    first, second = tmp_path / "a.kivol", tmp_path / "b.kivol"
    first.write_text("!kivol 1\n!fields n(int)\n1\n")
    second.write_text("!kivol 1\n!fields n(bool)\ntrue\n")
    with pytest.raises(ValueError, match="type a column differently"):
        read_kivol([first, second])
