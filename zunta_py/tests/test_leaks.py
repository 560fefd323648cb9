"""Many calls in a row must hold memory, objects and reference counts flat."""

import gc
import os
import sys

import pytest

import zunta_py

# What these measure, sanitizers' own allocations would swamp.
pytestmark = pytest.mark.unsanitized_only

PAGE = os.sysconf("SC_PAGE_SIZE")

# Each round makes large results, nested ones, definitions, failures of the parse and of the
# run, argument errors and new objects: every path that creates or drops Python objects.
def one_round(state):
    state.apply("{ 1 'a' x { 2 `add` } } 500 expand")
    state.apply('f <- $0 1 +\n5 f\n"some text"')
    for code in ("1 2 3 add add add", "`nosuch`", "{ { 1 } } 300 expand add"):
        try:
            state.apply(code)
        except zunta_py.Failure:
            pass
    for bad in ((), (5,), ("\ud800",)):
        try:
            state.apply(*bad)
        except (TypeError, UnicodeError):
            pass
    fresh = zunta_py.State()
    fresh.apply("g <- { 1 2 3 }")
    del fresh


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def test_memory_stays_flat(state):
    for _ in range(200):
        one_round(state)
    gc.collect()
    before = resident_bytes()
    for _ in range(3000):
        one_round(state)
    gc.collect()
    grown = resident_bytes() - before
    # A leak of one round's results alone would be hundreds of megabytes here.
    assert grown < 16 * 1024 * 1024, f"resident memory grew by {grown} bytes"


def test_objects_and_class_references_stay_flat(state):
    # Lists are tracked by the collector, so a leaked result (or part of one) stays countable;
    # every State holds a reference to its class and every raised Failure one to its class.
    for _ in range(50):
        one_round(state)
    gc.collect()
    objects = len(gc.get_objects())
    state_refs = sys.getrefcount(zunta_py.State)
    failure_refs = sys.getrefcount(zunta_py.Failure)
    for _ in range(500):
        one_round(state)
    gc.collect()
    # Read before asserting: the assertion's own temporaries hold references too.
    objects_after = len(gc.get_objects())
    state_refs_after = sys.getrefcount(zunta_py.State)
    failure_refs_after = sys.getrefcount(zunta_py.Failure)
    assert objects_after - objects < 50
    assert state_refs_after == state_refs
    assert failure_refs_after == failure_refs


@pytest.mark.skipif(
    not hasattr(sys, "gettotalrefcount"),
    reason="needs a debug build of Python (sys.gettotalrefcount)",
)
def test_reference_count_stays_flat(state):
    for _ in range(50):
        one_round(state)
    gc.collect()
    before = sys.gettotalrefcount()
    for _ in range(500):
        one_round(state)
    gc.collect()
    assert sys.gettotalrefcount() - before < 100
