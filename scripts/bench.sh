#!/usr/bin/env bash
# Installs the Debian packages it needs if they are missing, builds a Release tree and runs every
# benchmark: the parse and evaluation benchmarks of the core (Google Benchmark) and
# bench/bench.py through the Python module. Ends with a summary of every figure as a ratio beside
# its goal, and whether it is met.
#
# Goals that are not met do not change the exit status; a benchmark that fails to build or run
# does.
#
# Debian's Google Benchmark warns that it "was built as DEBUG": that is its own bookkeeping
# between measurements; the timed loops are compiled here, in the Release build.
#
# Environment: ZUNTA_PYTHON (default /usr/bin/python3) picks the interpreter; ZUNTA_BUILD_ROOT
# (default <repo>/build) holds the build directory. Extra arguments go to both Google
# Benchmark executables (e.g. --benchmark_filter=...).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${ZUNTA_BUILD_ROOT:-$ROOT/build}
PYTHON=${ZUNTA_PYTHON:-/usr/bin/python3}
DIR=$BUILD_ROOT/bench
LOG=$BUILD_ROOT/bench-build.log
source "$ROOT/scripts/common.sh"
TARGETS=(zunta_py zunta_bench_parse zunta_bench_evaluate)
# The benchmarks' reporters colour their tables even into a pipe; only a terminal keeps the
# colours.
if [[ -t 1 ]]; then
  plain() { cat; }
else
  plain() { sed 's/\x1b\[[0-9;]*m//g'; }
fi

bash "$ROOT/scripts/install-deps.sh" bench
generator_for "$DIR"
mkdir -p "$BUILD_ROOT"
echo "building the benchmarks and the zunta_py module for $PYTHON in $DIR (log: $LOG)"
if ! {
  cmake -S "$ROOT" -B "$DIR" "${GENERATOR[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPython3_EXECUTABLE="$PYTHON" -DZUNTA_PYTHON_MODULE=ON -DZUNTA_TESTS=OFF \
    -DZUNTA_BENCHMARKS=ON &&
    cmake --build "$DIR" -j "$(nproc)" --target "${TARGETS[@]}"
} >"$LOG" 2>&1; then
  cat "$LOG"
  echo "the build failed (the benchmarks need Google Benchmark: libbenchmark-dev)" >&2
  exit 1
fi

# Each run's output is shown as it comes and kept, so that the figures can be gathered at the end.
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

echo
echo "== parsing (bench/parse_bench.cpp)"
# Repeated, for the best of five: its pooled runs move by several per cent from one run to the
# next, and a burst of noise on the host can slow several in a row.
"$DIR/bench/zunta_bench_parse" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$OUT/parse.json" --benchmark_out_format=json "$@" | plain | tee "$OUT/parse.txt"

echo
echo "== evaluation (bench/evaluate_bench.cpp)"
"$DIR/bench/zunta_bench_evaluate" "$@" | plain | tee "$OUT/evaluate.txt"

echo
echo "== through Python (bench/bench.py)"
PYTHONPATH=$DIR/python${PYTHONPATH:+:$PYTHONPATH} "$PYTHON" "$ROOT/bench/bench.py" |
  tee "$OUT/python.txt"

# The parse benchmark prints its ratios without goals: within 10x of a plain split, and linear
# in the text size, read here as at most 4.4x the time for 4x the text and 2.2x for each
# doubling (the same 10% allowance as the doubled-N goal of the evaluation benchmark).
"$PYTHON" - "$OUT/parse.json" >"$OUT/parse-figures.txt" <<'EOF'
import json
import sys

with open(sys.argv[1]) as file:
    runs = json.load(file)["benchmarks"]
# Runs are keyed by function name and arguments, without the "repeats:3", "real_time" and
# similar parts of their names.
times = {}
for run in runs:
    if run.get("error_occurred"):
        continue
    parts = run["run_name"].split("/")
    key = "/".join(part for part in parts if ":" not in part and not part.endswith("_time"))
    if run["run_type"] == "aggregate" and run.get("aggregate_name") == "min":
        times[key] = run["real_time"]
    elif run["run_type"] == "iteration":
        times.setdefault(key, run["real_time"])


def figure(what, top, bottom, goal):
    if top is None or not bottom:
        print(f"figure: {what}: not measured")
        return
    ratio = top / bottom
    verdict = "met" if ratio <= goal else "NOT met"
    print(f"figure: {what}: {ratio:.2f} (goal <= {goal:g}) {verdict}")


small, large = 1 << 20, 4 << 20
for parse, split, label in [("BM_ParseProgram", "BM_PlainSplit", "program"),
                            ("BM_ParseOneLine", "BM_PlainSplitOneLine", "one-line text")]:
    for size in (small, large):
        figure(f"parsing a {size >> 20} MiB {label} / plain split", times.get(f"{parse}/{size}"),
               times.get(f"{split}/{size}"), 10)
    figure(f"parsing a {label}, time at 4 MiB / 1 MiB", times.get(f"{parse}/{large}"),
           times.get(f"{parse}/{small}"), 4.4)
middle = 2 << 20
figure("parsing a program, time at 2 MiB / 1 MiB", times.get(f"BM_ParseProgram/{middle}"),
       times.get(f"BM_ParseProgram/{small}"), 2.2)
figure("parsing a program, time at 4 MiB / 2 MiB", times.get(f"BM_ParseProgram/{large}"),
       times.get(f"BM_ParseProgram/{middle}"), 2.2)
# A run costs what its text costs: on a table of 100,000 names within 2x of an empty one, and
# definitions made one run at a time linear in their number.
figure("one short run on a table of 100,000 names / on an empty table",
       times.get("BM_RunOnTable/100000"), times.get("BM_RunOnTable/0"), 2)
figure("8000 definitions one per run / 4000", times.get("BM_DefineOnePerRun/8000"),
       times.get("BM_DefineOnePerRun/4000"), 2.2)
# Nor what earlier runs on the thread did.
figure("a short run after one whose conditions nested 1000 deep / after none",
       times.get("BM_RunAfterDeepRun/999"), times.get("BM_RunAfterDeepRun/0"), 2)
EOF

echo
echo "== summary"
cat "$OUT/parse-figures.txt" "$OUT/evaluate.txt" "$OUT/python.txt" |
  sed -n 's/^figure: /  /p' | tee "$OUT/summary.txt"
met=$(grep -c ') met$' "$OUT/summary.txt" || true)
unmet=$(grep -c ') NOT met$' "$OUT/summary.txt" || true)
echo "goals: $met met, $unmet not met"
