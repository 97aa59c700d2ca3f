#!/usr/bin/env bash
# scripts/check-includes on small made-up trees: what it lets through, and
# the exact lines it prints for each kind of fault.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check=$ROOT/scripts/check-includes
work=$(mktemp -d "${TMPDIR:-/tmp}/velk-includes.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

put() {  # put FILE LINE...: writes the lines into the tree under test
  mkdir -p "$(dirname "$tree/$1")"
  local file=$1
  shift
  printf '%s\n' "$@" >"$tree/$file"
}

# expect NAME STATUS: runs the check on $tree; its status and its output
# must be STATUS and standard input.
expect() {
  local name=$1 want_status=$2 status=0
  "$check" "$tree" >"$work/out" 2>&1 || status=$?
  if [[ $status != "$want_status" ]] || ! diff -u - "$work/out" >"$work/diff"; then
    echo "FAIL $name: status $status (want $want_status)"
    cat "$work/diff" "$work/out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

tree=$work/clean
put src/base/error.h '#pragma once'
put src/domain/records.h '#pragma once' '#include "base/error.h"'
put src/pgwire/conn.h '#pragma once' '#include <string>' '#include "base/error.h"'
put src/database/adapter.h '#pragma once' '#include "domain/records.h"' '#include "pgwire/conn.h"'
put src/database/adapter.cpp '#include "adapter.h"' '#include "base/error.h"'
put src/assets/embedded.h '#pragma once'
put src/workbench/server.cpp '#include "assets/embedded.h"' '#include "database/adapter.h"'
put src/host/run.cpp '#include "workbench/server.h"' '#include "base/error.h"'
put src/main.cpp '#include "host/run.h"'
put src/empty.cpp '// no library yet'
expect "includes downwards, directly and through other libraries" 0 </dev/null

tree=$work/faults
put src/base/error.h '#pragma once'
put src/base/json.cpp '#include "base/error.h"' '' '#include "http/server.h"'
put src/http/server.h '#pragma once' '#include "base/error.h"'
put src/domain/records.h '#pragma once' '#include "gadgets/thing.h"'
put src/pgwire/a.h '#pragma once' '#include "pgwire/b.h"'
put src/pgwire/b.h '#pragma once' '#include "base/error.h"' '#include "a.h"'
put src/pgwire/c.h '#pragma once' '#include "pgwire/a.h"'
put src/host/run.cpp '#include "http/server.h"' '#include "assets/embedded.h"'
put src/main.cpp '#include "host/run.h"' '#include "base/error.h"'
put src/gadgets/thing.cpp '// a folder missing from the table'
expect "upward, unknown, private and cyclic includes" 1 <<'EOF'
src/base/json.cpp:3: includes http/server.h: base does not depend on http
src/domain/records.h:2: includes gadgets/thing.h: gadgets is no library of the table
src/gadgets/thing.cpp: the file is in no library of the table
src/host/run.cpp:2: includes assets/embedded.h: assets is included only by workbench
src/main.cpp:2: includes base/error.h: the executable does not depend on base
include cycle: src/pgwire/a.h:2 -> pgwire/b.h; src/pgwire/b.h:3 -> pgwire/a.h
EOF

tree=$work/cmake
put src/base/error.h '#pragma once'
put CMakeLists.txt \
  'velk_library(base DEPS Boost::headers)' 'velk_library(http DEPS velk_base)' 'velk_library(domain DEPS velk_base)' \
  'velk_library(pgwire DEPS velk_base)' 'velk_library(database DEPS velk_domain velk_pgwire PkgConfig::MARIADB)' \
  'velk_library(types DEPS velk_domain)' 'velk_library(rules DEPS velk_types)' \
  'velk_library(planning DEPS velk_rules velk_types velk_domain)' \
  'velk_library(workspace DEPS velk_domain)' 'velk_library(sync DEPS velk_planning velk_database velk_workspace)' \
  'velk_library(update DEPS velk_workspace velk_http)' \
  'velk_library(workbench DEPS velk_http velk_database velk_rules velk_sync velk_update velk_workspace velk_assets)' \
  'velk_library(tools DEPS velk_base)'
put cmake/assets.cmake 'add_library(velk_assets STATIC embedded.cpp)'
expect "CMake links that differ from the table" 1 <<'EOF'
CMakeLists.txt: velk_update links velk_http velk_workspace; the table says velk_workspace
CMakeLists.txt: no library velk_host
CMakeLists.txt: velk_tools is not in the table of scripts/check-includes
EOF

echo "check-includes fixtures: $failures failed"
((failures == 0))
