"""The module and its State class as Python sees them: names, attributes, the failure class,
construction, and separate tables per object."""

import gc
import weakref

import pytest

import zunta_py
from zunta_py import State


def test_module_facts():
    assert zunta_py.__all__ == ["State"]
    assert type(zunta_py.__all__) is list
    assert zunta_py.__doc__ == ""
    assert zunta_py.State is State
    public = sorted(name for name in vars(zunta_py) if not name.startswith("__"))
    assert public == ["Failure", "State"]


def test_class_facts():
    assert type(State) is type
    assert State.__name__ == "State"
    assert State.__qualname__ == "State"
    assert State.__module__ == "builtins"
    assert State.__doc__ is None
    assert State.__bases__ == (object,)
    assert [name for name in vars(State) if not name.startswith("__")] == ["apply"]
    assert State.apply.__doc__ in (None, "")


def test_failure_class_facts():
    failure = zunta_py.Failure
    assert failure.__bases__ == (BaseException,)
    assert not issubclass(failure, Exception)
    assert failure.__name__ == "Failure"
    assert failure.__module__ == "zunta_py"


def test_not_subclassable():
    with pytest.raises(TypeError):

        class Derived(State):
            pass


def test_no_attribute_assignment_and_no_instance_dict():
    s = State()
    with pytest.raises(AttributeError):
        s.anything = 1
    assert not hasattr(s, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(s)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((1, 2), {}), ((), {"table": {}}), (("x",), {"a": 1, "b": [2]})],
)
def test_constructor_ignores_its_arguments(args, kwargs):
    s = State(*args, **kwargs)
    assert type(s) is State
    assert s.apply("f") == ["f"]  # an empty table: f is a plain word
    assert s.apply("1 2 +") == [3.0]


def test_objects_have_separate_tables():
    first, second = State(), State()
    first.apply("f <- 1")
    assert first.apply("f") == [1.0]
    assert second.apply("f") == ["f"]
    second.apply("f <- 2")
    assert first.apply("f") == [1.0]
    assert second.apply("f") == [2.0]


def test_many_objects_created_and_destroyed():
    states = [State() for _ in range(2000)]
    for i, s in enumerate(states):
        s.apply(f"f <- {i}\ng <-|\n$0 0 eq -> {{ {i} }}\n$0 1 -")
    assert [s.apply("f")[0] for s in states[::400]] == [0.0, 400.0, 800.0, 1200.0, 1600.0]
    del states
    gc.collect()
    assert State().apply("f") == ["f"]


def test_receiver_must_be_a_state():
    with pytest.raises(TypeError):
        State.apply(5, "1")
    with pytest.raises(TypeError):
        State.apply(object(), code="1")
