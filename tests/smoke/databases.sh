#!/usr/bin/env bash
# Checks with Debian's own clients that the test database servers are up and
# offer what the database tests rely on: every password method, verified TLS,
# servers without TLS, and users without privileges.
set -uo pipefail

failures=0
checks=0

pass() {
  checks=$((checks + 1))
  echo "ok   $1"
}

fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL $1${2:+: $2}"
}

missing=()
for name in VELK_TEST_HOST VELK_TEST_TLS_CA VELK_TEST_TLS_WRONG_CA \
  VELK_TEST_MARIADB_PORT VELK_TEST_MARIADB_PLAIN_PORT VELK_TEST_MARIADB_USER VELK_TEST_MARIADB_PASSWORD \
  VELK_TEST_MARIADB_LIMITED_USER VELK_TEST_MARIADB_LIMITED_PASSWORD VELK_TEST_MARIADB_DATABASE \
  VELK_TEST_PG_PORT VELK_TEST_PG_PLAIN_PORT VELK_TEST_PG_SCRAM_USER VELK_TEST_PG_SCRAM_PASSWORD \
  VELK_TEST_PG_MD5_USER VELK_TEST_PG_MD5_PASSWORD VELK_TEST_PG_CLEAR_USER VELK_TEST_PG_CLEAR_PASSWORD \
  VELK_TEST_PG_LIMITED_USER VELK_TEST_PG_LIMITED_PASSWORD VELK_TEST_PG_DATABASE; do
  [[ -n ${!name:-} ]] || missing+=("$name")
done
if ((${#missing[@]} > 0)); then
  echo "FAIL environment variables missing: ${missing[*]}"
  echo "start the test databases first: eval \"\$(scripts/test-databases start)\""
  exit 1
fi

host=$VELK_TEST_HOST
ca=$VELK_TEST_TLS_CA
wrong_ca=$VELK_TEST_TLS_WRONG_CA

# --- MariaDB -----------------------------------------------------------------

# my_query PORT USER PASSWORD TLS-OPTION... -- SQL
my_query() {
  local port=$1 user=$2 password=$3
  shift 3
  local opts=()
  while [[ $1 != -- ]]; do
    opts+=("$1")
    shift
  done
  shift
  MYSQL_PWD=$password mariadb --no-defaults --protocol=tcp -h "$host" -P "$port" -u "$user" \
    --connect-timeout=10 --batch --skip-column-names "${opts[@]}" -e "$1" 2>&1
}

tls_opts=(--ssl --ssl-ca="$ca" --ssl-verify-server-cert)
my_tls=$VELK_TEST_MARIADB_PORT
my_plain=$VELK_TEST_MARIADB_PLAIN_PORT
my_user=$VELK_TEST_MARIADB_USER
my_pass=$VELK_TEST_MARIADB_PASSWORD
my_db=$VELK_TEST_MARIADB_DATABASE

cipher_sql="SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER'"
# The certificate names both the address and "localhost".
for my_host in "$host" localhost; do
  if out=$(host=$my_host my_query "$my_tls" "$my_user" "$my_pass" "${tls_opts[@]}" -- "$cipher_sql"); then
    [[ -n $out ]] && pass "mariadb: TLS to $my_host verified against the test CA ($out)" ||
      fail "mariadb: TLS connection to $my_host has no cipher"
  else
    fail "mariadb: TLS login to $my_host with a verified certificate" "$out"
  fi
done

# The TLS server offers TLS without requiring it.
if out=$(my_query "$my_tls" "$my_user" "$my_pass" --skip-ssl -- "$cipher_sql"); then
  [[ -z $out ]] && pass "mariadb: the TLS server also takes logins without TLS" ||
    fail "mariadb: a login with --skip-ssl still used TLS" "$out"
else
  fail "mariadb: the TLS server refuses logins without TLS" "$out"
fi

if out=$(my_query "$my_tls" "$my_user" "$my_pass" --ssl --ssl-ca="$wrong_ca" --ssl-verify-server-cert -- "SELECT 1"); then
  fail "mariadb: a certificate from the wrong CA was accepted"
else
  pass "mariadb: a certificate from the wrong CA is refused"
fi

if out=$(my_query "$my_tls" "$my_user" "wrong-$my_pass" "${tls_opts[@]}" -- "SELECT 1"); then
  fail "mariadb: a wrong password was accepted"
else
  pass "mariadb: a wrong password is refused"
fi

if out=$(my_query "$my_tls" "$my_user" "$my_pass" "${tls_opts[@]}" -- \
  "SELECT plugin FROM mysql.user WHERE User IN ('$my_user', '$VELK_TEST_MARIADB_LIMITED_USER') GROUP BY plugin"); then
  [[ $out == mysql_native_password ]] && pass "mariadb: test users use mysql_native_password" ||
    fail "mariadb: test users' plugins" "$out"
else
  fail "mariadb: reading the users' plugins" "$out"
fi

if out=$(my_query "$my_tls" "$my_user" "$my_pass" "${tls_opts[@]}" -- \
  "CREATE DATABASE IF NOT EXISTS velk_smoke_probe; DROP DATABASE velk_smoke_probe; USE $my_db; SELECT DATABASE()"); then
  [[ $out == "$my_db" ]] && pass "mariadb: the admin user may create databases and use $my_db" ||
    fail "mariadb: admin user database access" "$out"
else
  fail "mariadb: the admin user may create databases" "$out"
fi

if out=$(my_query "$my_plain" "$my_user" "$my_pass" --skip-ssl -- \
  "SELECT @@have_ssl, (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'SSL_CIPHER')"); then
  [[ $out == DISABLED* ]] && pass "mariadb: the plain server offers no TLS" ||
    fail "mariadb: the plain server's TLS state" "$out"
else
  fail "mariadb: login to the plain server" "$out"
fi

if out=$(my_query "$my_plain" "$my_user" "$my_pass" "${tls_opts[@]}" -- "SELECT 1"); then
  fail "mariadb: the plain server accepted a TLS-required login"
else
  pass "mariadb: the plain server refuses a TLS-required login"
fi

for port in "$my_tls" "$my_plain"; do
  opts=("${tls_opts[@]}")
  [[ $port == "$my_plain" ]] && opts=(--skip-ssl)
  if out=$(my_query "$port" "$VELK_TEST_MARIADB_LIMITED_USER" "$VELK_TEST_MARIADB_LIMITED_PASSWORD" "${opts[@]}" -- \
    "SELECT CURRENT_USER()"); then
    pass "mariadb: the limited user logs in on port $port"
  else
    fail "mariadb: the limited user logs in on port $port" "$out"
  fi
  if out=$(my_query "$port" "$VELK_TEST_MARIADB_LIMITED_USER" "$VELK_TEST_MARIADB_LIMITED_PASSWORD" "${opts[@]}" -- \
    "USE $my_db"); then
    fail "mariadb: the limited user may use $my_db on port $port"
  else
    pass "mariadb: the limited user has no privileges on $my_db on port $port"
  fi
done

# --- PostgreSQL --------------------------------------------------------------

# pg_query PORT USER PASSWORD SSLMODE ROOTCERT HOST SQL
pg_query() {
  local port=$1 user=$2 password=$3 sslmode=$4 rootcert=$5 pghost=$6 sql=$7
  PGPASSWORD=$password PGCONNECT_TIMEOUT=10 psql -X -q -A -t -v ON_ERROR_STOP=1 \
    "host=$pghost port=$port user=$user dbname=$VELK_TEST_PG_DATABASE sslmode=$sslmode sslrootcert=$rootcert" \
    -c "$sql" 2>&1 </dev/null
}

pg_tls=$VELK_TEST_PG_PORT
pg_plain=$VELK_TEST_PG_PLAIN_PORT
ssl_state="SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"

# user, password, the pg_hba method the server must use for them
pg_users=(
  "$VELK_TEST_PG_SCRAM_USER|$VELK_TEST_PG_SCRAM_PASSWORD|scram-sha-256"
  "$VELK_TEST_PG_MD5_USER|$VELK_TEST_PG_MD5_PASSWORD|md5"
  "$VELK_TEST_PG_CLEAR_USER|$VELK_TEST_PG_CLEAR_PASSWORD|password"
  "$VELK_TEST_PG_LIMITED_USER|$VELK_TEST_PG_LIMITED_PASSWORD|scram-sha-256"
)

for entry in "${pg_users[@]}"; do
  IFS='|' read -r user password method <<<"$entry"
  # verify-full checks both the chain and the names: by IP address and by "localhost".
  for pghost in "$host" localhost; do
    if out=$(pg_query "$pg_tls" "$user" "$password" verify-full "$ca" "$pghost" "$ssl_state"); then
      [[ $out == t ]] && pass "postgresql: $user ($method) over verified TLS to $pghost" ||
        fail "postgresql: $user over TLS to $pghost" "ssl=$out"
    else
      fail "postgresql: $user ($method) over verified TLS to $pghost" "$out"
    fi
  done
  if out=$(pg_query "$pg_tls" "$user" "$password" disable "$ca" "$host" "$ssl_state"); then
    [[ $out == f ]] && pass "postgresql: $user without TLS (sslmode=disable)" ||
      fail "postgresql: $user with sslmode=disable" "ssl=$out"
  else
    fail "postgresql: $user without TLS (sslmode=disable)" "$out"
  fi
  if out=$(pg_query "$pg_plain" "$user" "$password" disable "$ca" "$host" "$ssl_state"); then
    [[ $out == f ]] && pass "postgresql: $user on the plain server" ||
      fail "postgresql: $user on the plain server" "ssl=$out"
  else
    fail "postgresql: $user on the plain server" "$out"
  fi
  if out=$(pg_query "$pg_tls" "$user" "wrong-$password" disable "$ca" "$host" "SELECT 1"); then
    fail "postgresql: $user logged in with a wrong password"
  else
    pass "postgresql: a wrong password for $user is refused"
  fi
done

if out=$(pg_query "$pg_tls" "$VELK_TEST_PG_SCRAM_USER" "$VELK_TEST_PG_SCRAM_PASSWORD" verify-full "$wrong_ca" "$host" "SELECT 1"); then
  fail "postgresql: a certificate from the wrong CA was accepted"
else
  pass "postgresql: a certificate from the wrong CA is refused"
fi

if out=$(pg_query "$pg_plain" "$VELK_TEST_PG_SCRAM_USER" "$VELK_TEST_PG_SCRAM_PASSWORD" require "$ca" "$host" "SELECT 1"); then
  fail "postgresql: the plain server accepted sslmode=require"
else
  pass "postgresql: the plain server offers no TLS"
fi

# The method each user meets, read from the server's own view of pg_hba.conf,
# and the form its password is stored in.
for port in "$pg_tls" "$pg_plain"; do
  for entry in "${pg_users[@]}"; do
    IFS='|' read -r user password method <<<"$entry"
    sql="SELECT (SELECT auth_method FROM pg_hba_file_rules WHERE type = 'host' AND ('all' = ANY(user_name) OR '$user' = ANY(user_name)) ORDER BY line_number LIMIT 1) || ' ' || (SELECT left(rolpassword, 3) FROM pg_authid WHERE rolname = '$user')"
    expected_store=SCR
    [[ $method == md5 ]] && expected_store=md5
    if out=$(pg_query "$port" "$VELK_TEST_PG_SCRAM_USER" "$VELK_TEST_PG_SCRAM_PASSWORD" disable "$ca" "$host" "$sql"); then
      [[ $out == "$method $expected_store" ]] && pass "postgresql: $user meets $method on port $port" ||
        fail "postgresql: $user's method on port $port" "got '$out', want '$method $expected_store'"
    else
      fail "postgresql: reading $user's method on port $port" "$out"
    fi
  done
done

limited_sql="SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"
if out=$(pg_query "$pg_tls" "$VELK_TEST_PG_LIMITED_USER" "$VELK_TEST_PG_LIMITED_PASSWORD" disable "$ca" "$host" "$limited_sql"); then
  [[ $out == false ]] && pass "postgresql: the limited user is no superuser" ||
    fail "postgresql: the limited user's role" "$out"
else
  fail "postgresql: the limited user logs in" "$out"
fi
if out=$(pg_query "$pg_tls" "$VELK_TEST_PG_LIMITED_USER" "$VELK_TEST_PG_LIMITED_PASSWORD" disable "$ca" "$host" \
  "BEGIN; CREATE TABLE public.velk_smoke_probe (id int); ROLLBACK"); then
  fail "postgresql: the limited user may create tables in public"
else
  pass "postgresql: the limited user may not create tables"
fi
if out=$(pg_query "$pg_tls" "$VELK_TEST_PG_SCRAM_USER" "$VELK_TEST_PG_SCRAM_PASSWORD" disable "$ca" "$host" \
  "SELECT rolsuper::text FROM pg_roles WHERE rolname = current_user"); then
  [[ $out == true ]] && pass "postgresql: the SCRAM user is a superuser" || fail "postgresql: the SCRAM user's role" "$out"
else
  fail "postgresql: the SCRAM user's role" "$out"
fi

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))
