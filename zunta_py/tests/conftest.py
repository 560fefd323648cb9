"""Shared fixtures: a fresh State per test, and a runner of Python child processes whose
standard output, standard error and exit status a test reads."""

import os
import subprocess
import sys

import pytest

import zunta_py


# Up to 3.11 the collector runs inside the allocation that crosses its threshold, so Python code
# (a gc callback) runs in the middle of a call that makes many lists. From 3.12 on it only runs
# between bytecodes, so no Python code can run inside apply at all.
needs_collector_inside_calls = pytest.mark.skipif(
    sys.version_info >= (3, 12),
    reason="from Python 3.12 on the collector never runs inside a C call, "
    "so apply cannot be re-entered",
)


@pytest.fixture
def state():
    return zunta_py.State()


class ChildResult:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout.decode("utf-8")
        self.stderr = completed.stderr.decode("utf-8")

    @property
    def stderr_lines(self):
        return self.stderr.splitlines()


@pytest.fixture
def run_child():
    """Runs Python source in a fresh interpreter and returns what reached its descriptors 1 and 2.

    The module writes OUTPUT lines and failure reports straight to the process's descriptors,
    so only a child process shows exactly what was written.
    """

    def run(source, **extra_env):
        env = dict(os.environ)
        env.pop("ZUNTA_BACKTRACE", None)
        env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        env.update(extra_env)
        completed = subprocess.run(
            [sys.executable, "-c", source],
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=300,
        )
        return ChildResult(completed)

    return run
