"""A damaged database file gives a correct answer or a "Store error: " message,
never a crash or a hang: every 4 KiB truncation of a small database and 300
random overwrites of 1 to 64 bytes, each queried in a child process; of a
full run's database and of one an update wrote in place.
tests/stress/damaged_databases.py runs 1,000 overwrites."""

import pytest

import damaged_db


# A full run's file (whole-file seal), and an update's after an edit written
# in place (page seal, free pages).
@pytest.fixture(scope="module", params=["full run", "updated in place"])
def pristine(request, tmp_path_factory):
    work = tmp_path_factory.mktemp("damaged")
    db, start = damaged_db.build_database(work, updated=request.param == "updated in place")
    if request.param == "updated in place":
        assert db.read_bytes()[-48:].startswith(b"VXLNPAGE")
    return work, db, start


def test_every_truncation(pristine):
    work, db, start = pristine
    data = db.read_bytes()
    assert len(data) > 8 * 4096  # spans several pages of every kind
    ran, failures = damaged_db.check_all(work, db, start, damaged_db.truncations(data))
    assert ran == (len(data) - 1) // 4096
    assert failures == []


def test_random_overwrites(pristine):
    work, db, start = pristine
    cases = damaged_db.corruptions(db.read_bytes(), count=300, seed=20261212)
    ran, failures = damaged_db.check_all(work, db, start, cases)
    assert ran == 300
    assert failures == []
