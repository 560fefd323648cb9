#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it for a bounded time; fails on any finding.
#   fuzz/run.sh [BUILD_DIR]
# Environment: ZUNTA_FUZZ_SECONDS (default 180) total run time, ZUNTA_FUZZ_JOBS (default: one
# per processor) parallel fuzzing processes. Findings land in BUILD_DIR/artifacts; a finding is
# replayed with `BUILD_DIR/run_program_fuzzer <file>`.
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${1:-$ROOT/build/fuzz}
SECONDS_TO_RUN=${ZUNTA_FUZZ_SECONDS:-180}
JOBS=${ZUNTA_FUZZ_JOBS:-$(nproc)}
source "$ROOT/scripts/common.sh"

# The whole project's build, with clang and the core compiled for coverage and the sanitizers;
# only the fuzz target is built. A directory of the earlier fuzz-only project is started afresh,
# since its cache names another source tree.
if [[ -f $BUILD/CMakeCache.txt ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$ROOT" \
  "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
fi
generator_for "$BUILD"
cmake -S "$ROOT" -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNTA_FUZZ=ON -DZUNTA_SANITIZE=address,undefined \
  -DZUNTA_SMALL_THRESHOLDS=ON \
  -DZUNTA_TESTS=OFF -DZUNTA_PYTHON_MODULE=OFF -DZUNTA_BENCHMARKS=OFF >/dev/null &&
  cmake --build "$BUILD" -j "$(nproc)" --target run_program_fuzzer || exit 1

# The seeds stay as they are; what the fuzzer learns goes to a corpus of the build's own.
mkdir -p "$BUILD/corpus" "$BUILD/artifacts"
rm -f "$BUILD"/artifacts/*
cd "$BUILD" || exit 1
./run_program_fuzzer -fork="$JOBS" -max_total_time="$SECONDS_TO_RUN" -max_len=8192 \
  -timeout=25 -rss_limit_mb=2048 -close_fd_mask=3 -artifact_prefix=artifacts/ \
  corpus "$HERE/corpus" >fuzz.log 2>&1
status=$?
tail -n 3 fuzz.log
if ((status != 0)) || compgen -G "artifacts/*" >/dev/null; then
  echo "fuzzing found a problem (exit status $status); see $BUILD/fuzz.log and:"
  ls -l artifacts
  grep -m 5 -A 12 'ERROR:' fuzz.log
  exit 1
fi
echo "no findings in $SECONDS_TO_RUN s on $JOBS processes"
