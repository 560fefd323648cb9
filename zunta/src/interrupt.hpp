// Interruption: how an embedder stops a long run from outside the language.
//
// The core knows nothing of signals. An embedder installs a check, a plain function that says
// whether the run on the calling thread is to stop (the Python module runs the interpreter's
// signal handlers in it). Evaluation steps count down to the next poll of that check (the step
// counter of limits.hpp), the front end calls it at every statement, and OUTPUT calls it when
// a signal cuts its write short.
// When it says stop, the run unwinds with `Interrupted`, which is not a language failure: no
// report is written, and the reason stays with the embedder, which made it.
#pragma once

#include <cstdint>
#include <exception>

namespace zunta {

// True when the run on the calling thread is to stop.
using InterruptCheck = bool (*)();

// Installs `check` for every thread of the process (nullptr: none, the default) and returns
// the check it replaces.
InterruptCheck install_interrupt_check(InterruptCheck check);

class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

// Calls the installed check now; throws Interrupted when it says stop.
void check_interrupt();

// Calls the installed check like check_interrupt and returns how many steps to count before
// the next poll: as many as the calling thread ran in about a millisecond lately, so that
// polls stay about that far apart however much work a step does.
std::uint32_t poll_interrupt();
// Forgets the calling thread's pace: the next intervals start from one step and grow as the
// steps prove cheap. For the start of a run, whose steps may cost nothing like the last one's.
void restart_poll_pace();

}  // namespace zunta
