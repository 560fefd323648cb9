"""States driven from many Python threads at once: each their own, and one shared."""

import gc
import threading

import zunta_py
from conftest import needs_collector_inside_calls

THREADS = 8
CALLS = 2000

# Defines a function named after the thread, then calls it: each call's result depends on the
# thread, the call and the definitions made so far, so crossed tables would show.
def program(thread, call):
    return f"t{thread} <- $0 {thread} mul {call} add\n{call % 7} t{thread}\n\"ab\" 2 bundle"


def expected(thread, call):
    return [float((call % 7) * thread + call), [["a", "b"], 2.0]]


def run_threads(target):
    errors = []

    def guarded(index):
        try:
            target(index)
        except BaseException as error:  # noqa: B902 -- Failure derives from BaseException
            errors.append((index, repr(error)))

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_threads_each_driving_their_own_state():
    def drive(index):
        state = zunta_py.State()
        for call in range(CALLS):
            assert state.apply(program(index, call)) == expected(index, call)

    run_threads(drive)


def apply_until_free(state, code, refusals):
    """Retries while another call holds the state; counts the refusals."""
    while True:
        try:
            return state.apply(code)
        except RuntimeError as error:
            assert str(error) == "Already borrowed"
            refusals.append(1)


def test_threads_sharing_one_state_serialize():
    shared = zunta_py.State()
    refusals = []

    def drive(index):
        for call in range(CALLS):
            # Each thread's definitions have their own names, so the results are still fixed.
            got = apply_until_free(shared, program(index, call), refusals)
            assert got == expected(index, call)

    run_threads(drive)
    # Every thread's last definition is in the shared table.
    for index in range(THREADS):
        assert shared.apply(f"1 t{index}") == [float(index + CALLS - 1)]


@needs_collector_inside_calls
def test_python_code_running_inside_a_call_is_refused_the_same_state():
    """The garbage collector may run Python code while a call converts its result; that code
    must be refused the state in use, and the state must come out of it whole."""
    shared = zunta_py.State()
    shared.apply("pair <- $1 $0 bundle bundle")
    seen = []

    def during_collection(phase, info):
        if phase != "start":
            return
        try:
            seen.append(shared.apply("1 2 add"))
        except RuntimeError as error:
            seen.append(str(error))

    threshold = gc.get_threshold()
    gc.callbacks.append(during_collection)
    try:
        gc.set_threshold(1)
        for _ in range(200):
            # A result of many lists makes the collector run while it is converted.
            assert shared.apply("{ { 1 2 } } 500 expand") == [[1.0, 2.0]] * 500
    finally:
        gc.callbacks.remove(during_collection)
        gc.set_threshold(*threshold)
    assert "Already borrowed" in seen
    assert set(map(repr, seen)) <= {repr("Already borrowed"), repr([3.0])}
    assert shared.apply("3 4 pair") == [[[3.0, 4.0]]]
