"""The worker pool under thread and memory limits: the call finishes on the threads there are or
raises MemoryError, the process lives on and the State stays usable."""

import ast
import os
import resource
import textwrap

import pytest

from child_limits import ADDRESS_SPACE_SOURCE

# A user id no other process runs as, so that a thread limit counts only the child's threads.
FRESH_UID = 54321

# One line of many words of several kinds: its result shows whether every word was classified,
# in order.
LONG_LINE = " ".join(f"{i} {i} mul" for i in range(1, 3001)) + " sum"
LONG_LINE_RESULT = [float(sum(i * i for i in range(1, 3001)))]
# The shortest line that the pool shares out among its threads.
SHORT_LINE = " ".join(["1"] * 64) + " sum"
SHORT_LINE_RESULT = [64.0]


def child_source(*parts):
    """A child's program from pieces of source, each indented on its own. Everything it imports
    is imported first: once it has become a fresh user it may no longer read an interpreter's
    library under root's home, as pyenv's are."""
    prelude = "import os, resource, threading\nimport zunta_py\ns = zunta_py.State()\n"
    return prelude + "".join(map(textwrap.dedent, parts))


def parse_lines(child):
    assert child.returncode == 0, child.stderr
    return [ast.literal_eval(line) for line in child.stdout.splitlines()]


def drop_to_thread_limit(extra_threads):
    """Source that leaves the child able to make `extra_threads` more threads: as root by
    becoming a fresh user under a limit of its own; otherwise only a limit of none can be set,
    the user's other processes already counting against it."""
    if os.geteuid() != 0 and extra_threads > 0:
        pytest.skip("a thread limit above zero needs a fresh user id, which needs root")
    return f"""
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid({FRESH_UID})
            os.setuid({FRESH_UID})
            limit = 1 + {extra_threads}
        else:
            limit = 0
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        """


def python_thread_refused():
    return """
        try:
            threading.Thread(target=lambda: None).start()
            print(repr("started"))
        except RuntimeError:
            print(repr("refused"))
        """


@pytest.mark.parametrize("extra_threads", [0, 2])
@pytest.mark.parametrize("pool_threads", ["2", "16"])
def test_thread_limit_leaves_the_work_to_the_threads_there_are(
    run_child, extra_threads, pool_threads
):
    # A leak check at exit needs a thread of its own and to trace the process, which a child
    # under a thread limit, and one that changed its user, may not do.
    sanitizer_options = {}
    if "ASAN_OPTIONS" in os.environ:
        sanitizer_options["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
    child = run_child(
        child_source(
            drop_to_thread_limit(extra_threads),
            f"""
            for _ in range(3):
                print(repr(s.apply({LONG_LINE!r})))
            try:
                s.apply("1 " * 500 + "`nowhere` 2")
            except zunta_py.Failure as failure:
                print(repr(str(failure)))
            """,
            python_thread_refused(),
            """
            print(repr(s.apply("f <- $0 1 +\\n41 f")))
            """
        ),
        ZUNTA_NUM_THREADS=pool_threads,
        **sanitizer_options,
    )
    lines = parse_lines(child)
    assert lines[:3] == [LONG_LINE_RESULT] * 3
    assert lines[3] == "Unknown function: nowhere"
    # The limit held: the pool took the threads it allowed (none are left for Python) or, when
    # the pool wanted fewer, Python could still take one.
    assert lines[4] == ("refused" if pool_threads == "16" or extra_threads == 0 else "started")
    assert lines[5] == [42.0]


def address_space_source():
    return ADDRESS_SPACE_SOURCE


@pytest.mark.unsanitized_only
@pytest.mark.parametrize("pool_threads", [None, "64", "512"])
def test_address_space_cap_leaves_the_pool_the_threads_that_fit(run_child, pool_threads):
    # The pool starts under a cap of 300 MB: of its threads (one per processor unless set) only
    # those whose stacks fit are made. What the threads took (their stacks, and memory pools of
    # the allocator for the first ones) may leave too little for the work itself, which then
    # raises MemoryError.
    child = run_child(
        child_source(
            address_space_source(),
            f"""
            if address_space() > 200_000_000:
                print(repr("too large to start with"))
                raise SystemExit
            resource.setrlimit(resource.RLIMIT_AS, (300_000_000, resource.RLIM_INFINITY))
            for line in ({SHORT_LINE!r}, {LONG_LINE!r}) * 2:
                try:
                    print(repr(s.apply(line)))
                except MemoryError:
                    print(repr("MemoryError"))
            lift()
            print(repr(s.apply({LONG_LINE!r})))
            """,
        ),
        # Empty counts as unset.
        ZUNTA_NUM_THREADS=pool_threads or "",
        ZUNTA_CPUS="",
    )
    lines = parse_lines(child)
    if lines == ["too large to start with"]:
        pytest.skip("the interpreter alone takes most of the address space of the cap")
    for outcome, result in zip(lines[:4], (SHORT_LINE_RESULT, LONG_LINE_RESULT) * 2):
        assert outcome in (result, "MemoryError")
    assert lines[4] == LONG_LINE_RESULT


@pytest.mark.unsanitized_only
@pytest.mark.parametrize("pool_threads", ["1", "8"])
def test_memory_running_out_in_the_pool_raises_memory_error(run_child, pool_threads):
    # A line of long plain words, whose tokens each hold a copy of their word, under caps from
    # below the line's own size to well above it: memory runs out before the classification,
    # in it (on whichever thread) or not at all.
    child = run_child(
        child_source(
            address_space_source(),
            """
            s.apply("1 2 3")  # starts the pool before the caps
            count = 10**5
            line = " ".join(["w" * 200] * count) + " len"
            size = len(line)
            outcomes = []
            for extra in range(size // 2, 3 * size, size // 10):
                cap(extra)
                try:
                    outcomes.append(s.apply(line) == [float(count)])
                except MemoryError:
                    outcomes.append("MemoryError")
                outcomes.append(s.apply("1 2 +") == [3.0])
                lift()
            print(repr(outcomes))
            print(repr(s.apply(line)))
            """
        ),
        ZUNTA_NUM_THREADS=pool_threads,
    )
    outcomes, lifted = parse_lines(child)
    calls, after_each = outcomes[0::2], outcomes[1::2]
    assert set(calls) <= {True, "MemoryError"}
    assert calls[0] == "MemoryError"
    assert all(after_each)
    assert lifted == [10.0**5]
