"""Failures as Python sees them: the failure class and its one argument, what a failing call
leaves in the State, the report on standard error, and OUTPUT on descriptor 1."""

import ast
import textwrap

import pytest

import zunta_py
from child_limits import ADDRESS_SPACE_SOURCE

TOO_FEW_2 = "Too few arguments in [] where 2 arguments were expected!"
HINT = "note: run with the environment variable ZUNTA_BACKTRACE=1 to display a backtrace"


@pytest.mark.parametrize(
    "code, message",
    [
        ("add", TOO_FEW_2),
        ("1 x add", 'Incorrect type found. Found Atom("x") but expected Value'),
        ("5 release", "Incorrect type found. Found Value(5.0) but expected Group"),
        ("1 x eq", "Incorrect tokens"),
        ("`nosuch`", "Unknown function: nosuch"),
    ],
)
def test_failure_carries_the_message_as_its_one_argument(state, code, message):
    with pytest.raises(zunta_py.Failure) as info:
        state.apply(code)
    assert type(info.value) is zunta_py.Failure
    assert info.value.args == (message,)
    assert str(info.value) == message


def test_failure_is_not_caught_by_except_exception(state):
    caught_as_exception = False
    with pytest.raises(BaseException) as info:
        try:
            state.apply("1 add")
        except Exception:
            caught_as_exception = True
    assert not caught_as_exception
    assert type(info.value) is zunta_py.Failure


def test_definitions_before_a_failing_statement_stay(state):
    with pytest.raises(zunta_py.Failure) as info:
        state.apply("x <- 5\n1 2 +\nadd\ny <- 6")
    assert info.value.args == (TOO_FEW_2,)
    assert state.apply("x y") == [5.0, "y"]


def test_a_parse_failure_stores_nothing(state):
    with pytest.raises(zunta_py.Failure) as info:
        state.apply("z <- 1\n`nosuch`")
    assert info.value.args == ("Unknown function: nosuch",)
    assert state.apply("z") == ["z"]


def test_the_object_stays_usable_after_many_failures(state):
    state.apply("keep <- 42")
    for code in ["add", "`nope`", "1 x add", "{ 1 } { 2 } expand"]:
        with pytest.raises(zunta_py.Failure):
            state.apply(code)
    assert state.apply("keep") == [42.0]


def child_source(body):
    return "import io, sys, zunta_py\ns = zunta_py.State()\n" + textwrap.dedent(body)


def capped_child_source(body):
    """A child that starts the worker pool, then caps its address space at 64 MiB above what it
    maps, before it runs `body`."""
    start = 's.apply("{ 1 } 1000 expand")  # starts the worker pool before the limit\n'
    start += "cap(64 << 20)\n"
    return child_source(ADDRESS_SPACE_SOURCE + start + textwrap.dedent(body))


def test_one_report_on_standard_error_per_failure(run_child):
    child = run_child(
        child_source(
            """
            for code in ("1 add", "x <- 1\\n{ 1 } not"):
                try:
                    s.apply(code)
                except zunta_py.Failure as failure:
                    print(failure.args[0], flush=True)
            """
        )
    )
    assert child.returncode == 0, child.stderr
    first, second = TOO_FEW_2, "Incorrect type found. Found Group([Value(1.0)]) but expected Value"
    assert child.stdout == f"{first}\n{second}\n"
    lines = child.stderr_lines
    assert len(lines) == 3, child.stderr
    assert lines[0].startswith("thread '<unnamed>' failed at src/")
    assert lines[0].endswith(": " + first)
    assert lines[1] == HINT  # only after the first report of the process
    assert lines[2].startswith("thread '<unnamed>' failed at src/")
    assert lines[2].endswith(": " + second)


def test_argument_errors_write_no_report(run_child):
    child = run_child(
        child_source(
            """
            for call in (lambda: s.apply(), lambda: s.apply(5), lambda: s.apply("\\ud800")):
                try:
                    call()
                except (TypeError, UnicodeError):
                    pass
            """
        )
    )
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    assert child.stdout == ""


def test_output_goes_straight_to_descriptor_one(run_child):
    child = run_child(
        child_source(
            """
            captured_out, captured_err = io.StringIO(), io.StringIO()
            sys.stdout, sys.stderr = captured_out, captured_err
            try:
                result = s.apply('"hello, world (é)" OUTPUT\\n1 2.5 x OUTPUT\\n7')
                try:
                    s.apply("1 OUTPUT\\nadd\\n2 OUTPUT")
                except zunta_py.Failure:
                    pass
            finally:
                sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
            expected = [list("hello, world (é)"), 1.0, 2.5, "x", 7.0]
            print(result == expected, repr(captured_out.getvalue()), repr(captured_err.getvalue()))
            """
        )
    )
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    # OUTPUT lines before the failure stay written; the one after it never runs.
    assert lines[:3] == ["hello, world (é)", "1 2.5 x", "1"]
    assert lines[3:] == ["True '' ''"]
    assert len(child.stderr_lines) == 2
    assert child.stderr_lines[0].endswith(": " + TOO_FEW_2)


# Nests of 100 or more conditions, each level building a long list and shrinking it before the
# next level nests. Kept by every level, the lists (or the room that a call's removal of far
# arguments works in) would take 400 MB or more.
NESTS_AFTER_LONG_LISTS = [
    "h <-|\n$0 0 eq -> 0\n{ 1 } 100000 expand len axe $0 1 - h -> 1\n7\n200 h",
    "take <- $999999 axe\nh <-|\n$0 0 eq -> 0\n"
    "{ 1 } 1000000 expand take len axe $0 1 - h -> 1\n7\n100 h",
]


@pytest.mark.unsanitized_only
@pytest.mark.parametrize("code", NESTS_AFTER_LONG_LISTS)
def test_nested_conditions_after_long_lists_hold_one_list_not_one_per_level(run_child, code):
    child = run_child(
        capped_child_source(
            """
            print(repr(s.apply(%r)))
            """
            % code
        )
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["[1.0]"]


@pytest.mark.unsanitized_only
def test_running_out_of_memory_raises_instead_of_crashing(run_child):
    # Under a tight address-space limit the core, the conversion or the result list runs out of
    # memory first, depending on the size; each must end as an exception and leave the object
    # usable once memory is back.
    child = run_child(
        capped_child_source(
            """
            outcomes = []
            for count in (10**6, 3 * 10**6, 10**7, 10**8):
                try:
                    outcomes.append(len(s.apply("{ 1 } %d expand" % count)))
                except MemoryError:
                    outcomes.append("MemoryError")
                except zunta_py.Failure:
                    outcomes.append("Failure")
            lift()
            print(repr(outcomes))
            print(repr(s.apply("1 2 +")))
            """
        )
    )
    assert child.returncode == 0, child.stderr
    outcomes, after = map(ast.literal_eval, child.stdout.splitlines())
    assert after == [3.0]
    counts = (10**6, 3 * 10**6, 10**7, 10**8)
    for outcome, count in zip(outcomes, counts):
        assert outcome in (count, "MemoryError", "Failure")
    assert outcomes[-1] != counts[-1]
