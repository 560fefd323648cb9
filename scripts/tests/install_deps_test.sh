#!/usr/bin/env bash
# The decisions of scripts/install-deps.sh, taken against stand-ins for dpkg-query, apt-get,
# sudo and id on a PATH that holds nothing else of the system's: nothing is installed, and
# whether a package counts as installed, who we are and what sudo allows are set per case.
set -uo pipefail

SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/install-deps.sh
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# The real tools the script uses, alone in a directory of their own.
mkdir -p "$WORK/tools"
for tool in bash env grep cat; do ln -s "$(command -v "$tool")" "$WORK/tools/$tool"; done

# stand_ins DIR: dpkg-query answers from DIR/installed; apt-get and sudo log each call to DIR/log,
# and apt-get exits with DIR/status-update or DIR/status-install; `sudo -n true` succeeds when
# DIR/sudo-allowed exists; id prints DIR/uid.
stand_ins() {
  local dir=$1
  mkdir -p "$dir/bin"
  cat >"$dir/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
package=\${@: -1}
if ! grep -qx "\$package" "$dir/installed"; then
  echo "dpkg-query: no packages found matching \$package" >&2
  exit 1
fi
echo "install ok installed"
EOF
  cat >"$dir/bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "apt-get \$* (DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-})" >>"$dir/log"
exit \$(cat "$dir/status-\$1")
EOF
  cat >"$dir/bin/sudo" <<EOF
#!/usr/bin/env bash
if [[ \$* == "-n true" ]]; then [[ -e "$dir/sudo-allowed" ]]; exit; fi
echo "sudo \$*" >>"$dir/log"
[[ \$1 == -n ]] && shift
exec "\$@"
EOF
  cat >"$dir/bin/id" <<EOF
#!/usr/bin/env bash
cat "$dir/uid"
EOF
  chmod +x "$dir"/bin/*
  echo 0 >"$dir/status-update"
  echo 0 >"$dir/status-install"
  : >"$dir/log"
}

fail() {
  echo "FAIL [$1]: $2"
  failures=$((failures + 1))
}

# expect NAME ACTUAL EXPECTED
expect() {
  [[ $2 == "$3" ]] || fail "$1" "$(printf 'got\n%s\nexpected\n%s' "$2" "$3")"
}

# wanted PURPOSE: the packages the script names when none is installed and it may not install.
wanted() {
  local dir=$WORK/wanted-$1
  stand_ins "$dir"
  : >"$dir/installed"
  echo 1000 >"$dir/uid"
  PATH=$dir/bin:$WORK/tools bash "$SCRIPT" "$1" 2>&1 |
    sed -n 's/^  sudo apt-get install --no-install-recommends //p'
}

# Building the module needs these and no more; the tests need them and others.
RUN_SET="cmake g++ ninja-build libicu-dev python3-dev"
expect "the packages of run" "$(wanted run)" "$RUN_SET"
TEST_SET=$(wanted test)
for package in $RUN_SET python3-pytest clang-14; do
  [[ " $TEST_SET " == *" $package "* ]] || fail "the packages of test" "no $package in $TEST_SET"
done

# case NAME PURPOSE UID SUDO(yes|no|absent) UPDATE:INSTALL INSTALLED EXIT LOG [STDERR-LINE]
# UPDATE:INSTALL are the exit statuses of apt-get's two calls; INSTALLED lists the packages
# dpkg-query reports as installed; LOG is every apt-get and sudo
# call, one per line; STDERR-LINE, when given, must be one of the lines on standard error.
case_() {
  local name=$1 purpose=$2 uid=$3 sudo=$4 statuses=$5 installed=$6 exit=$7 log=$8
  local line=${9:-}
  local dir=$WORK/$name
  stand_ins "$dir"
  tr ' ' '\n' <<<"$installed" | grep . >"$dir/installed"
  echo "$uid" >"$dir/uid"
  echo "${statuses%:*}" >"$dir/status-update"
  echo "${statuses#*:}" >"$dir/status-install"
  [[ $sudo == yes ]] && touch "$dir/sudo-allowed"
  [[ $sudo == absent ]] && rm "$dir/bin/sudo"
  PATH=$dir/bin:$WORK/tools bash "$SCRIPT" "$purpose" >"$dir/out" 2>"$dir/err"
  expect "$name: exit status" "$?" "$exit"
  expect "$name: apt-get and sudo calls" "$(cat "$dir/log")" "$log"
  if [[ -n $line ]] && ! grep -qxF -- "$line" "$dir/err"; then
    fail "$name" "no line '$line' on standard error, which holds: $(cat "$dir/err")"
  fi
}

FRONTEND="(DEBIAN_FRONTEND=noninteractive)"
TESTING_ONLY=${TEST_SET#"$RUN_SET "}

case_ nothing-missing test 1000 no 0:0 "$TEST_SET" 0 ""
case_ run-needs-no-test-packages run 1000 no 0:0 "$RUN_SET" 0 ""
case_ root-installs-only-the-missing test 0 absent 0:0 "${TEST_SET/libicu-dev/}" 0 \
  "apt-get update $FRONTEND
apt-get install -y --no-install-recommends libicu-dev $FRONTEND"
case_ root-with-a-failed-update-still-installs run 0 absent 100:0 "cmake g++ ninja-build" 0 \
  "apt-get update $FRONTEND
apt-get install -y --no-install-recommends libicu-dev python3-dev $FRONTEND"
case_ password-less-sudo test 1000 yes 0:0 "$RUN_SET" 0 \
  "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get update
apt-get update $FRONTEND
sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $TESTING_ONLY
apt-get install -y --no-install-recommends $TESTING_ONLY $FRONTEND"
case_ sudo-wants-a-password run 1000 no 0:0 "cmake g++ ninja-build" 1 "" \
  "  sudo apt-get install --no-install-recommends libicu-dev python3-dev"
case_ no-sudo-at-all run 1000 absent 0:0 "cmake g++ ninja-build python3-dev" 1 "" \
  "  sudo apt-get install --no-install-recommends libicu-dev"
case_ apt-get-fails run 0 absent 0:100 "" 1 \
  "apt-get update $FRONTEND
apt-get install -y --no-install-recommends $RUN_SET $FRONTEND" \
  "apt-get could not install: $RUN_SET"
case_ unknown-purpose lint 0 absent 0:0 "" 2 ""

# Without dpkg-query the packages cannot be checked: the job goes on, and nothing is installed.
dir=$WORK/not-debian
stand_ins "$dir"
rm "$dir/bin/dpkg-query"
echo 0 >"$dir/uid"
PATH=$dir/bin:$WORK/tools bash "$SCRIPT" run >"$dir/out" 2>&1
expect "not-debian: exit status" "$?" 0
expect "not-debian: apt-get and sudo calls" "$(cat "$dir/log")" ""
grep -qF "  $RUN_SET" "$dir/out" || fail not-debian "the needed packages are not named"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all cases passed"
