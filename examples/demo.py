"""A short run of zunta programs through the zunta_py module, printing what each returns.

Lines written by OUTPUT go straight to the process's standard output, so this script flushes
its own prints to keep the two in order.
"""

import zunta_py


def show(state, code):
    print(f">>> {code!r}", flush=True)
    try:
        print("   ", state.apply(code), flush=True)
    except zunta_py.Failure as failure:
        # The language also reported the failure on standard error.
        print("    failure:", failure.args[0], flush=True)


state = zunta_py.State()

# Numbers and built-ins: a built-in takes its arguments from the tokens to its left.
show(state, "1 2 +")
show(state, "2 3 4 * +\n( 2 3 + ) 4 *")

# A block definition: the first condition that does not give 0 picks its body; the last line is
# the default body. $0 is the argument nearest the call.
show(state, "fact <-|\n$0 0 eq -> 1\n$0 $0 1 - fact *")
show(state, "5 fact\n10 fact")

# A one-line definition; it stays in the State for later calls.
show(state, "sq <- $0 $0 *")
show(state, "7 sq")

# A string literal is a group of characters; OUTPUT writes the text of its arguments as a line
# and leaves them in place.
show(state, '"hello, world" OUTPUT')
show(state, "1 2.5 x OUTPUT")

# Groups are data until released; expand repeats a group's contents.
show(state, "{ 1 2 } 3 expand sum")
show(state, "{ 1 2 } release +")

# Failures end the call with zunta_py.Failure, which derives from BaseException.
show(state, "1 add")
