#!/usr/bin/env bash
# Installs the Debian packages a job needs and this machine lacks. The one list of the project's
# packages, by purpose:
#   scripts/install-deps.sh run     what building the Python module needs (scripts/run.sh)
#   scripts/install-deps.sh bench   that and Google Benchmark (scripts/bench.sh)
#   scripts/install-deps.sh test    everything every test step needs (scripts/test.sh, CI)
# With nothing missing it does nothing. Otherwise it installs with apt-get when it may (as root,
# or through sudo without a password), and else stops with the apt-get line to run.
# Not on Debian (no dpkg-query), it says what the job needs and leaves the rest to the build.
#
# Root is asked of `id -u`, not $EUID, so that tests can stand in for it.
set -uo pipefail

RUN_PACKAGES=(cmake g++ ninja-build libicu-dev python3-dev)
BENCH_PACKAGES=("${RUN_PACKAGES[@]}" libbenchmark-dev)
# pytest under other interpreters comes from Debian's dist-packages, hence exceptiongroup and
# tomli for 3.10; pip and venv install the module into a virtual environment; clang and its
# runtime build the fuzzer.
TEST_PACKAGES=(
  "${BENCH_PACKAGES[@]}" libgtest-dev libgmock-dev
  python3-pytest python3-exceptiongroup python3-tomli python3-pip python3-venv
  clang-14 libclang-rt-14-dev
)

case ${1:-} in
run) wanted=("${RUN_PACKAGES[@]}") ;;
bench) wanted=("${BENCH_PACKAGES[@]}") ;;
test) wanted=("${TEST_PACKAGES[@]}") ;;
*)
  echo "usage: $0 run|bench|test" >&2
  exit 2
  ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "not a Debian system, so the packages are not checked; the build needs the equivalents of:"
  echo "  ${wanted[*]}"
  exit 0
fi

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
((${#missing[@]} == 0)) && exit 0

echo "missing Debian packages: ${missing[*]}"
if [[ $(id -u) == 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  echo "they need installing as root; run this, then the command again:" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "installing them with apt-get"
# sudo resets the environment, so the setting goes in through env. A failed update (e.g. no
# network) still leaves the lists apt-get already has.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
"${apt[@]}" update </dev/null || echo "apt-get update failed; trying the lists at hand" >&2
if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" </dev/null; then
  echo "apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
