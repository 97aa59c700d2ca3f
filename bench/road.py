#!/usr/bin/env python3
"""The main road against the databases' own clients, on the running test
servers (the environment of scripts/test-databases). Run by scripts/bench,
which builds the release executable and starts the servers; prints one line
a figure: ours, the reference, and their ratio (medians of RUNS runs)."""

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
SRC, DST = "velk_bench_src", "velk_bench_dst"
E = os.environ

# The ten mixed columns, every tenth row with NULLs in the nullable ones.
PG_ROWS_TABLE = f"""
DROP SCHEMA IF EXISTS {SRC} CASCADE; DROP SCHEMA IF EXISTS {DST} CASCADE;
CREATE SCHEMA {SRC}; CREATE SCHEMA {DST};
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
        return dict(E, PGPASSWORD=self.password, PGOPTIONS="-c client_min_messages=warning")

    def sql(self, text):
        subprocess.run(self.command([]), input=text.encode(), env=self.env(), check=True,
                       stdout=subprocess.DEVNULL)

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
            subprocess.run(self.command([]), stdin=f, env=self.env(), check=True, stdout=subprocess.DEVNULL)

    def count(self, rows):
        args = self.command(["-N", "-B", "-e", f"SELECT COUNT(*) FROM {rows}"] if self.ocean
                            else ["-A", "-t", "-c", f"SELECT COUNT(*) FROM {rows}"])
        return int(subprocess.run(args, env=self.env(), check=True, capture_output=True).stdout.strip())


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def median_of(runs, fn, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        times.append(timed(fn))
    return statistics.median(times)


def figure(name, ours, reference, ratio, what):
    print(f"{name:<34} {ours:>16} {reference:>28}   ratio {ratio:6.2f}   {what}", flush=True)


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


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

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + "/api/v1/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=600) as r:
                return r.status, json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")

    def resident_peak_reset(self):
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def resident_peak(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
        return 0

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
        """Task submitted to task finished: the seconds and the task with its result."""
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
        elapsed = time.perf_counter() - start
        _, done = self.call("GET", "tasks/" + task["id"])
        return elapsed, done


def helper_capture(args, engine, schema, runs):
    out = subprocess.run([args.helper, "capture", engine.helper_name, schema if engine.ocean else engine.database,
                          schema, "bench_rows", str(runs)], check=True, capture_output=True, text=True).stdout
    times = [float(l.split()[1]) / 1000 for l in out.splitlines() if l.startswith("ms ")]
    facts = dict(l.split() for l in out.splitlines() if not l.startswith("ms "))
    if int(facts["rows"]) != ROWS:
        raise SystemExit(f"{engine.name}: the capture holds {facts['rows']} rows")
    return statistics.median(times), int(facts["ndjson"])


def measure_capture(args, engine):
    ours, ndjson = helper_capture(args, engine, SRC, args.runs)
    engine.dump(SRC)
    ref = median_of(args.runs, lambda: engine.dump(SRC))
    figure(f"capture {engine.name}", ms(ours), f"{engine.client} {ms(ref)}", ours / ref,
           f"{ROWS:,} rows x 10 columns into a snapshot")
    _, dst_ndjson = helper_capture(args, engine, DST, 1)
    return ndjson + dst_ndjson


def measure_compare(args, velk, engine, ndjson):
    body = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST),
            "tables": ["bench_rows"]}
    times, peaks = [], []
    for _ in range(args.runs):
        velk.resident_peak_reset()
        elapsed, done = velk.submit(body)
        peaks.append(velk.resident_peak())
        if done["status"] != "succeeded":
            raise SystemExit(f"{engine.name} compare: {done['status']} {done.get('message')}")
        changed = len(done["result"]["tables"][0]["dataSql"])
        if changed != ROWS // 100:
            raise SystemExit(f"{engine.name} compare: {changed} statements, not {ROWS // 100}")
        times.append(elapsed)
    ours = statistics.median(times)

    def both():
        engine.dump(SRC)
        engine.dump(DST)
    ref = median_of(args.runs, both)
    figure(f"compare {engine.name}", ms(ours), f"{engine.client} x 2 {ms(ref)}", ours / ref,
           f"{ROWS:,} rows, 1% changed, task submitted to finished")
    peak = statistics.median(peaks)
    figure(f"compare memory {engine.name}", f"{peak / 1e6:.0f} MB", f"NDJSON {ndjson / 1e6:.0f} MB", peak / ndjson,
           "peak resident of the executable / both sides' rows as NDJSON")


def written(engine, who):
    """Every row of the apply's target as the source has it: an update whose
    guard missed would leave the old name."""
    if engine.count(f"{DST}.bench_apply WHERE name LIKE '%-x'") != 2 * APPLY_ROWS:
        raise SystemExit(f"{engine.name}: {who} left rows unlike the source's")


def measure_apply(args, velk, engine, work):
    reset = lambda: engine.sql(MARIA_APPLY_RESET if engine.ocean else PG_APPLY_RESET)
    compare = {"kind": "compare_data", "source": engine.scope(SRC), "target": engine.scope(DST),
               "tables": ["bench_apply"]}
    times, statements = [], None
    for _ in range(args.runs):
        reset()
        _, compared = velk.submit(compare)
        if compared["status"] != "succeeded":
            raise SystemExit(f"{engine.name} apply's compare: {compared['status']} {compared.get('message')}")
        statements = compared["result"]["tables"][0]["dataSql"]
        if len(statements) != 2 * APPLY_ROWS:
            raise SystemExit(f"{engine.name} apply's plan holds {len(statements)} statements")
        elapsed, applied = velk.submit({"kind": "apply_plan", "planId": compared["result"]["planId"],
                                        "tables": ["bench_apply"]})
        if applied["status"] != "succeeded" or applied["result"]["status"] != "success":
            raise SystemExit(f"{engine.name} apply: {applied['status']} {applied.get('message')}")
        written(engine, "the apply")
        times.append(elapsed)
    ours = statistics.median(times)
    # The plan's own statements, in one transaction.
    path = os.path.join(work, f"apply-{engine.helper_name}.sql")
    with open(path, "w") as f:
        f.write("START TRANSACTION;\n" if engine.ocean else "BEGIN;\n")
        f.write("\n".join(statements))
        f.write("\nCOMMIT;\n")

    ref = median_of(args.runs, lambda: engine.run_file(path), reset)
    written(engine, "the client's run")
    client = "mariadb" if engine.ocean else "psql -f"
    figure(f"apply {engine.name}", ms(ours), f"{client} {ms(ref)}", ours / ref,
           f"{APPLY_ROWS:,} inserts + {APPLY_ROWS:,} updates, one table, task submitted to finished")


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


def measure_startup(args, work):
    full = os.path.join(work, "tasks-data")
    empty = os.path.join(work, "empty-data")
    subprocess.run([args.helper, "tasks", full, "1000"], check=True)

    def start(folder):
        v = Velk(args.velk, folder)
        v.stop()
        return v.startup
    start(empty)  # makes the empty folder's files, as any folder once used has
    ours = statistics.median(start(full) for _ in range(args.runs))
    ref = statistics.median(start(empty) for _ in range(args.runs))
    figure("start-up, 1,000 stored tasks", ms(ours), f"empty folder {ms(ref)}", ours / ref,
           "process start to the start line")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--velk", required=True)
    p.add_argument("--helper", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--http-seconds", type=int, default=5)
    p.add_argument("--http-rounds", type=int, default=3)
    args = p.parse_args()

    engines = [Engine(False), Engine(True)]
    print(f"filling the test servers ({ROWS:,} rows x 10 columns on each side) ...", flush=True)
    for e in engines:
        e.sql(MARIA_ROWS_TABLE if e.ocean else PG_ROWS_TABLE)
    print(f"medians of {args.runs} runs", flush=True)
    print(f"{'figure':<34} {'ours':>16} {'reference':>28}   ratio = ours / reference", flush=True)

    with tempfile.TemporaryDirectory(prefix="velk-bench-") as work:
        ndjson = {e.name: measure_capture(args, e) for e in engines}
        velk = Velk(args.velk, os.path.join(work, "data"))
        try:
            for e in engines:
                velk.save_connection(e)
            for e in engines:
                measure_compare(args, velk, e, ndjson[e.name])
            for e in engines:
                measure_apply(args, velk, e, work)
            measure_http(args, velk, work)
        finally:
            velk.stop()
        measure_startup(args, work)
    for e in engines:
        e.sql(f"DROP DATABASE {SRC}; DROP DATABASE {DST};" if e.ocean else
              f"DROP SCHEMA {SRC} CASCADE; DROP SCHEMA {DST} CASCADE;")


if __name__ == "__main__":
    sys.exit(main())
