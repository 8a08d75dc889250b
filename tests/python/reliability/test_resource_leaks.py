"""Repeated calls of every module function, successful and failing, leave the
process with the same descriptors, threads and children, and with resident
memory that does not keep growing. (tests/stress/resource_leaks.py makes
1,000 calls of each.)"""

from rel_support import assert_no_leaks, leak_check


def test_two_hundred_calls_of_each_function_leak_nothing(scratch):
    report = leak_check(scratch, calls=200)
    assert_no_leaks(report)
