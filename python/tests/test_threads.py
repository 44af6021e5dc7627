"""One Database shared by Python threads: estimates made at once equal the
same estimates made one after another."""
from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor

import pytest

import kelvor


# The warnings filter is process-wide state: set once here, not in the threads.
@pytest.mark.filterwarnings("ignore::kelvor.KelvorWarning")
def test_two_threads_estimating_at_once_give_the_answers_of_one(db):
    st = db.stations.iloc[::40]
    sites = [dict(id=str(s.station), lat=s.lat, lon=s.lon, area=s.area_sqmi, shape=s.shape, slope=s.slope_ftmi,
                  criterion=c) for s in st.itertuples() for c in (1, 2)]
    other = db.without([int(st["station"].iloc[0])])

    def run(job):
        database, site = job
        try:
            return kelvor.estimate(database, **site).to_dict()
        except kelvor.KelvorError as e:
            return (type(e).__name__, e.code, e.message)

    # Two databases in the mix: the reduced one shares the loaded data.
    jobs = [(db if k % 3 else other, s) for k, s in enumerate(sites)] * 3
    one = [run(j) for j in jobs]
    with ThreadPoolExecutor(max_workers=2) as pool:
        two = list(pool.map(run, jobs))
    assert two == one
    assert sum(isinstance(r, dict) for r in one) > len(one) // 2
