import os
import subprocess
import sys

import pytest

import zunta_py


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
