"""The worker pool under thread and memory limits: the call finishes on the threads there are or
raises MemoryError, the process lives on and the State stays usable."""

import ast
import os
import resource
import textwrap

import pytest

# A user id no other process runs as, so that a thread limit counts only the child's threads.
FRESH_UID = 54321

# One line of many words of several kinds: its result shows whether every word was classified,
# in order.
LONG_LINE = " ".join(f"{i} {i} mul" for i in range(1, 3001)) + " sum"
LONG_LINE_RESULT = [float(sum(i * i for i in range(1, 3001)))]


def child_source(*parts):
    """A child's program from pieces of source, each indented on its own."""
    return "import zunta_py\ns = zunta_py.State()\n" + "".join(map(textwrap.dedent, parts))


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
        import os, resource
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
        import threading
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
    )
    lines = parse_lines(child)
    assert lines[:3] == [LONG_LINE_RESULT] * 3
    assert lines[3] == "Unknown function: nowhere"
    # The limit held: the pool took the threads it allowed (none are left for Python) or, when
    # the pool wanted fewer, Python could still take one.
    assert lines[4] == ("refused" if pool_threads == "16" or extra_threads == 0 else "started")
    assert lines[5] == [42.0]


def address_space_source():
    return """
        import resource
        def address_space():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024
        def cap(extra):
            limit = address_space() + extra
            resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
        def lift():
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        """


@pytest.mark.parametrize("pool_threads", ["64", "512"])
def test_address_space_cap_leaves_the_pool_the_threads_that_fit(run_child, pool_threads):
    # The pool starts under the cap. 64 threads' stacks fit in it, of 512 only some; what the
    # threads took (their stacks, and memory pools of the allocator for the first ones) may
    # leave too little for the work itself, which then raises MemoryError.
    child = run_child(
        child_source(
            address_space_source(),
            f"""
            cap(128 << 20)
            for _ in range(3):
                try:
                    print(repr(s.apply({LONG_LINE!r})))
                except MemoryError:
                    print(repr("MemoryError"))
            lift()
            print(repr(s.apply({LONG_LINE!r})))
            """,
        ),
        ZUNTA_NUM_THREADS=pool_threads,
    )
    lines = parse_lines(child)
    assert all(line in (LONG_LINE_RESULT, "MemoryError") for line in lines[:3])
    assert lines[3] == LONG_LINE_RESULT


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
            for extra in range(size // 2, 3 * size, size // 20):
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
