#!/usr/bin/env python3
"""The main road against the databases' own clients, on the running test
servers (the environment of scripts/test-databases). Run by scripts/bench,
which builds the release executable and starts the servers; prints one line
a figure: ours, the reference, and their ratio (medians of RUNS runs, ours
and the reference taking turns within each run, so that the load of a
shared machine falls on both alike)."""

import argparse
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROWS = 100_000
APPLY_ROWS = 10_000  # the target holds these; the source adds as many again: 20,000 statements
MANY_TABLES, MANY_ROWS = 200, 500
SRC, DST, CROSS = "velk_bench_src", "velk_bench_dst", "velk_bench_cross"
E = os.environ

FIGURES = {
    "capture": "100,000 rows into a snapshot",
    "compare": "100,000-row data compare, its memory and its result fetch",
    "update": "apply of a 1% change (1,000 updates) to a 100,000-row table, and its memory",
    "apply": "apply of 10,000 inserts and 10,000 updates",
    "tables": f"data compare of {MANY_TABLES} tables x {MANY_ROWS} rows",
    "cross": "compare and apply of 100,000 rows from MariaDB to PostgreSQL, and the second compare",
    "structure": "the first structure compare after start-up",
    "http": "the health route",
    "startup": "start-up with 1,000 stored tasks",
}

# The ten mixed columns, every tenth row with NULLs in the nullable ones.
PG_ROWS_TABLE = f"""
DROP SCHEMA IF EXISTS {SRC} CASCADE; DROP SCHEMA IF EXISTS {DST} CASCADE; DROP SCHEMA IF EXISTS {CROSS} CASCADE;
CREATE SCHEMA {SRC}; CREATE SCHEMA {DST}; CREATE SCHEMA {CROSS};
CREATE TABLE {SRC}.bench_rows (id BIGINT PRIMARY KEY, amount NUMERIC(20,4), label TEXT, made TIMESTAMP,
  blob_value BYTEA, ratio DOUBLE PRECISION, flag BOOLEAN, day DATE, doc JSONB, maybe INTEGER);
INSERT INTO {SRC}.bench_rows SELECT n - 1, n * 1.2345, 'label-' || n,
  CASE WHEN n % 10 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + n * INTERVAL '1.000123 second' END,
  sha256(n::text::bytea), n / 7.0, n % 2 = 0, DATE '2020-01-01' + n % 3000,
  jsonb_build_object('n', n, 's', 'x'), CASE WHEN n % 10 = 0 THEN NULL ELSE n % 1000 END
  FROM generate_series(1, {ROWS}) n;
CREATE TABLE {DST}.bench_rows (LIKE {SRC}.bench_rows INCLUDING ALL);
INSERT INTO {DST}.bench_rows SELECT * FROM {SRC}.bench_rows;
UPDATE {DST}.bench_rows SET label = label || '-changed' WHERE id % 100 = 0;
CREATE TABLE {SRC}.bench_apply (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price NUMERIC(12,2));
INSERT INTO {SRC}.bench_apply SELECT i, 'name-' || i || '-x', i % 89, i + 0.25 FROM generate_series(1, {2 * APPLY_ROWS}) i;
CREATE TABLE {DST}.bench_apply (LIKE {SRC}.bench_apply INCLUDING ALL);
-- The cross-engine copy's target, in the types the default mapping gives
-- MariaDB's bench_rows.
CREATE TABLE {CROSS}.bench_rows (id BIGINT PRIMARY KEY, amount NUMERIC(20,4), label VARCHAR(64),
  made TIMESTAMP(6) WITH TIME ZONE, blob_value BYTEA, ratio DOUBLE PRECISION, flag SMALLINT, day DATE, doc TEXT,
  maybe INTEGER);
ANALYZE;
"""

DIGITS = "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 " \
         "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)"
NUMBERS = f"(SELECT a.d + b.d * 10 + c.d * 100 + d.d * 1000 + e.d * 10000 AS n FROM {DIGITS} a, {DIGITS} b, " \
          f"{DIGITS} c, {DIGITS} d, {DIGITS} e)"
MARIA_ROWS_TABLE = f"""
DROP DATABASE IF EXISTS {SRC}; DROP DATABASE IF EXISTS {DST};
CREATE DATABASE {SRC} CHARACTER SET utf8mb4; CREATE DATABASE {DST} CHARACTER SET utf8mb4;
CREATE TABLE {SRC}.bench_rows (id BIGINT PRIMARY KEY, amount DECIMAL(20,4), label VARCHAR(64),
  made TIMESTAMP(6) NULL, blob_value VARBINARY(32), ratio DOUBLE, flag BOOLEAN, day DATE, doc JSON, maybe INT NULL);
INSERT INTO {SRC}.bench_rows SELECT n, n * 1.2345, CONCAT('label-', n),
  IF(n % 10 = 0, NULL, TIMESTAMP('2024-01-01 00:00:00') + INTERVAL n SECOND + INTERVAL n % 1000 MICROSECOND),
  UNHEX(SHA1(n)), n / 7, n % 2, DATE('2020-01-01') + INTERVAL n % 3000 DAY,
  JSON_OBJECT('n', n, 's', 'x'), IF(n % 10 = 0, NULL, n % 1000) FROM {NUMBERS} s WHERE n < {ROWS};
CREATE TABLE {DST}.bench_rows LIKE {SRC}.bench_rows;
INSERT INTO {DST}.bench_rows SELECT * FROM {SRC}.bench_rows;
UPDATE {DST}.bench_rows SET label = CONCAT(label, '-changed') WHERE id % 100 = 0;
CREATE TABLE {SRC}.bench_apply (id INT PRIMARY KEY, name VARCHAR(40), qty INT, price DECIMAL(12,2));
INSERT INTO {SRC}.bench_apply SELECT n, CONCAT('name-', n, '-x'), n % 89, n + 0.25 FROM {NUMBERS} s
  WHERE n BETWEEN 1 AND {2 * APPLY_ROWS};
CREATE TABLE {DST}.bench_apply LIKE {SRC}.bench_apply;
ANALYZE TABLE {SRC}.bench_rows, {DST}.bench_rows;
"""

# The apply's target: the first half of the source's rows with other
# values, so that the plan updates 10,000 rows and inserts 10,000.
PG_APPLY_RESET = f"""TRUNCATE {DST}.bench_apply;
INSERT INTO {DST}.bench_apply SELECT i, 'name-' || i, i % 97, i + 0.25 FROM generate_series(1, {APPLY_ROWS}) i;"""
MARIA_APPLY_RESET = f"""TRUNCATE {DST}.bench_apply;
INSERT INTO {DST}.bench_apply SELECT n, CONCAT('name-', n), n % 97, n + 0.25 FROM {NUMBERS} s
  WHERE n BETWEEN 1 AND {APPLY_ROWS};"""

# The 1% change of bench_rows again, once an apply has made the target equal
# to the source: the same target state as the fill left.
PG_ROWS_CHANGE = f"UPDATE {DST}.bench_rows SET label = label || '-changed' WHERE id % 100 = 0;"
MARIA_ROWS_CHANGE = f"UPDATE {DST}.bench_rows SET label = CONCAT(label, '-changed') WHERE id % 100 = 0;"


def many_tables_sql(ocean):
    """Small tables of five columns, one row in each target changed."""
    out = []
    for i in range(MANY_TABLES):
        t = f"many_{i:03d}"
        if ocean:
            out.append(f"CREATE TABLE {SRC}.{t} (id INT PRIMARY KEY, name VARCHAR(40), qty INT, "
                       f"price DECIMAL(12,2), made DATETIME);"
                       f"INSERT INTO {SRC}.{t} SELECT n, CONCAT('name-', n), n % 89, n + 0.25, "
                       f"TIMESTAMP('2024-01-01 00:00:00') + INTERVAL n MINUTE FROM {NUMBERS} s WHERE n < {MANY_ROWS};"
                       f"CREATE TABLE {DST}.{t} LIKE {SRC}.{t}; INSERT INTO {DST}.{t} SELECT * FROM {SRC}.{t};"
                       f"UPDATE {DST}.{t} SET name = CONCAT(name, '-changed') WHERE id = {i % MANY_ROWS};")
        else:
            out.append(f"CREATE TABLE {SRC}.{t} (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, "
                       f"price NUMERIC(12,2), made TIMESTAMP);"
                       f"INSERT INTO {SRC}.{t} SELECT n, 'name-' || n, n % 89, n + 0.25, "
                       f"TIMESTAMP '2024-01-01' + n * INTERVAL '1 minute' FROM generate_series(0, {MANY_ROWS - 1}) n;"
                       f"CREATE TABLE {DST}.{t} (LIKE {SRC}.{t} INCLUDING ALL); "
                       f"INSERT INTO {DST}.{t} SELECT * FROM {SRC}.{t};"
                       f"UPDATE {DST}.{t} SET name = name || '-changed' WHERE id = {i % MANY_ROWS};")
    return "\n".join(out) + ("\n" if ocean else "\nANALYZE;\n")


def many_names():
    return [f"many_{i:03d}" for i in range(MANY_TABLES)]


# bench_rows read as the same text on both engines, for the checksum of the
# cross-engine copy: fixed-scale numbers, lower-case hex, six-digit fractions.
MARIA_CROSS_TEXT = ("CONCAT_WS('|', id, IFNULL(amount, '\\\\N'), IFNULL(label, '\\\\N'), "
                    "IFNULL(DATE_FORMAT(made, '%Y-%m-%d %H:%i:%s.%f'), '\\\\N'), IFNULL(LOWER(HEX(blob_value)), '\\\\N'), "
                    "IFNULL(CAST(ratio AS DECIMAL(30,10)), '\\\\N'), IFNULL(flag, '\\\\N'), IFNULL(day, '\\\\N'), "
                    "IFNULL(doc, '\\\\N'), IFNULL(maybe, '\\\\N'))")
PG_CROSS_TEXT = ("concat_ws('|', id, coalesce(amount::text, '\\N'), coalesce(label::text, '\\N'), "
                 "coalesce(to_char(made, 'YYYY-MM-DD HH24:MI:SS.US'), '\\N'), coalesce(encode(blob_value, 'hex'), '\\N'), "
                 "coalesce(ratio::numeric(30,10)::text, '\\N'), coalesce(flag::int::text, '\\N'), "
                 "coalesce(day::text, '\\N'), coalesce(doc::text, '\\N'), coalesce(maybe::text, '\\N'))")
# The raw clients' copy: bench_rows as COPY text out of mariadb into psql.
MARIA_COPY_TEXT = ("SELECT CONCAT_WS(CHAR(9), id, IFNULL(amount, '\\\\N'), IFNULL(label, '\\\\N'), "
                   "IFNULL(DATE_FORMAT(made, '%Y-%m-%d %H:%i:%s.%f'), '\\\\N'), "
                   "IFNULL(CONCAT('\\\\\\\\x', HEX(blob_value)), '\\\\N'), IFNULL(ratio, '\\\\N'), IFNULL(flag, '\\\\N'), "
                   "IFNULL(day, '\\\\N'), IFNULL(doc, '\\\\N'), IFNULL(maybe, '\\\\N')) "
                   f"FROM {SRC}.bench_rows ORDER BY id")


class Engine:
    def __init__(self, ocean):
        self.ocean = ocean
        self.name = "MariaDB" if ocean else "PostgreSQL"
        self.helper_name = "ocean" if ocean else "pg"
        self.host = E["VELK_TEST_HOST"]
        if ocean:
            self.port, self.user = E["VELK_TEST_MARIADB_PLAIN_PORT"], E["VELK_TEST_MARIADB_USER"]
            self.password, self.database = E["VELK_TEST_MARIADB_PASSWORD"], E["VELK_TEST_MARIADB_DATABASE"]
        else:
            self.port, self.user = E["VELK_TEST_PG_PLAIN_PORT"], E["VELK_TEST_PG_SCRAM_USER"]
            self.password, self.database = E["VELK_TEST_PG_SCRAM_PASSWORD"], E["VELK_TEST_PG_DATABASE"]
        self.client = "mariadb --quick" if ocean else "psql COPY"
        self.columns = {}

    # The client's command line, reading SQL from stdin or a file.
    def command(self, extra):
        if self.ocean:
            return ["mariadb", "--no-defaults", "--protocol=tcp", "-h", self.host, "-P", self.port,
                    "-u", self.user, "-D", self.database] + extra
        return ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.host, "-p", self.port,
                "-U", self.user, "-d", self.database] + extra

    def env(self):
        if self.ocean:
            return dict(E, MYSQL_PWD=self.password)
        return dict(E, PGPASSWORD=self.password, PGOPTIONS="-c client_min_messages=warning -c TimeZone=UTC")

    def sql(self, text):
        subprocess.run(self.command([]), input=text.encode(), env=self.env(), check=True,
                       stdout=subprocess.DEVNULL)

    def query(self, select):
        """One SELECT's rows, tab-separated, without headers."""
        args = self.command(["-N", "-B", "-e", select] if self.ocean else ["-A", "-t", "-F", "\t", "-c", select])
        return subprocess.run(args, env=self.env(), check=True, capture_output=True, text=True).stdout

    def scope(self, schema):
        return {"connectionId": self.connection_id, "database": schema if self.ocean else self.database,
                "schema": schema}

    def dump(self, schema):
        """The raw read of a whole table, output thrown away."""
        select = f"SELECT * FROM {schema}.bench_rows ORDER BY id"
        if self.ocean:
            args = self.command(["--quick", "-e", select])
        else:
            args = self.command(["-c", f"COPY ({select}) TO STDOUT"])
        subprocess.run(args, env=self.env(), check=True, stdout=subprocess.DEVNULL)

    def run_file(self, path):
        with open(path, "rb") as f:
            subprocess.run(self.command(["--quick"] if self.ocean else []), stdin=f, env=self.env(), check=True,
                           stdout=subprocess.DEVNULL)

    def checksum(self, schema, table):
        """Row count and the sum of every row's MD5 over all its columns."""
        if self.ocean:
            if table not in self.columns:
                self.columns[table] = self.query(
                    "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                    f"'{SRC}' AND TABLE_NAME = '{table}' ORDER BY ORDINAL_POSITION").split()
            row = "CONCAT_WS('|', " + ", ".join(f"IFNULL(`{c}`, '\\\\N')" for c in self.columns[table]) + ")"
            return self.md5_sum(row, f"{schema}.{table}")
        return self.md5_sum("t::text", f"{schema}.{table} t")

    def md5_sum(self, row, table):
        if self.ocean:
            # The session's zone as ours sets it, for TIMESTAMP columns.
            out = self.query(f"SET time_zone = '+00:00'; SELECT COUNT(*), "
                             f"COALESCE(SUM(CAST(CONV(SUBSTR(MD5({row}), 1, 15), 16, 10) AS UNSIGNED)), 0) FROM {table}")
        else:
            out = self.query(f"SELECT count(*), coalesce(sum(('x' || substr(md5({row}), 1, 15))::bit(60)::bigint), 0) "
                             f"FROM {table}")
        return tuple(int(v) for v in out.split())

    def same(self, table, who):
        """Fails the run unless the target table holds exactly the source's rows."""
        src, dst = self.checksum(SRC, table), self.checksum(DST, table)
        if src != dst:
            raise SystemExit(f"{self.name}: after {who}, {DST}.{table} differs from the source "
                             f"(rows and checksum {dst} against {src})")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def figure(name, ours, reference, ratio, what):
    print(f"{name:<34} {ours:>16} {reference:>30}   ratio {ratio:6.2f}   {what}", flush=True)


def ms(seconds):
    return f"{seconds * 1000:,.0f} ms"


def med(values):
    return statistics.median(values)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Velk:
    """The executable on a loopback port and its own data folder."""

    def __init__(self, exe, data_dir):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        start = time.perf_counter()
        self.proc = subprocess.Popen([exe, "-listen", f"127.0.0.1:{self.port}", "-data-dir", data_dir],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # The start line names the address once the server listens.
        for _ in range(20):
            line = self.proc.stdout.readline().decode()
            if not line:
                raise SystemExit(f"velk stopped before its start line (exit {self.proc.wait()})")
            if line.startswith("Velk ") and "http://" in line:
                break
        self.startup = time.perf_counter() - start
        self.proc.stdout.close()
        self.fetched = 0.0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def raw(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + "/api/v1/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=600) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def call(self, method, path, body=None):
        status, text = self.raw(method, path, body)
        if status >= 400:
            return status, text.decode(errors="replace")
        return status, json.loads(text or b"null")

    def resident_peak_reset(self):
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def status_bytes(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def resident_peak(self):
        return self.status_bytes("VmHWM")

    def resident(self):
        return self.status_bytes("VmRSS")

    def save_connection(self, engine):
        connection = {"id": "", "name": engine.name, "engine": "OceanBase" if engine.ocean else "KingbaseES",
                      "host": engine.host, "port": int(engine.port), "username": engine.user, "databases": [],
                      "version": "", "defaultDatabase": engine.database}
        if engine.ocean:
            connection["mode"] = "MySQL"
        status, saved = self.call("POST", "connections", {"connection": connection, "password": engine.password,
                                                          "database": engine.database})
        if status != 200:
            raise SystemExit(f"saving the {engine.name} connection: {status} {saved}")
        engine.connection_id = saved["id"]

    requests = 0

    def submit(self, body):
        """Task submitted to task finished: the seconds and the task with its
        result. The GET of the finished task's result is timed apart, in
        self.fetched."""
        Velk.requests += 1
        body = dict(body, requestId=f"bench-{os.getpid()}-{Velk.requests}")
        start = time.perf_counter()
        status, task = self.call("POST", "tasks", body)
        if status != 202:
            raise SystemExit(f"task refused: {status} {task}")
        deadline = start + 600
        while time.perf_counter() < deadline:
            _, listed = self.call("GET", "tasks")
            mine = next(t for t in listed["tasks"] if t["id"] == task["id"])
            if mine["status"] in ("succeeded", "failed", "cancelled", "partially_applied",
                                  "verification_required"):
                break
            time.sleep(0.01)
        else:
            raise SystemExit(f"task {body['kind']} did not finish in 600 s")
        elapsed = time.perf_counter() - start
        fetch = time.perf_counter()
        status, text = self.raw("GET", f"tasks/{task['id']}/result")
        self.fetched = time.perf_counter() - fetch
        if status != 200:
            raise SystemExit(f"the task's result: {status} {text[:200]}")
        return elapsed, json.loads(text)

    def succeeded(self, body, what):
        elapsed, done = self.submit(body)
        if done["status"] != "succeeded" or (body["kind"] == "apply_plan" and done["result"]["status"] != "success"):
            raise SystemExit(f"{what}: {done['status']} {done.get('message')} {json.dumps(done.get('result'))[:400]}")
        return elapsed, done


def statements(done):
    return [sql for table in done["result"]["tables"] for sql in table.get("dataSql") or []]


def helper_capture(args, engine, schema):
    """One capture's seconds and the rows' size as NDJSON."""
    out = subprocess.run([args.helper, "capture", engine.helper_name, schema if engine.ocean else engine.database,
                          schema, "bench_rows", "1"], check=True, capture_output=True, text=True).stdout
    times = [float(l.split()[1]) / 1000 for l in out.splitlines() if l.startswith("ms ")]
    facts = dict(l.split() for l in out.splitlines() if not l.startswith("ms "))
    if int(facts["rows"]) != ROWS:
        raise SystemExit(f"{engine.name}: the capture holds {facts['rows']} rows")
    return times[0], int(facts["ndjson"])


def measure_capture(args, engine):
    engine.dump(SRC)
    ours, ref = [], []
    for _ in range(args.runs):
        ours.append(helper_capture(args, engine, SRC)[0])
        ref.append(timed(lambda: engine.dump(SRC)))
    o, r = med(ours), med(ref)
    figure(f"capture {engine.name}", ms(o), f"{engine.client} {ms(r)}", o / r,
           f"{ROWS:,} rows x 10 columns into a snapshot")


def rows_ndjson(args, engine):
    """Both sides of bench_rows as NDJSON, in bytes."""
    return helper_capture(args, engine, SRC)[1], helper_capture(args, engine, DST)[1]


def measure_compare(args, velk, engine, ndjson):
    body = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST),
            "tables": ["bench_rows"]}

    def both():
        engine.dump(SRC)
        engine.dump(DST)
    times, fetches, peaks, ref = [], [], [], []
    for _ in range(args.runs):
        velk.resident_peak_reset()
        elapsed, done = velk.succeeded(body, f"{engine.name} compare")
        peaks.append(velk.resident_peak())
        changed = len(statements(done))
        if changed != ROWS // 100:
            raise SystemExit(f"{engine.name} compare: {changed} statements, not {ROWS // 100}")
        times.append(elapsed)
        fetches.append(velk.fetched)
        ref.append(timed(both))
    o, f, r = med(times), med(fetches), med(ref)
    figure(f"compare {engine.name}", ms(o), f"{engine.client} x 2 {ms(r)}", o / r,
           f"{ROWS:,} rows, 1% changed, task submitted to finished")
    figure(f"compare + result {engine.name}", ms(o + f), f"{engine.client} x 2 {ms(r)}", (o + f) / r,
           f"the same, plus the GET of its result ({ms(f)})")
    peak, both_ndjson = med(peaks), sum(ndjson)
    figure(f"compare memory {engine.name}", f"{peak / 1e6:.0f} MB", f"NDJSON {both_ndjson / 1e6:.0f} MB",
           peak / both_ndjson, "peak resident of the executable / both sides' rows as NDJSON")


def plan_file(work, name, engine, plan):
    """The plan's own statements in one transaction, for the client."""
    path = os.path.join(work, f"{name}-{engine.helper_name}.sql")
    with open(path, "w") as f:
        f.write("START TRANSACTION;\n" if engine.ocean else "BEGIN;\n")
        f.write("\n".join(plan))
        f.write("\nCOMMIT;\n")
    return path


def measure_update(args, velk, engine, work, ndjson):
    """The 1% change of bench_rows applied; the target changed again after
    every apply, ours and the client's."""
    change = lambda: engine.sql(MARIA_ROWS_CHANGE if engine.ocean else PG_ROWS_CHANGE)
    compare = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST),
               "tables": ["bench_rows"]}
    client = "mariadb" if engine.ocean else "psql -f"
    ours, peaks, held, ref, path = [], [], [], [], None
    for _ in range(args.runs):
        _, compared = velk.succeeded(compare, f"{engine.name} update's compare")
        plan = statements(compared)
        if len(plan) != ROWS // 100:
            raise SystemExit(f"{engine.name} update's plan holds {len(plan)} statements")
        path = path or plan_file(work, "update", engine, plan)
        held.append(velk.resident())
        velk.resident_peak_reset()
        elapsed, _ = velk.succeeded({"kind": "apply_plan", "planId": compared["result"]["planId"],
                                     "tables": ["bench_rows"]}, f"{engine.name} update")
        peaks.append(velk.resident_peak())
        ours.append(elapsed)
        engine.same("bench_rows", "the 1% apply")
        change()
        ref.append(timed(lambda: engine.run_file(path)))
        engine.same("bench_rows", f"{client} of the 1% change")
        change()
    o, r = med(ours), med(ref)
    figure(f"apply 1% {engine.name}", ms(o), f"{client} {ms(r)}", o / r,
           f"{ROWS // 100:,} updates to a {ROWS:,}-row table, task submitted to finished")
    peak = med(peaks)
    # What earlier tasks left resident counts in the peak; shown beside it.
    figure(f"apply 1% memory {engine.name}", f"{peak / 1e6:.0f} MB", f"NDJSON {ndjson / 1e6:.0f} MB", peak / ndjson,
           f"peak resident of the executable / the table's rows as NDJSON ({med(held) / 1e6:.0f} MB resident "
           "before the apply)")


def measure_apply(args, velk, engine, work):
    reset = lambda: engine.sql(MARIA_APPLY_RESET if engine.ocean else PG_APPLY_RESET)
    compare = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST),
               "tables": ["bench_apply"]}
    client = "mariadb" if engine.ocean else "psql -f"
    ours, ref, path = [], [], None
    for _ in range(args.runs):
        reset()
        _, compared = velk.succeeded(compare, f"{engine.name} apply's compare")
        plan = statements(compared)
        if len(plan) != 2 * APPLY_ROWS:
            raise SystemExit(f"{engine.name} apply's plan holds {len(plan)} statements")
        path = path or plan_file(work, "apply", engine, plan)
        elapsed, _ = velk.succeeded({"kind": "apply_plan", "planId": compared["result"]["planId"],
                                     "tables": ["bench_apply"]}, f"{engine.name} apply")
        ours.append(elapsed)
        engine.same("bench_apply", "the apply")
        reset()
        ref.append(timed(lambda: engine.run_file(path)))
        engine.same("bench_apply", f"{client}'s run")
    o, r = med(ours), med(ref)
    figure(f"apply {engine.name}", ms(o), f"{client} {ms(r)}", o / r,
           f"{APPLY_ROWS:,} inserts + {APPLY_ROWS:,} updates, one table, task submitted to finished")


def measure_tables(args, velk, engine, work):
    names = many_names()
    body = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST), "tables": names}
    # One session reading every table of both sides.
    path = os.path.join(work, f"tables-{engine.helper_name}.sql")
    with open(path, "w") as f:
        for schema in (SRC, DST):
            for t in names:
                select = f"SELECT * FROM {schema}.{t} ORDER BY id"
                f.write(f"{select};\n" if engine.ocean else f"COPY ({select}) TO STDOUT;\n")
    ours, ref = [], []
    for _ in range(args.runs):
        elapsed, done = velk.succeeded(body, f"{engine.name} compare of {MANY_TABLES} tables")
        tables, changed = len(done["result"]["tables"]), len(statements(done))
        if tables != MANY_TABLES or changed != MANY_TABLES:
            raise SystemExit(f"{engine.name} compare of {MANY_TABLES} tables: {tables} tables, {changed} statements")
        ours.append(elapsed)
        ref.append(timed(lambda: engine.run_file(path)))
    o, r = med(ours), med(ref)
    client = "mariadb" if engine.ocean else "psql"
    figure(f"compare {MANY_TABLES} tables {engine.name}", ms(o), f"{client}, one session {ms(r)}", o / r,
           f"{MANY_TABLES} tables x {MANY_ROWS} rows, one row of each changed, submitted to finished")


def measure_cross(args, velk, maria, pg):
    """bench_rows from MariaDB into an empty table on PostgreSQL, and the
    compare after it."""
    target = pg.scope(CROSS)
    compare = {"kind": "compare_data", "source": maria.scope(SRC), "target": target, "tables": ["bench_rows"]}
    empty = lambda: pg.sql(f"TRUNCATE {CROSS}.bench_rows;")
    source_sum = maria.md5_sum(MARIA_CROSS_TEXT, f"{SRC}.bench_rows")

    def equal(who):
        got = pg.md5_sum(PG_CROSS_TEXT, f"{CROSS}.bench_rows")
        if got != source_sum:
            raise SystemExit(f"after {who}, {CROSS}.bench_rows on PostgreSQL differs from MariaDB's "
                             f"(rows and checksum {got} against {source_sum})")

    def pipe():
        out = subprocess.Popen(maria.command(["-N", "-B", "-r", "--quick", "-e",
                                              "SET time_zone = '+00:00'; " + MARIA_COPY_TEXT]),
                               env=maria.env(), stdout=subprocess.PIPE)
        subprocess.run(pg.command(["-c", f"COPY {CROSS}.bench_rows FROM STDIN"]), stdin=out.stdout, env=pg.env(),
                       check=True, stdout=subprocess.DEVNULL)
        out.stdout.close()
        if out.wait() != 0:
            raise SystemExit("mariadb's side of the raw copy failed")

    def dumps():
        maria.dump(SRC)
        pg.dump(CROSS)
    ours, again, ref, ref_again = [], [], [], []
    for _ in range(args.runs):
        empty()
        compared_in, compared = velk.succeeded(compare, "cross-engine compare")
        if len(statements(compared)) != ROWS:
            raise SystemExit(f"cross-engine compare: {len(statements(compared))} statements, not {ROWS}")
        applied_in, _ = velk.succeeded({"kind": "apply_plan", "planId": compared["result"]["planId"],
                                        "tables": ["bench_rows"]}, "cross-engine apply")
        equal("the cross-engine apply")
        second, done = velk.succeeded(compare, "cross-engine second compare")
        if statements(done):
            raise SystemExit(f"cross-engine second compare: {len(statements(done))} statements, not none")
        ours.append(compared_in + applied_in)
        again.append(second)
        ref_again.append(timed(dumps))
        empty()
        ref.append(timed(pipe))
        equal("the raw copy")
    o, r = med(ours), med(ref)
    figure("cross MariaDB->PG compare+apply", ms(o), f"mariadb | psql COPY {ms(r)}", o / r,
           f"{ROWS:,} rows into an empty table, both tasks submitted to finished")
    o, r = med(again), med(ref_again)
    figure("cross MariaDB->PG second compare", ms(o), f"mariadb + psql COPY {ms(r)}", o / r,
           "the compare after the apply, finding nothing, against both raw dumps")
def wrk(url, args, log):
    out = subprocess.run(["wrk", "-t", "4", "-c", "8", "-d", f"{args.http_seconds}s", "--timeout", "5s", url],
                         check=True, capture_output=True, text=True).stdout
    log.write(out)
    if "Non-2xx" in out:
        raise SystemExit(f"non-2xx answers from {url}")
    return float(next(l.split()[1] for l in out.splitlines() if l.startswith("Requests/sec:")))


def start_nginx(work):
    """Debian's nginx serving one small file, everything in the work folder."""
    root = os.path.join(work, "nginx")
    os.makedirs(os.path.join(root, "html"))
    # Started as root, nginx's workers run as nobody: they must reach the file.
    for d in (work, root, os.path.join(root, "html")):
        os.chmod(d, 0o755)
    with open(os.path.join(root, "html", "health.json"), "w") as f:
        f.write('{"status":"ready","version":"1.0.5"}\n')
    os.chmod(os.path.join(root, "html", "health.json"), 0o644)
    port = free_port()
    temp = " ".join(f"{k}_temp_path {root}/{k};" for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(os.path.join(root, "nginx.conf"), "w") as f:
        f.write(f"""daemon off;
worker_processes auto;
pid {root}/nginx.pid;
error_log {root}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  {temp}
  server {{ listen 127.0.0.1:{port}; root {root}/html; }}
}}
""")
    proc = subprocess.Popen(["/usr/sbin/nginx", "-p", root, "-c", os.path.join(root, "nginx.conf"),
                             "-e", os.path.join(root, "error.log")], stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}/health.json"
    for _ in range(100):
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return proc, url
        except OSError:
            time.sleep(0.1)
    proc.terminate()
    raise SystemExit("nginx does not answer")


def measure_http(args, velk, work):
    nginx, nginx_url = start_nginx(work)
    try:
        ours, ref = [], []
        with open(os.path.join(work, "wrk.log"), "w") as log:
            for _ in range(args.http_rounds):
                ref.append(wrk(nginx_url, args, log))
                ours.append(wrk(velk.base + "/api/v1/health", args, log))
    finally:
        nginx.terminate()
        nginx.wait()
    o, r = statistics.median(ours), statistics.median(ref)
    figure("health route", f"{o:,.0f} req/s", f"nginx file {r:,.0f} req/s", o / r,
           f"wrk, 8 keep-alive connections, {args.http_seconds} s, median of {args.http_rounds}")


def measure_structure(args, work, engine):
    """The first structure compare of a fresh process against the same
    compare again in that process. Passwords are never stored, so each
    process is given the connection first, as a user would."""
    kept = getattr(engine, "connection_id", None)
    first, again = [], []
    try:
        for run in range(args.runs):
            v = Velk(args.velk, os.path.join(work, f"structure-{engine.helper_name}-{run}"))
            try:
                v.save_connection(engine)
                body = {"kind": "compare_structure", "source": engine.scope(SRC), "target": engine.scope(DST),
                        "tables": ["bench_rows", "bench_apply"]}
                for times in (first, again):
                    elapsed, done = v.succeeded(body, f"{engine.name} structure compare")
                    if len(done["result"]["tables"]) != 2:
                        raise SystemExit(f"{engine.name} structure compare: {len(done['result']['tables'])} tables")
                    times.append(elapsed)
            finally:
                v.stop()
    finally:
        engine.connection_id = kept
    o, r = med(first), med(again)
    figure(f"first structure compare {engine.name}", ms(o), f"the same again {ms(r)}", o / r,
           "2 tables, the first task after start-up, submitted to finished")


def measure_startup(args, work):
    full = os.path.join(work, "tasks-data")
    empty = os.path.join(work, "empty-data")
    subprocess.run([args.helper, "tasks", full, "1000"], check=True)

    def start(folder):
        v = Velk(args.velk, folder)
        v.stop()
        return v.startup
    start(empty)  # makes the empty folder's files, as any folder once used has
    ours, ref = [], []
    for _ in range(args.runs):
        ours.append(start(full))
        ref.append(start(empty))
    o, r = med(ours), med(ref)
    figure("start-up, 1,000 stored tasks", ms(o), f"empty folder {ms(r)}", o / r,
           "process start to the start line")


def main():
    p = argparse.ArgumentParser(epilog="figures: " + "; ".join(f"{k}: {v}" for k, v in FIGURES.items()))
    p.add_argument("--velk")
    p.add_argument("--helper")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--http-seconds", type=int, default=5)
    p.add_argument("--http-rounds", type=int, default=3)
    p.add_argument("--check", action="store_true", help="only check the figure names")
    p.add_argument("figures", nargs="*", metavar="FIGURE", help="only these figures (default: all)")
    args = p.parse_args()
    unknown = [f for f in args.figures if f not in FIGURES]
    if unknown:
        p.error(f"unknown figure {', '.join(unknown)}; the figures are {', '.join(FIGURES)}")
    if args.check:
        return 0
    if not args.velk or not args.helper:
        p.error("--velk and --helper are needed")
    chosen = set(args.figures or FIGURES)

    engines = [Engine(False), Engine(True)]
    pg, maria = engines
    print(f"filling the test servers ({ROWS:,} rows x 10 columns on each side) ...", flush=True)
    for e in engines:
        e.sql(MARIA_ROWS_TABLE if e.ocean else PG_ROWS_TABLE)
        if "tables" in chosen:
            e.sql(many_tables_sql(e.ocean))
    print(f"medians of {args.runs} runs, ours and the reference in turn", flush=True)
    print(f"{'figure':<34} {'ours':>16} {'reference':>30}   ratio = ours / reference", flush=True)

    with tempfile.TemporaryDirectory(prefix="velk-bench-") as work:
        if "capture" in chosen:
            for e in engines:
                measure_capture(args, e)
        ndjson = {e.name: rows_ndjson(args, e) for e in engines} if chosen & {"compare", "update"} else {}
        if chosen & {"compare", "update", "apply", "tables", "cross", "http"}:
            velk = Velk(args.velk, os.path.join(work, "data"))
            try:
                for e in engines:
                    velk.save_connection(e)
                if "compare" in chosen:
                    for e in engines:
                        measure_compare(args, velk, e, ndjson[e.name])
                if "update" in chosen:
                    for e in engines:
                        measure_update(args, velk, e, work, ndjson[e.name][0])
                if "apply" in chosen:
                    for e in engines:
                        measure_apply(args, velk, e, work)
                if "tables" in chosen:
                    for e in engines:
                        measure_tables(args, velk, e, work)
                if "cross" in chosen:
                    measure_cross(args, velk, maria, pg)
                if "http" in chosen:
                    measure_http(args, velk, work)
            finally:
                velk.stop()
        if "structure" in chosen:
            for e in engines:
                measure_structure(args, work, e)
        if "startup" in chosen:
            measure_startup(args, work)
    for e in engines:
        e.sql(f"DROP DATABASE {SRC}; DROP DATABASE {DST};" if e.ocean else
              f"DROP SCHEMA {SRC} CASCADE; DROP SCHEMA {DST} CASCADE; DROP SCHEMA {CROSS} CASCADE;")


if __name__ == "__main__":
    sys.exit(main())
