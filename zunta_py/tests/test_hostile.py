"""Program texts written to hurt: each must end in a correct result or a Failure, quickly, and
leave the State it ran in usable."""

import threading

import pytest

import zunta_py

DEPTH_FAILURE = (
    "evaluation depth check failed: bracket groups and conditions may nest at most 1000 deep"
)

SUM_TO = "s <-|\n$0 0 eq -> 0\n$0 ( $0 1 - s ) +\n"
# h nests one condition evaluation per level: its second condition calls h itself.
NESTED_CONDITIONS = "h <-|\n$0 0 eq -> 0\n$0 1 - h -> 1\n7\n"
DEEPEST_GROUP = "{ " * 999 + "1" + " }" * 999


def nested_brackets(depth, inside="1 2 add"):
    return "( " * depth + inside + " )" * depth


def outcome(state, code):
    try:
        return state.apply(code)
    except zunta_py.Failure as failure:
        return ("Failure", failure.args[0])


def on_small_stack(job):
    """Runs `job` on a thread with a 1 MiB stack, the smallest a Python program commonly sets."""
    results = []
    previous = threading.stack_size(1 << 20)
    try:
        worker = threading.Thread(target=lambda: results.append(job()))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert len(results) == 1, "the worker thread died"
    return results[0]


DEEP_PROGRAMS = [
    (nested_brackets(1000), [3.0]),
    (nested_brackets(1001), ("Failure", DEPTH_FAILURE)),
    (SUM_TO + "999 s", [499500.0]),
    (SUM_TO + "5000 s", ("Failure", DEPTH_FAILURE)),
    (NESTED_CONDITIONS + "999 h", [1.0]),
    (NESTED_CONDITIONS + "5000 h", ("Failure", DEPTH_FAILURE)),
    ("f <-|\n$0 f -> 1\n2\n1 f", ("Failure", DEPTH_FAILURE)),
    ("g <-|\n( $0 g ) -> 1\n2\n1 g", ("Failure", DEPTH_FAILURE)),
    # The deepest evaluation, failing with the deepest group written into its message.
    (
        nested_brackets(999, DEEPEST_GROUP + " 1 add"),
        ("Failure", "Incorrect type found. Found " + "Group([" * 999 + "Value(1.0)" + "])" * 999
         + " but expected Value"),
    ),
]


def test_the_deepest_evaluations_fit_a_small_thread_stack():
    def run_all():
        state = zunta_py.State()
        return [outcome(state, code) for code, _ in DEEP_PROGRAMS]

    assert on_small_stack(run_all) == [expected for _, expected in DEEP_PROGRAMS]
