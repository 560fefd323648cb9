#!/usr/bin/env bash
# The main job: installs the Debian packages the build needs if they are missing, builds the
# Python module if needed, then runs examples/demo.py through it with the same interpreter and
# prints the results.
#
# Environment: ZUNTA_PYTHON (default /usr/bin/python3) picks the interpreter; ZUNTA_BUILD_ROOT
# (default <repo>/build) holds the build directory.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${ZUNTA_BUILD_ROOT:-$ROOT/build}
PYTHON=${ZUNTA_PYTHON:-/usr/bin/python3}
DIR=$BUILD_ROOT/run
LOG=$BUILD_ROOT/run-build.log

source "$ROOT/scripts/common.sh"

bash "$ROOT/scripts/install-deps.sh" run
generator_for "$DIR"

mkdir -p "$BUILD_ROOT"
echo "building the zunta_py module for $PYTHON (log: $LOG)"
# Configured every time: a configure that failed before leaves a cache but nothing to build,
# and on a finished configuration a second one is quick.
if ! {
  cmake -S "$ROOT" -B "$DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPython3_EXECUTABLE="$PYTHON" -DZUNTA_PYTHON_MODULE=ON -DZUNTA_TESTS=OFF \
    -DZUNTA_BENCHMARKS=OFF &&
    cmake --build "$DIR" -j "$(nproc)" --target zunta_py
} >"$LOG" 2>&1; then
  cat "$LOG"
  echo "the build failed" >&2
  exit 1
fi

echo
PYTHONPATH=$DIR/python${PYTHONPATH:+:$PYTHONPATH} exec "$PYTHON" "$ROOT/examples/demo.py"
