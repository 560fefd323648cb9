"""State.apply from Python: its argument checks and their messages, the conversion of every
kind of result, and definitions kept from one call to the next."""

import math
import threading

import pytest

import zunta_py

MISSING = "State.apply() missing 1 required positional argument: 'code'"
MULTIPLE = "State.apply() got multiple values for argument 'code'"


def positional(count):
    return f"State.apply() takes 1 positional arguments but {count} were given"


def unexpected(name):
    return f"State.apply() got an unexpected keyword argument '{name}'"


def not_a_str(type_name):
    return f"argument 'code': '{type_name}' object cannot be converted to 'PyString'"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, MISSING),
        (("1", "2"), {}, positional(2)),
        (("1", "2", "3"), {}, positional(3)),
        # Too many positional arguments is found before any keyword is looked at.
        (("1", "2"), {"bogus": 1}, positional(2)),
        (("1",), {"code": "2"}, MULTIPLE),
        ((), {"cod": "1"}, unexpected("cod")),
        (("1",), {"x": 1}, unexpected("x")),
        ((), {"code": "1", "x": 1}, unexpected("x")),
        # The first keyword in error ends the matching.
        ((), {"y": 1, "code": "1", "x": 1}, unexpected("y")),
        (("1",), {"code": "2", "x": 1}, MULTIPLE),
        ((), {"\ud800": 1}, unexpected("\ud800")),
        ((5,), {}, not_a_str("int")),
        ((), {"code": 5}, not_a_str("int")),
        ((b"1 2 +",), {}, not_a_str("bytes")),
        ((None,), {}, not_a_str("NoneType")),
        ((["1"],), {}, not_a_str("list")),
    ],
)
def test_argument_errors(state, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        state.apply(*args, **kwargs)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)
    assert state.apply("1 2 +") == [3.0]  # the borrow was given back


def test_not_a_str_names_the_qualified_type(state):
    class Outer:
        class Inner:
            pass

    with pytest.raises(TypeError) as info:
        state.apply(Outer.Inner())
    qualname = "test_not_a_str_names_the_qualified_type.<locals>.Outer.Inner"
    assert str(info.value) == not_a_str(qualname)


def test_code_by_keyword_and_by_position(state):
    assert state.apply(code="1 2 +") == state.apply("1 2 +") == [3.0]


def test_str_subclass_is_read_by_its_content(state):
    class Text(str):
        def __str__(self):
            return "99"

        def encode(self, *args, **kwargs):
            return b"99"

    assert state.apply(Text("1 2 add")) == [3.0]
    assert state.apply(code=Text("'a'")) == ["a"]


def test_lone_surrogate_raises_the_interpreters_encoding_error(state):
    with pytest.raises(UnicodeEncodeError) as info:
        state.apply("1 \ud800 2")
    assert type(info.value) is UnicodeEncodeError
    assert info.value.encoding == "utf-8"
    assert state.apply("1") == [1.0]


@pytest.mark.parametrize(
    "code, expected",
    [
        ("", []),
        ("\n  \n\t\n", []),
        ("f <- 1", []),
        ("1 2 add", [3.0]),
        ("1\n2", [1.0, 2.0]),
        ("1 2\n\n3 4 +", [1.0, 2.0, 7.0]),
        ("0.1 0.2 +", [0.1 + 0.2]),
        ("1e308 10 *", [math.inf]),
        ("-inf", [-math.inf]),
        ("'a'", ["a"]),
        ("x", ["x"]),
        ("(", ["("]),
        (")", [")"]),
        ("{", ["{"]),
        ("1  2", [1.0, "", 2.0]),
        ("{ 1 2 } 3", [[1.0, 2.0], 3.0]),
        ("{ }", [[]]),
        ("{ 1 { 2 { x } } }", [[1.0, [2.0, ["x"]]]]),
        ('"hi"', [["h", "i"]]),
        ('""', [[]]),
        ('"é€😀"', [["é", "€", "😀"]]),
        ('"hello, world (é)"', [list("hello, world (é)")]),
        ("$0", ["0..=0"]),
        ("$3..1", ["1..=3"]),
        ("$..2", ["..2"]),
        ("$2..", ["2.."]),
        ("$18446744073709551615", ["18446744073709551615..=18446744073709551615"]),
        # Built-in functions, as data and inside groups, come back as their first name.
        ("`add`", ["add"]),
        ("`+`", ["add"]),
        ("`>`", [">"]),
        ("`||` `OUTPUT`", ["or", "OUTPUT"]),
        ("{ + - * / }", [["add", "sub", "mul", "div"]]),
        # User-function names, quoted or inside a group, come back as the name.
        ("f <- 1\n`f` { f }", ["f", ["f"]]),
    ],
)
def test_result_conversion(state, code, expected):
    result = state.apply(code)
    assert type(result) is list
    assert result == expected
    assert same_types(result, expected)


def same_types(result, expected):
    if type(result) is not type(expected):
        return False
    if isinstance(result, list):
        return len(result) == len(expected) and all(map(same_types, result, expected))
    return True


@pytest.mark.parametrize(
    "code, check",
    [
        ("nan", math.isnan),
        ("-0", lambda x: x == 0.0 and math.copysign(1.0, x) < 0),
        ("0", lambda x: x == 0.0 and math.copysign(1.0, x) > 0),
        ("inf", lambda x: x == math.inf),
    ],
)
def test_special_floats_keep_their_value(state, code, check):
    (value,) = state.apply(code)
    assert type(value) is float
    assert check(value)


def test_large_flat_and_nested_results(state):
    assert state.apply("{ 1 } 100000 expand") == [1.0] * 100000
    assert state.apply("{ { 'a' x } } 1000 expand 7") == [["a", "x"]] * 1000 + [7.0]


def test_definitions_are_kept_across_calls(state):
    assert state.apply("sq <- $0 $0 *") == []
    assert state.apply("3 sq") == [9.0]
    state.apply("fact <-|\n$0 0 eq -> 1\n$0 $0 1 - fact *")
    assert state.apply("5 fact\n4 sq") == [120.0, 16.0]
    state.apply("sq <- $0")
    assert state.apply("3 sq") == [3.0]


def nesting_depth(value):
    depth = 0
    while isinstance(value, list):
        depth += 1
        value = value[0] if value else None
    return depth


@pytest.mark.unsanitized_only
def test_the_deepest_groups_convert_even_on_a_small_thread_stack(state):
    deepest = "{ " * 1000 + "7" + " }" * 1000
    (result,) = state.apply(deepest)
    assert nesting_depth(result) == 1000
    with pytest.raises(zunta_py.Failure):
        state.apply("{ " + deepest + " }")

    depths = []
    previous = threading.stack_size(1 << 20)
    try:
        worker = threading.Thread(
            target=lambda: depths.append(nesting_depth(state.apply(deepest)[0]))
        )
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert depths == [1000]
