"""Signals during apply: a handler's exception stops an endless program and comes out of apply,
the State stays usable, and the interruption writes nothing to standard error.

Each case runs in a child process: signals go to a whole process, and the module writes
straight to the process's descriptors."""

import os
import signal
import subprocess
import sys
import threading
import time
from contextlib import contextmanager

import pytest

# The child's own SIGINT handling, whatever the process that started it ignores.
PRELUDE = """
import signal
import sys
import zunta_py
signal.signal(signal.SIGINT, signal.default_int_handler)
s = zunta_py.State()
s.apply("spin <- spin")
"""


@contextmanager
def child(source):
    """A child interpreter running `source`, its standard output and error on pipes."""
    env = dict(os.environ)
    env.pop("ZUNTA_BACKTRACE", None)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    process = subprocess.Popen(
        [sys.executable, "-c", PRELUDE + source],
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    # Should the child never stop, the reads below end when it is killed.
    watchdog = threading.Timer(20, process.kill)
    watchdog.start()
    try:
        yield process
    finally:
        watchdog.cancel()
        process.kill()
        process.communicate()


def finish(process):
    """The rest of the child's standard output and error, once it ended, and its status."""
    # Read through the pipes' own buffers, which may already hold lines past those read.
    out = process.stdout.read()
    err = process.stderr.read()
    return out, err, process.wait()


def test_sigint_stops_an_endless_program_with_keyboard_interrupt():
    source = """
try:
    s.apply("kept <- 7\\nspinning OUTPUT axe\\nspin")
except KeyboardInterrupt:
    print("interrupted", flush=True)
print(s.apply("kept 1 +"), flush=True)
"""
    with child(source) as process:
        assert process.stdout.readline() == b"spinning\n"
        time.sleep(0.3)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        assert process.stdout.readline() == b"interrupted\n"
        assert time.monotonic() - sent < 1.0
        rest = finish(process)
    assert rest == (b"[8.0]\n", b"", 0)


def test_sigint_stops_output_blocked_on_a_full_pipe():
    # Nobody reads the child's standard output until it is interrupted, so OUTPUT soon waits
    # on the full pipe.
    source = """
try:
    s.apply("spam <- a_line_of_output OUTPUT axe spam\\nspam")
except KeyboardInterrupt:
    sys.stderr.write("interrupted\\n")
    sys.stderr.flush()
print(s.apply("1 2 +"), file=sys.stderr, flush=True)
"""
    with child(source) as process:
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        assert process.stderr.readline() == b"interrupted\n"
        out, err, returncode = finish(process)
    assert (err, returncode) == (b"[3.0]\n", 0)
    assert set(out.splitlines()[:-1]) == {b"a_line_of_output"}


ALARM = """
def on_alarm(signum, frame):
{handler}
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.3)
try:
    s.apply("spin")
except BaseException as error:
    print(type(error).__name__, error.args)
print(s.apply("1 2 +"))
"""


@pytest.mark.parametrize(
    "handler, stopped_by",
    [
        ("    raise LookupError('rang')", "LookupError ('rang',)"),
        # A handler may run any Python code, apply on another State included; apply on the
        # State that is running is refused.
        (
            "    print(zunta_py.State().apply('1 2 OUTPUT +'))\n    s.apply('1')",
            "RuntimeError ('Already borrowed',)",
        ),
    ],
    ids=["own exception", "apply from the handler"],
)
def test_a_signal_handler_exception_comes_out_of_apply(run_child, handler, stopped_by):
    result = run_child(PRELUDE + ALARM.format(handler=handler))
    assert result.stderr == ""
    assert result.returncode == 0
    lines = result.stdout.splitlines()
    assert lines[-2:] == [stopped_by, "[3.0]"]
