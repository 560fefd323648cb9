"""Benchmarks of zunta as Python sees it, each beside a plain-Python yardstick run in the same
process:

- fib: a recursive user function through State.apply against CPython's own recursive fib,
  and against Lua 5.4's when lua5.4 is installed;
- the accumulator loop (a tail-recursive function of two arguments) at 10^6 against a Python
  while loop doing the same sums, once with single references ($1 $0) and once with a range
  ($1..0);
- recursions of three and of four arguments with two calls per level against the same in
  CPython;
- fib whose condition calls a user function against the same in CPython;
- fib whose two recursive calls each stand in a bracket group, against CPython's fib;
- result conversion: a list of a million numbers handed back to Python against
  array('d').tolist() of a million doubles.

Run it with the interpreter the module was built for, the module on PYTHONPATH (as
scripts/bench.sh does). Times are the best of several repeats, with the garbage collector
off as timeit does. The figures come last, one "figure:" line each, as ratios with their goals.
"""

import gc
import shutil
import subprocess
import sys
import time
from array import array

try:
    import zunta_py
except ImportError as error:
    sys.exit(f"bench.py: cannot import zunta_py ({error}); put its build directory on "
             "PYTHONPATH, or run scripts/bench.sh")

FIB_N = 25
FIB_DEFINITION = "fib <-|\n$0 2 < -> $0\n$0 1 - fib $0 2 - fib +"
FIB_REPEATS = 31
LOOP_N = 1_000_000
LOOP_DEFINITION = "loop <-|\n$0 0 eq -> $1\n$1 $0 + $0 1 - loop"
LOOP_REPEATS = 15
RANGE_LOOP_DEFINITION = "loop <-|\n$0 0 eq -> $1\n$1..0 + $0 1 - loop"
# tri(a, b, c): a + b once c is below 1, else tri(a, b + 1, c - 1) + tri(b, a, c - 2).
TRI_C = 22
TRI_DEFINITION = "tri <-|\n$0 1 < -> $2 $1 +\n$2 $1 1 + $0 1 - tri $1 $2 $0 2 - tri +"
TRI_REPEATS = 31
# quad(a, b, c, d): a + b + c + d once d is below 1, else quad(b, c, a, d - 1) + quad(c, a, b, d - 2).
QUAD_D = 20
QUAD_DEFINITION = ("quad <-|\n$0 1 < -> $3 $2 + $1 + $0 +\n"
                   "$2 $1 $3 $0 1 - quad $1 $3 $2 $0 2 - quad +")
QUAD_REPEATS = 31
FIBC_N = 22
FIBC_DEFINITION = "small <- $0 2 <\nfibc <-|\n$0 small -> $0\n$0 1 - fibc $0 2 - fibc +"
FIBC_REPEATS = 31
FIBB_N = 22
FIBB_DEFINITION = "fibb <-|\n$0 2 < -> $0\n( $0 1 - fibb ) ( $0 2 - fibb ) +"
FIBB_REPEATS = 31
# fib written with "if" choosing between two groups, and Takeuchi's function (three arguments,
# four calls a step, three of them arguments of the fourth).
FIBIF_N = 22
FIBIF_DEFINITION = "fibif <- { $0 1 - fibif $0 2 - fibif + } { $0 } $0 2 < if"
FIBIF_REPEATS = 31
TAK_ARGUMENTS = (18, 12, 6)
TAK_DEFINITION = ("tak <-|\n$1 $2 < -> $2 1 - $1 $0 tak $1 1 - $0 $2 tak $0 1 - $2 $1 tak tak\n"
                  "$0")
TAK_REPEATS = 31
LUA_FIB = """
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local best = math.huge
for _ = 1, %d do
  local start = os.clock()
  local result = fib(%d)
  best = math.min(best, os.clock() - start)
  assert(result == 75025)
end
print(best)
"""
LIST_SIZE = 1_000_000
LIST_REPEATS = 7


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def accumulate(total, n):
    while n != 0:
        total += n
        n -= 1
    return total


def tri(a, b, c):
    if c < 1:
        return a + b
    return tri(a, b + 1, c - 1) + tri(b, a, c - 2)


def quad(a, b, c, d):
    if d < 1:
        return a + b + c + d
    return quad(b, c, a, d - 1) + quad(c, a, b, d - 2)


def small(n):
    return n < 2


def fibc(n):
    if small(n):
        return n
    return fibc(n - 1) + fibc(n - 2)


def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


def best_time(run, repeats):
    """The shortest of `repeats` timed calls of `run`, in seconds, and its last result."""
    (best,), result = best_times([run], repeats)
    return best, result


def best_times(runs, repeats):
    """The shortest of `repeats` timed calls of each of `runs`, in seconds, and the last result
    of the first. The runs take turns, one call each per round, so that a change in the
    machine's speed while they run (other work on it, a clock that moves) reaches all of them
    alike, and a ratio of their times stays what the programs make it."""
    best = [float("inf")] * len(runs)
    result = None
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            for index, run in enumerate(runs):
                value = None  # drop the last result before timing the next
                start = time.perf_counter()
                value = run()
                best[index] = min(best[index], time.perf_counter() - start)
                if index == 0:
                    result = value
                value = None
    finally:
        if enabled:
            gc.enable()
    return best, result


def check(what, got, expected):
    if got != expected:
        sys.exit(f"bench.py: {what} gave {got!r}, expected {expected!r}")


def figure(what, ratio, goal_op, goal):
    met = ratio <= goal if goal_op == "<=" else ratio >= goal
    print(f"figure: {what}: {ratio:.2f} (goal {goal_op} {goal:g}) "
          f"{'met' if met else 'NOT met'}")


def milliseconds(seconds):
    return f"{seconds * 1e3:.2f} ms"


def bench_fib():
    state = zunta_py.State()
    state.apply(FIB_DEFINITION)
    expression = f"{FIB_N} fib"
    check(f"fib({FIB_N})", fib(FIB_N), 75025)
    (zunta_time, python_time), result = best_times(
        [lambda: state.apply(expression), lambda: fib(FIB_N)], FIB_REPEATS)
    check(expression, result, [75025.0])
    print(f"fib {FIB_N}: zunta {milliseconds(zunta_time)}, "
          f"CPython {milliseconds(python_time)}")
    figures = [(f"fib({FIB_N}), zunta / CPython", zunta_time / python_time, "<=", 1.0)]
    lua = shutil.which("lua5.4")
    if lua:
        # Lua times its own runs with os.clock, the best of as many as ours.
        output = subprocess.run([lua, "-e", LUA_FIB % (FIB_REPEATS, FIB_N)], check=True,
                                capture_output=True, text=True).stdout
        lua_time = float(output.split()[-1])
        print(f"fib {FIB_N}: Lua 5.4 {milliseconds(lua_time)}")
        figures.append((f"fib({FIB_N}), zunta / Lua 5.4", zunta_time / lua_time, "<=", 2.0))
    return figures


def bench_loop():
    expression = f"0 {LOOP_N} loop"
    expected = LOOP_N * (LOOP_N + 1) / 2
    check("the while loop", accumulate(0, LOOP_N), expected)
    figures = []
    for definition, what in [(LOOP_DEFINITION, "accumulator loop"),
                             (RANGE_LOOP_DEFINITION, "accumulator loop with a range")]:
        state = zunta_py.State()
        state.apply(definition)
        (zunta_time, python_time), result = best_times(
            [lambda: state.apply(expression), lambda: accumulate(0, LOOP_N)], LOOP_REPEATS)
        check(f"{expression} ({what})", result, [expected])
        print(f"{what} {LOOP_N}: zunta {milliseconds(zunta_time)}, "
              f"CPython while {milliseconds(python_time)}")
        figures.append((f"{what} at {LOOP_N}, zunta / CPython while", zunta_time / python_time,
                        "<=", 1.0))
    return figures


def bench_recursion(definition, expression, python_call, repeats, label):
    """One recursive program in zunta and in CPython, its time as a ratio against CPython's."""
    state = zunta_py.State()
    state.apply(definition)
    expected = python_call()
    (zunta_time, python_time), result = best_times([lambda: state.apply(expression), python_call],
                                                   repeats)
    check(expression, result, [float(expected)])
    print(f"{expression}: zunta {milliseconds(zunta_time)}, CPython {milliseconds(python_time)}")
    return [(f"{label}, zunta / CPython", zunta_time / python_time, "<=", 1.0)]


def bench_fibc():
    check(f"fibc({FIBC_N})", fibc(FIBC_N), fib(FIBC_N))
    return bench_recursion(FIBC_DEFINITION, f"{FIBC_N} fibc", lambda: fibc(FIBC_N), FIBC_REPEATS,
                           f"fib({FIBC_N}) whose condition calls a function")


def bench_fibb():
    return bench_recursion(FIBB_DEFINITION, f"{FIBB_N} fibb", lambda: fib(FIBB_N), FIBB_REPEATS,
                           f"fib({FIBB_N}) with its calls in bracket groups")


def bench_fibif():
    return bench_recursion(FIBIF_DEFINITION, f"{FIBIF_N} fibif", lambda: fib(FIBIF_N),
                           FIBIF_REPEATS, f"fib({FIBIF_N}) choosing by if between two groups")


def bench_tak():
    x, y, z = TAK_ARGUMENTS
    return bench_recursion(TAK_DEFINITION, f"{x} {y} {z} tak", lambda: tak(x, y, z), TAK_REPEATS,
                           f"Takeuchi's function tak({x}, {y}, {z})")


def bench_tri():
    return bench_recursion(TRI_DEFINITION, f"0 0 {TRI_C} tri", lambda: tri(0, 0, TRI_C),
                           TRI_REPEATS, f"three-argument recursion tri(0, 0, {TRI_C})")


def bench_quad():
    return bench_recursion(QUAD_DEFINITION, f"1 2 3 {QUAD_D} quad", lambda: quad(1, 2, 3, QUAD_D),
                           QUAD_REPEATS, f"four-argument recursion quad(1, 2, 3, {QUAD_D})")


def bench_conversion():
    state = zunta_py.State()
    expression = f"{{ 1 }} {LIST_SIZE} expand"
    # The whole apply: parse, evaluation, conversion of the million numbers.
    apply_time, result = best_time(lambda: state.apply(expression), LIST_REPEATS)
    check(f"the length of {expression}", len(result), LIST_SIZE)
    check(f"the numbers of {expression}", set(result), {1.0})
    result = None
    # The same evaluation with one number to convert.
    evaluate_time, result = best_time(lambda: state.apply(expression + " len"), LIST_REPEATS)
    check(f"{expression} len", result, [float(LIST_SIZE)])
    doubles = array("d", [1.0]) * LIST_SIZE
    tolist_time, result = best_time(doubles.tolist, LIST_REPEATS)
    check("the length of tolist()", len(result), LIST_SIZE)
    result = None
    print(f"a million numbers: zunta apply {milliseconds(apply_time)} "
          f"(of which evaluation, from the same program with len, "
          f"{milliseconds(evaluate_time)}), array.tolist {milliseconds(tolist_time)}")
    conversion_time = max(apply_time - evaluate_time, 0.0)
    return [
        ("a million numbers to Python, zunta apply / array.tolist",
         apply_time / tolist_time, "<=", 3.0),
        ("the same, conversion alone (apply less the apply with len) / array.tolist",
         conversion_time / tolist_time, "<=", 3.0),
    ]


def main():
    print(f"Python {sys.version.split()[0]} at {sys.executable}")
    figures = (bench_fib() + bench_loop() + bench_tri() + bench_quad() + bench_fibc() +
               bench_fibb() + bench_fibif() + bench_tak() + bench_conversion())
    print()
    for what, ratio, goal_op, goal in figures:
        figure(what, ratio, goal_op, goal)


if __name__ == "__main__":
    main()
