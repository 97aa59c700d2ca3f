#!/usr/bin/env bash
# scripts/test-databases stop LOGS on a set of its own whose MariaDB server
# died mid-run: the servers' logs, the dead one's included, are kept in LOGS
# and the set's folder is removed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-db-logs.XXXXXX")
export VELK_TEST_DB_DIR=$work/state
trap '"$ROOT/scripts/test-databases" stop >/dev/null 2>&1 || true; rm -rf -- "$work"' EXIT
failures=0

check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

"$ROOT/scripts/test-databases" start >/dev/null
dir=$(cat "$VELK_TEST_DB_DIR/current")
kill -KILL "$(cat "$dir/mariadb-plain/mysqld.pid")"
"$ROOT/scripts/test-databases" stop "$work/logs"

for log in mariadb-plain/error.log mariadb-tls/error.log pg-plain/server.log pg-tls/server.log; do
  check "$log is kept" test -s "$work/logs/$log"
done
check "the PostgreSQL log ends with its shutdown" grep -q "database system is shut down" "$work/logs/pg-tls/server.log"
check "the set's folder is removed" test ! -e "$dir"

echo "test-databases logs: $failures failed"
((failures == 0))
