#!/usr/bin/env bash
# tests/browser/run.mjs on its own fixtures: a test that leaves a rejection
# unhandled or throws from a callback fails alone, the run goes on, prints its
# closing line and stops every server it started, also when it is stopped by
# a signal; and nothing lands in the home folder, whatever the locale.
#
#   browser_runner_test.sh BUILD_DIR
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=$1
fixtures=$ROOT/tests/browser/fixtures
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-runner.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}

# A killed server is gone once its parent has exited and it was reaped: give
# that a moment.
all_stopped() {
  local pid tries
  [[ -s $1 ]] || return 1
  while read -r pid; do
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    return 1
  done <"$1"
}

empty_dir() { [[ -z $(ls -A "$1") ]]; }

# The caller's locale is the poorest there is, and HOME and TMPDIR are fresh
# folders that must stay empty.
# (a simple command, so that a run in the background is the runner's own pid)
runner=(env -u LANG -u LANGUAGE LC_ALL=C HOME="$work/home" TMPDIR="$work/tmp" node "$ROOT/tests/browser/run.mjs" "$BUILD_DIR")

# --- faults fail their own test, the run goes on ----------------------------
mkdir -p "$work/home" "$work/tmp"
pids=$work/pids-faults
start=$SECONDS
status=0
VELK_RUNNER_FIXTURE_PIDS=$pids "${runner[@]}" "$fixtures/unhandled.fixture.mjs" "$fixtures/uncaught.fixture.mjs" "$fixtures/passes.fixture.mjs" \
  </dev/null >"$work/out" 2>&1 || status=$?
elapsed=$((SECONDS - start))
cat "$work/out"
check "a failed run exits 1" test "$status" -eq 1
check "the closing line counts each file" test "$(tail -n 1 "$work/out")" = "1 passed, 2 failed"
check "the unhandled rejection fails its own test" \
  grep -q "^FAIL .*unhandled.fixture.mjs: .*waitForEvent" "$work/out"
check "the exception from a callback fails its own test" \
  grep -q "^FAIL .*uncaught.fixture.mjs: Error: thrown from a timer" "$work/out"
check "the file after them runs, and its download keeps its Chinese name" \
  grep -q "^ok   .*passes.fixture.mjs$" "$work/out"
check "a fault ends its test at once, not at the runner's time limit ($elapsed s)" test "$elapsed" -lt 60
check "every server was stopped" all_stopped "$pids"
check "nothing is left in the home folder" empty_dir "$work/home"
check "nothing is left in the temporary folder" empty_dir "$work/tmp"

# --- a signal --------------------------------------------------------------
pids=$work/pids-signal
VELK_RUNNER_FIXTURE_PIDS=$pids "${runner[@]}" "$fixtures/hangs.fixture.mjs" </dev/null >"$work/out" 2>&1 &
runner_pid=$!
for ((i = 0; i < 300; i++)); do
  [[ -s $pids ]] && break
  sleep 0.1
done
sleep 0.5
kill -TERM "$runner_pid"
status=0
wait "$runner_pid" || status=$?
cat "$work/out"
check "a run stopped by SIGTERM exits 143" test "$status" -eq 143
check "the interrupted test fails" grep -q "^FAIL .*hangs.fixture.mjs: .*SIGTERM" "$work/out"
check "a stopped run prints its closing line" test "$(tail -n 1 "$work/out")" = "0 passed, 1 failed"
check "a stopped run stops its servers" all_stopped "$pids"
check "a stopped run leaves nothing in the home or temporary folder" empty_dir "$work/home"
check "a stopped run removes its run folder" empty_dir "$work/tmp"

echo "browser runner fixtures: $failures failed"
((failures == 0))
