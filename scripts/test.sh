#!/usr/bin/env bash
# Installs the Debian packages the tests need if they are missing, then builds and runs every
# test of the project:
#   main          core tests (GoogleTest) and the Python suite (pytest) under Debian's python3
#   python-3.x    the module built for other interpreters, the whole Python suite on each
#   sanitize      the core tests again with AddressSanitizer and UndefinedBehaviorSanitizer,
#                 the differential test's 100,000 programs included, with small thresholds
#   tsan          the pooled tokenizer tests under ThreadSanitizer
#   threads-N     the tokenizer tests with a worker pool of N threads
#   packaging     pip builds and installs the module from the source tree, for each interpreter
#   python-asan   the Python suite, but for the tests marked unsanitized_only, against the
#                 module built with ASan and UBSan, at a release build's thresholds
#   fuzz          libFuzzer with ASan and UBSan over whole program runs, for a bounded time,
#                 with small thresholds
# Small thresholds (ZUNTA_SMALL_THRESHOLDS=ON) make the sizes past which the core takes another
# path tiny, so that those paths run on the small inputs of tests and fuzzing too.
# Every step runs even when an earlier one failed; the exit status is non-zero if any failed.
# To add a step: write a function and list it in the run_step calls at the bottom.
#
# Environment: ZUNTA_BUILD_ROOT (default <repo>/build) holds one build directory per step;
# ZUNTA_PYTHON (default /usr/bin/python3) is the primary interpreter; pyenv's interpreters are
# looked for under PYENV_ROOT (default: what `pyenv root` says, else ~/.pyenv).
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${ZUNTA_BUILD_ROOT:-$ROOT/build}
PRIMARY_PYTHON=${ZUNTA_PYTHON:-/usr/bin/python3}
JOBS=$(nproc)
DEBIAN_PYTHON_PACKAGES=/usr/lib/python3/dist-packages
source "$ROOT/scripts/common.sh"

# No step can run without the packages.
bash "$ROOT/scripts/install-deps.sh" test || exit 1

# configure DIR [cmake options...]
configure() {
  local dir=$1
  shift
  generator_for "$dir"
  cmake -S "$ROOT" -B "$dir" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# build DIR [targets...]
build() {
  local dir=$1
  shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$JOBS" "${targets[@]}"
}

step_main() {
  local dir=$BUILD_ROOT/main
  configure "$dir" -DPython3_EXECUTABLE="$PRIMARY_PYTHON" -DZUNTA_PYTHON_MODULE=ON \
    -DZUNTA_TESTS=ON &&
    build "$dir" &&
    (cd "$dir" && ctest --output-on-failure -j "$JOBS")
}

# pyenv's folder of installed versions: from PYENV_ROOT, else as pyenv itself says, else its
# default place.
pyenv_versions() {
  local root=${PYENV_ROOT:-}
  [[ -n $root ]] || root=$(pyenv root 2>/dev/null) || root=
  echo "${root:-$HOME/.pyenv}/versions"
}

# The interpreter of pyenv's version MAJOR.MINOR, if this machine has it.
pyenv_python() {
  local found
  for found in "$(pyenv_versions)/$1".*/bin/python3; do
    [[ -x $found ]] && echo "$found" && return 0
  done
  return 1
}

# A step that cannot run here: skipped (status 77) when optional, failed when required.
skip_unless_required() {
  if [[ $1 == required ]]; then
    echo "this step is required"
    return 1
  fi
  return 77
}

# step_python VERSION required|optional
step_python() {
  local version=$1 need=$2 python
  if ! python=$(pyenv_python "$version"); then
    echo "skipped: no Python $version here (looked in $(pyenv_versions)/$version.*)"
    skip_unless_required "$need"
    return
  fi
  local why
  if ! why=$(PYTHONPATH=$DEBIAN_PYTHON_PACKAGES "$python" -c 'import pytest' 2>&1); then
    echo "skipped: Debian's pytest does not run on $python:"
    echo "$why" | tail -n 3
    skip_unless_required "$need"
    return
  fi
  local dir=$BUILD_ROOT/python-$version
  configure "$dir" -DPython3_EXECUTABLE="$python" -DZUNTA_PYTHON_MODULE=ON -DZUNTA_TESTS=OFF \
    -DZUNTA_BENCHMARKS=OFF &&
    build "$dir" zunta_py &&
    PYTHONPATH=$dir/python:$DEBIAN_PYTHON_PACKAGES PYTHONDONTWRITEBYTECODE=1 \
      "$python" -m pytest -q -p no:cacheprovider "$ROOT/zunta_py/tests"
}

step_sanitize() {
  local dir=$BUILD_ROOT/sanitize
  configure "$dir" -DZUNTA_SANITIZE=address,undefined -DZUNTA_PYTHON_MODULE=OFF \
    -DZUNTA_BENCHMARKS=OFF -DZUNTA_TESTS=ON -DZUNTA_SMALL_THRESHOLDS=ON &&
    build "$dir" &&
    (cd "$dir" && ctest --output-on-failure -j "$JOBS")
}

# The tokenizer and its worker pool, whose every hand-over goes through a mutex or an atomic the
# race detector sees.
step_tsan() {
  local dir=$BUILD_ROOT/tsan
  configure "$dir" -DZUNTA_SANITIZE=thread -DZUNTA_PYTHON_MODULE=OFF -DZUNTA_BENCHMARKS=OFF \
    -DZUNTA_TESTS=ON &&
    build "$dir" zunta_tests &&
    ZUNTA_NUM_THREADS=8 TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
      "$dir/zunta/zunta_tests" --gtest_filter='Tokenize*'
}

# step_threads N: the tokenizer tests of the main build with N workers.
step_threads() {
  ZUNTA_NUM_THREADS=$1 "$BUILD_ROOT/main/zunta/zunta_tests" --gtest_filter='Tokenize*'
}

# The module built with AddressSanitizer and UndefinedBehaviorSanitizer, loaded into the plain
# interpreter with the runtime preloaded (and libstdc++, whose throw it intercepts). Any invalid
# access stops the run; of the leaks reported at exit only those with a frame in our code count,
# since the interpreter itself leaves objects behind at exit. Left out: the tests marked
# unsanitized_only (see zunta_py/tests/pytest.ini).
step_python_asan() {
  local dir=$BUILD_ROOT/python-asan
  configure "$dir" -DPython3_EXECUTABLE="$PRIMARY_PYTHON" -DZUNTA_PYTHON_MODULE=ON \
    -DZUNTA_TESTS=OFF -DZUNTA_BENCHMARKS=OFF -DZUNTA_SANITIZE=address,undefined &&
    build "$dir" zunta_py || return 1
  local logs=$dir/asan-logs
  rm -rf "$logs" && mkdir -p "$logs"
  (
    ulimit -s 65536
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so.6)" \
      PYTHONMALLOC=malloc ASAN_OPTIONS="detect_leaks=1:log_path=$logs/asan" \
      LSAN_OPTIONS="exitcode=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      PYTHONPATH=$dir/python PYTHONDONTWRITEBYTECODE=1 timeout 900 \
      "$PRIMARY_PYTHON" -m pytest -q -p no:cacheprovider "$ROOT/zunta_py/tests" \
      -m "not unsanitized_only"
  ) || return 1
  # One log per process; a report block runs from its "leak of" line to the next blank line.
  local ours
  ours=$(awk '/(Direct|Indirect) leak of/ { block = $0; keep = 0; next }
              block != "" && /^$/ { if (keep) print block; block = ""; next }
              block != "" { block = block "\n" $0; if ($0 ~ /zunta/) keep = 1 }
              END { if (block != "" && keep) print block }' "$logs"/asan.* 2>/dev/null)
  if grep -l "ERROR: AddressSanitizer\|runtime error:" "$logs"/asan.* 2>/dev/null; then
    echo "sanitizer errors reported (see the logs above)"
    return 1
  fi
  if [[ -n $ours ]]; then
    echo "leaks in our code:"
    echo -e "$ours"
    return 1
  fi
  echo "no invalid access, no leak in our code"
}

# ZUNTA_FUZZ_SECONDS (default 180) sets the fuzzing time; see fuzz/run.sh.
step_fuzz() {
  bash "$ROOT/fuzz/run.sh" "$BUILD_ROOT/fuzz"
}

# check_installed PYTHON [PYTHONPATH [FROM]]: the zunta_py that PYTHON imports (outside the tree)
# comes from FROM, else PYTHONPATH, else PYTHON's own environment, and works.
check_installed() {
  local from=${3:-${2:-$(dirname "$(dirname "$1")")}}
  (cd /tmp && PYTHONPATH=${2:-} "$1" -c '
import sys, zunta_py
assert zunta_py.__file__.startswith(sys.argv[1]), zunta_py.__file__
assert zunta_py.State().apply("2 3 *") == [6.0]
print("installed module works:", zunta_py.__file__)' "$from")
}

PIP=(-m pip install --no-deps --no-index --disable-pip-version-check --root-user-action=ignore
  --quiet)

# pip_into_venv PYTHON NAME: the README's way, pip in a fresh virtual environment of PYTHON.
pip_into_venv() {
  local venv=$BUILD_ROOT/pip-venv-$2
  rm -rf "$venv"
  "$1" -m venv "$venv" && (cd "$ROOT" && "$venv/bin/python" "${PIP[@]}" .) &&
    check_installed "$venv/bin/python"
}

# pip builds the module through the tree's own backend (zunta_py/pip_backend.py), which needs no
# package: into a virtual environment of Debian's python3 and of every pyenv interpreter the
# tests cover (3.10 required), and with --no-build-isolation into a --target folder.
step_packaging() {
  local failed=0 version python
  pip_into_venv "$PRIMARY_PYTHON" primary || failed=1
  for version in 3.10 3.12 3.13; do
    if python=$(pyenv_python "$version"); then
      pip_into_venv "$python" "$version" || failed=1
    elif [[ $version == 3.10 ]]; then
      echo "no Python 3.10 here (looked in $(pyenv_versions)/3.10.*)"
      failed=1
    fi
  done
  # An editable install leaves the module in its build directory, which a .pth file names.
  local editable=$BUILD_ROOT/pip-venv-editable
  rm -rf "$editable"
  "$PRIMARY_PYTHON" -m venv "$editable" &&
    (cd "$ROOT" && "$editable/bin/python" "${PIP[@]}" --editable .) &&
    check_installed "$editable/bin/python" "" "${ZUNTA_BUILD_ROOT:-$ROOT/build}/pip-" ||
    failed=1
  local target=$BUILD_ROOT/pip-target
  rm -rf "$target"
  (cd "$ROOT" && "$PRIMARY_PYTHON" "${PIP[@]}" --no-build-isolation --target "$target" .) &&
    check_installed "$PRIMARY_PYTHON" "$target" || failed=1
  return "$failed"
}

passed=0
skipped=0
failed_steps=()
run_step() {
  local name=$1
  shift
  echo
  echo "===== $name"
  local start=$SECONDS
  "$@"
  local status=$?
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "===== $name: ok ($((SECONDS - start)) s)"
  elif ((status == 77)); then
    skipped=$((skipped + 1))
    echo "===== $name: skipped"
  else
    failed_steps+=("$name")
    echo "===== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

run_step main step_main
run_step python-3.10 step_python 3.10 required
run_step python-3.12 step_python 3.12 optional
run_step python-3.13 step_python 3.13 optional
run_step sanitize step_sanitize
run_step tsan step_tsan
run_step threads-1 step_threads 1
run_step threads-8 step_threads 8
run_step packaging step_packaging
run_step python-asan step_python_asan
run_step fuzz step_fuzz

echo
if ((${#failed_steps[@]})); then
  echo "failed steps: ${failed_steps[*]}"
fi
echo "steps: $passed passed, ${#failed_steps[@]} failed, $skipped skipped"
((${#failed_steps[@]} == 0))
