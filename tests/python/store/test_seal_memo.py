"""A seal verified by one process is trusted by the next without hashing the
file again, but only while the file's identity is unchanged, and only from a
memo that no one else may write."""

import os
import shutil
import subprocess
import sys
import time

MEMO = ".vexlin-verified-seals"

STATUS = """
import sys, vexlin_py
try:
    print(vexlin_py.index_status(sys.argv[1]))
except RuntimeError as e:
    print("error: " + str(e))
"""


def status_in_new_process(db) -> str:
    return subprocess.run([sys.executable, "-c", STATUS, str(db)], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()


def memo_line(st, recorded_hash: int) -> str:
    def ts(ns: int) -> str:
        return f"{ns // 10**9}.{ns % 10**9:09d}"
    return (f"v1 {st.st_dev} {st.st_ino} {st.st_size} {ts(st.st_mtime_ns)} {ts(st.st_ctime_ns)} "
            f"{recorded_hash:016x}\n")


def test_memo_is_trusted_only_for_an_unchanged_file_and_only_when_private(make_repo, tmp_path):
    repo = make_repo({f"m{i}.py": f"def f{i}():\n    return g{i}()\n\ndef g{i}():\n    pass\n"
                      for i in range(200)})
    repo.index()
    db = tmp_path / "copy.grph"
    shutil.copyfile(repo.db, db)
    time.sleep(0.3)  # the copy's change time settles
    good = status_in_new_process(db)
    assert not good.startswith("error")
    memo = tmp_path / MEMO
    data = bytearray(db.read_bytes())
    recorded_hash = int.from_bytes(data[-16:-8], "little")
    st = os.stat(db)
    assert memo.read_text() == memo_line(st, recorded_hash)
    assert memo.stat().st_mode & 0o777 == 0o600

    # One byte damaged in the middle, the modification time put back: the
    # change time moved on, so the next process hashes the file again.
    data[len(data) // 2] ^= 0x5A
    db.write_bytes(bytes(data))
    os.utime(db, ns=(st.st_atime_ns, st.st_mtime_ns))
    assert status_in_new_process(db).startswith("error: Store error: DB corrupted: checksum mismatch")

    # The memo is what spares the hash: an entry naming the damaged file as
    # it is now is believed (the damage lies where the count does not look)...
    memo.write_text(memo_line(os.stat(db), recorded_hash))
    memo.chmod(0o600)
    assert status_in_new_process(db) == good
    # ...but not from a memo that others may write.
    memo.chmod(0o620)
    assert status_in_new_process(db).startswith("error: Store error: DB corrupted: checksum mismatch")


def test_the_first_query_after_an_index_run_finds_the_run_in_the_memo(make_repo):
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    repo.index()
    st = os.stat(repo.db)
    with open(repo.db, "rb") as f:
        f.seek(-16, os.SEEK_END)
        recorded_hash = int.from_bytes(f.read(8), "little")
    memo = os.path.join(os.path.dirname(repo.db), MEMO)
    with open(memo) as f:
        assert memo_line(st, recorded_hash) in f.read()
