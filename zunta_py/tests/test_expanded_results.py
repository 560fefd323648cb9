"""Results whose groups and texts share their payloads: a short program can stand for far more
than memory holds. Converting such a result, writing it with OUTPUT or showing it in a failure
message must fail at once (or, for shared texts, take no more memory than the core's own)."""

import ast
import textwrap

import pytest

import zunta_py
from child_limits import ADDRESS_SPACE_SOURCE

DOUBLE = "d <- $0 $0 bundle\n"
# 1000 zeros, then a group holding the one before twice, 40 times over: 1000 * 2^40 zeros.
CHAIN_40 = "{ 0 } 1000 expand bundle" + " d" * 40
# Under the cap below each of these would run out of memory, after many seconds, if it were
# made in full.
CASES = [
    ("converted", CHAIN_40),
    ("written", CHAIN_40 + " OUTPUT len"),
    ("in a message", CHAIN_40 + " 1 +"),
    # MEGABYTE_WORD stands for a word of a million letters, made in the child.
    ("shared word", "{ MEGABYTE_WORD } 100000 expand"),
]


@pytest.mark.unsanitized_only
def test_expanded_results_end_quickly_under_a_memory_cap(run_child):
    child = run_child(
        "import zunta_py\n"
        + ADDRESS_SPACE_SOURCE
        + textwrap.dedent(
            f"""
            s = zunta_py.State()
            s.apply({DOUBLE!r})
            cap(512 << 20)
            for _, code in {CASES!r}:
                try:
                    result = s.apply(code.replace("MEGABYTE_WORD", "x" * 1_000_000))
                    shared = all(item is result[0] for item in result)
                    outcome = ("result", len(result), len(result[0]), shared)
                except zunta_py.Failure as failure:
                    message = failure.args[0]
                    if len(message) > 1000:
                        message = (message[:400], message[-100:], len(message))
                    outcome = ("Failure", message)
                except MemoryError:
                    outcome = ("MemoryError",)
                print(repr(outcome), flush=True)
                print(repr(s.apply("5 d")), flush=True)
            """
        )
    )
    assert child.returncode == 0, child.stderr
    lines = [ast.literal_eval(line) for line in child.stdout.splitlines()]
    outcomes, afterwards = lines[0::2], lines[1::2]
    assert afterwards == [[[5.0, 5.0]]] * len(CASES)
    converted, written, in_a_message, shared_word = outcomes
    made = 1000 * 2**40 + 2**41 - 1
    assert converted == (
        "Failure",
        "result size check failed: a result may hold at most 67108864 items, those of nested "
        f"lists included; this one would hold {made}",
    )
    # A space and a zero for each zero, a space and two braces for each group.
    line = 2 * 1000 * 2**40 + 3 * (2**41 - 1)
    assert written == (
        "Failure",
        "output size check failed: a line of OUTPUT may hold at most 1073741824 bytes, this one "
        f"would hold {line}",
    )
    assert in_a_message[0] == "Failure"
    start, end, length = in_a_message[1]
    assert start.startswith("Incorrect type found. Found " + "Group([" * 41 + "Value(0.0), " * 3)
    assert end.endswith(" more bytes left out) but expected Value")
    assert length < 17_000
    assert shared_word == ("result", 100_000, 1_000_000, True)
    # One report per failure, nothing on standard output but the outcomes.
    assert len(child.stderr_lines) == 4, child.stderr


def test_a_shared_text_converts_to_one_str(state):
    # Words of more than one character: Python keeps one str of each single character anyway.
    state.apply("two <- $0 $0\nword <- { aa } 2 expand")
    result = state.apply("word\nword\nbb two\n{ { { cc } } } 2 expand")
    assert result == ["aa", "aa", "aa", "aa", "bb", "bb", [["cc"]], [["cc"]]]
    # Copies made by expand and by substitution, within a statement, across statements (the
    # text of a stored body) and inside groups.
    assert all(item is result[0] for item in result[1:4])
    assert result[5] is result[4]
    assert result[7][0][0] is result[6][0][0]
    # Lists are never shared: each occurrence of a group is a list of its own.
    assert result[7] is not result[6] and result[7][0] is not result[6][0]
    result[6].append("changed")
    assert result[7] == [["cc"]]
