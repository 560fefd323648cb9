"""Python code that runs inside a call (a collector callback while the result converts): a
second call on the same State is refused with "Already borrowed", another State serves it."""

import gc

import zunta_py
from conftest import needs_collector_inside_calls


@needs_collector_inside_calls
def test_reentry_while_a_large_result_converts(state):
    other = zunta_py.State()
    refusals, other_results = [], []

    def hook(phase, info):
        if phase != "start":
            return
        # Wrong arguments do not matter: the borrow is tested first.
        for call in (lambda: state.apply("1"), lambda: state.apply(), lambda: state.apply(5)):
            try:
                call()
            except RuntimeError as error:
                refusals.append((type(error), error.args))
        other_results.append(other.apply("1 2 +"))

    threshold = gc.get_threshold()
    gc.callbacks.append(hook)
    gc.set_threshold(10)
    try:
        result = state.apply("{ { 1 'a' } } 20000 expand 5")
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(hook)

    assert result == [[1.0, "a"]] * 20000 + [5.0]
    assert refusals, "the collector never ran during the call"
    assert set(refusals) == {(RuntimeError, ("Already borrowed",))}
    assert other_results and all(r == [3.0] for r in other_results)
    assert state.apply("1 2 +") == [3.0]
