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


@pytest.mark.unsanitized_only
def test_the_deepest_evaluations_fit_a_small_thread_stack():
    def run_all():
        state = zunta_py.State()
        return [outcome(state, code) for code, _ in DEEP_PROGRAMS]

    assert on_small_stack(run_all) == [expected for _, expected in DEEP_PROGRAMS]


def failure(message):
    return ("Failure", message)


class FailureStarting:
    """Matches a Failure whose message starts with the given text."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __eq__(self, other):
        return (
            isinstance(other, tuple)
            and other[0] == "Failure"
            and other[1].startswith(self.prefix)
        )

    def __repr__(self):
        return f"FailureStarting({self.prefix!r})"


GROUP_NESTING = failure("group nesting check failed: groups may nest at most 1000 deep")
LIST_SIZE = FailureStarting("list size check failed: a list may hold at most 33554432 tokens")
FIFTY_MB = 50 * 1000 * 1000


def large(*case):
    """A case too large to be quick against the sanitized module."""
    return case + (pytest.mark.unsanitized_only,)


# (id, code, expected outcome: a result list, or what the Failure says[, marks])
HOSTILE_TEXTS = [
    large("100k nested brackets", nested_brackets(100_000, "1"),
          ["("] * 100_000 + [1.0] + [")"] * 100_000),
    large("100k nested brackets around a call", nested_brackets(100_000), failure(DEPTH_FAILURE)),
    large("1M nested brackets around a call", nested_brackets(1_000_000), failure(DEPTH_FAILURE)),
    large("100k groups side by side before a call", "( 1 ) " * 100_000 + "1 2 add",
          [1.0] * 100_000 + [3.0]),
    large("100k nested brackets, unspaced", "(" * 100_000 + "1 2 add" + ")" * 100_000,
          failure(DEPTH_FAILURE)),
    large("100k nested braces", "{ " * 100_000 + "1" + " }" * 100_000, GROUP_NESTING),
    large("100k unclosed braces", "{" * 100_000, ["{"] * 100_000),
    large("50 MB single word", "x" * FIFTY_MB, ["x" * FIFTY_MB]),
    large("50 MB single line of numbers", "1 " * (FIFTY_MB // 2) + "sum", [FIFTY_MB / 2]),
    large("1M opening brackets", "(" * 1_000_000, ["("] * 1_000_000),
    large("1M closing brackets", ")" * 1_000_000, [")"] * 1_000_000),
    large("1M brackets, nested", "(" * 500_000 + ")" * 500_000, ["("] * 500_000 + [")"] * 500_000),
    large("1M brackets, side by side", "()" * 500_000, ["(", ")"] * 500_000),
    ("expand of one token 1e300 times", "{ 1 } 1e300 expand",
     failure("expand would make 18446744073709551615 tokens")),
    ("expand of nothing 1e300 times", "{ } 1e300 expand", []),
    ("expand past the list bound", "{ 1 2 } 16777217 expand",
     failure("expand would make 33554434 tokens")),
    large("runaway growth", "grow <- 1 grow\ngrow", LIST_SIZE),
    large("runaway growth on the right", "grow <- grow 1\ngrow", LIST_SIZE),
    large("runaway growth through expand", "grow <- { 1 } 1e7 expand grow\ngrow", LIST_SIZE),
    ("self-recursion in a condition", "f <-|\n$0 f -> 1\n2\n1 f", failure(DEPTH_FAILURE)),
    ("bundle chain of 2000", "1" + " bundle" * 2000, GROUP_NESTING),
    ("parameter number past 2^64", "f <- $99999999999999999999999\n1 f",
     FailureStarting("number check failed in the parameter reference")),
    ("parameter 2^64 - 1", "f <- $18446744073709551615\n1 f",
     FailureStarting("index check failed in parameter substitution: index 18446744073709551615")),
    ("range to 2^64 - 1", "f <- $18446744073709551615..0\n1 2 f",
     FailureStarting("index check failed in parameter substitution: index 18446744073709551615")),
    ("open range from 2^64 - 1", "f <- $18446744073709551615..\n1 2 f",
     FailureStarting("range check failed in parameter substitution")),
    ("open range to 2^64 - 1", "f <- $..18446744073709551615\n1 2 f",
     FailureStarting("range check failed in parameter substitution")),
    ("NUL alone", "\x00", ["\x00"]),
    ("NUL as an operand", "1 \x00 2 add",
     failure('Incorrect type found. Found Atom("\\u{0}") but expected Value')),
    ("NUL inside a string literal", 'x <- "a\x00b"\nx', [["a", "\x00", "b"]]),
    ("control characters and non-characters", "\x01\x7f\ufeff\ufffe\uffff\U0010ffff 1",
     ["\x01\x7f\ufeff\ufffe\uffff\U0010ffff", 1.0]),
    ("a lone combining mark", "1 \u0301 add",
     failure('Incorrect type found. Found Atom("\\u{301}") but expected Value')),
    # Only line feeds end lines: with carriage returns alone the text is one statement.
    ("carriage returns only", "1 2 add\r3 4 add",
     failure('Incorrect type found. Found Atom("add\\r3") but expected Value')),
    # ... so a definition takes the rest of the text as its body and leaves no result.
    ("carriage-return definition", "f <- 2\r3 f\rf", []),
    ("carriage returns alone", "\r\r\r", []),
]


@pytest.fixture(scope="module")
def shared_state():
    state = zunta_py.State()
    state.apply("kept <- 42")
    return state


@pytest.mark.parametrize(
    "code, expected",
    [
        pytest.param(code, expected, id=id, marks=marks)
        for id, code, expected, *marks in HOSTILE_TEXTS
    ],
)
def test_hostile_text(shared_state, code, expected):
    got = outcome(shared_state, code)
    # Compared whole, but never printed whole: some results hold a million items.
    if got != expected:
        pytest.fail(f"got {repr(got)[:300]}, expected {repr(expected)[:300]}")
    assert shared_state.apply("1 2 add kept") == [3.0, 42.0]


def test_the_deepest_bundle_chain_converts(state):
    (result,) = state.apply("1" + " bundle" * 999)
    depth = 0
    while isinstance(result, list):
        (result,) = result
        depth += 1
    assert (depth, result) == (999, 1.0)


def test_text_that_cannot_be_encoded_raises_the_encoding_error(state):
    with pytest.raises(UnicodeEncodeError):
        state.apply("1 \udcff")
    assert state.apply("1 2 add") == [3.0]


# A call whose conditions are evaluated after a long list has shrunk: the arguments must still
# be read right after each nested evaluation. (definitions, expression, result)
CONDITIONS_AFTER_LONG_LISTS = [
    ("g <-|\n{ 9 } 200000 expand len $0 > -> $0\n$0", "{ 1 } 100000 expand sum 42 g",
     [100000.0, 42.0]),
    ("f <-|\n$0 0 eq not -> $0 1 +\n$0 2 +", "{ 7 } 100000 expand len axe 5 f", [6.0]),
]


@pytest.mark.parametrize("definitions, code, expected", CONDITIONS_AFTER_LONG_LISTS)
def test_conditions_read_their_arguments_after_long_lists(definitions, code, expected):
    state = zunta_py.State()
    assert state.apply(definitions) == []
    assert state.apply(code) == expected
    assert state.apply(definitions + "\n" + code) == expected
