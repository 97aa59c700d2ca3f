// Applying 20,000 inserts and updates in one transaction on the PostgreSQL
// test server (scripts/test-databases start): through Tx::execBatch, the
// call the table write makes, against the same statements one exec at a
// time and against `psql -f` running them with literal values inside
// BEGIN/COMMIT. Prints the median of three runs of each and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"

namespace velk::database {
namespace {

// Times the same list of statements over three routes: a pipelined batch, single calls and psql.
// Each statement is built once in two forms, bound for the two routes through the adapter and
// literal for a script file that psql reads. The inserts come first in the list because the
// updates look for the values they wrote. The table is emptied before every run, or the inserts
// would meet the primary keys of the run before. A failed run turns the time of its route into -1,
// and the program then exits with 1.
constexpr int kRows = 10000;  // inserted, then each updated: 20,000 statements

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Called anew for each operation, so each gets its own five minutes instead of sharing one limit.
Context minutes() { return Context().withTimeout(std::chrono::minutes(5)); }

struct Stmt {
  std::string sql;
  std::vector<SqlArg> args;
  std::string literal;
};

// The shapes the statement builder writes: every column bound, every UPDATE
// guarded by the values it was planned over.
std::vector<Stmt> statements() {
  std::vector<Stmt> out;
  out.reserve(2 * kRows);
  for (int i = 1; i <= kRows; ++i) {
    const std::string name = "name-" + std::to_string(i);
    // The price is bound as text, such as "7.25", while the literal form writes the same digits
    // unquoted.
    const std::string price = std::to_string(i) + ".25";
    out.push_back({"INSERT INTO \"public\".\"bench_pipe\" (\"id\", \"name\", \"qty\", \"price\") VALUES ($1, $2, $3, $4)",
                   {SqlArg::ofInt(i), SqlArg::ofText(name), SqlArg::ofInt(i % 97), SqlArg::ofText(price)},
                   "INSERT INTO \"public\".\"bench_pipe\" (\"id\", \"name\", \"qty\", \"price\") VALUES (" +
                       std::to_string(i) + ", '" + name + "', " + std::to_string(i % 97) + ", " + price + ");"});
  }
  for (int i = 1; i <= kRows; ++i) {
    const std::string name = "name-" + std::to_string(i);
    // For i = 100 the update sets name-100-x and 11 where the row still holds name-100 and 3. The
    // guard repeats the insert's i % 97, so changing one formula alone would make the updates
    // match nothing.
    out.push_back({"UPDATE \"public\".\"bench_pipe\" SET \"name\" = $1, \"qty\" = $2 WHERE \"id\" = $3 AND \"name\" = $4 "
                   "AND \"qty\" = $5",
                   {SqlArg::ofText(name + "-x"), SqlArg::ofInt(i % 89), SqlArg::ofInt(i), SqlArg::ofText(name),
                    SqlArg::ofInt(i % 97)},
                   "UPDATE \"public\".\"bench_pipe\" SET \"name\" = '" + name + "-x', \"qty\" = " +
                       std::to_string(i % 89) + " WHERE \"id\" = " + std::to_string(i) + " AND \"name\" = '" + name +
                       "' AND \"qty\" = " + std::to_string(i % 97) + ";"});
  }
  return out;
}

// Runs reset outside the clock and run inside it, three times over, and gives up with -1 at the
// first failure of either.
double medianMs(const std::function<bool()>& reset, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int r = 0; r < 3; ++r) {
    if (!reset()) return -1;
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Of three sorted times the middle one is taken, so a single slow run does not move the result.
  return times[1];
}

int main() {
  domain::Connection c;
  c.host = env("VELK_TEST_HOST");
  c.engine = "KingbaseES";
  c.port = std::atoll(env("VELK_TEST_PG_PLAIN_PORT").c_str());
  c.username = env("VELK_TEST_PG_SCRAM_USER");
  c.databases = {env("VELK_TEST_PG_DATABASE")};
  const std::string password = env("VELK_TEST_PG_SCRAM_PASSWORD");
  if (c.host.empty()) {
    std::fprintf(stderr, "VELK_TEST_HOST is not set: start scripts/test-databases first\n");
    return 1;
  }
  auto opened = Adapter::Open(minutes(), password, "", c);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message().c_str());
    return 1;
  }
  Adapter& a = **opened;
  // A table left by an interrupted run is dropped first, since CREATE TABLE would fail on it.
  if (!a.ExecContext(minutes(), "DROP TABLE IF EXISTS public.bench_pipe") ||
      !a.ExecContext(minutes(), "CREATE TABLE public.bench_pipe (id int PRIMARY KEY, name text, qty int, price numeric)")) {
    std::fprintf(stderr, "cannot make the table\n");
    return 1;
  }
  const std::vector<Stmt> all = statements();
  std::vector<BatchStatement> batch;
  for (const Stmt& s : all) batch.push_back({s.sql, s.args});
  const std::string file = "/tmp/velk_pipeline_bench.sql";
  {
    // The enclosing block closes the stream, which writes out its buffer before psql opens the
    // file.
    std::ofstream f(file);
    f << "BEGIN;\n";
    for (const Stmt& s : all) f << s.literal << '\n';
    f << "COMMIT;\n";
  }
  auto reset = [&a] { return a.ExecContext(minutes(), "TRUNCATE public.bench_pipe").has_value(); };
  auto through = [&](bool pipelined) {
    // Opening and committing the transaction fall inside the timed part, as BEGIN and COMMIT do in
    // the script.
    auto tx = a.BeginTx(minutes(), {Isolation::serializable, false});
    if (!tx) return false;
    BatchOutcome done = pipelined ? (*tx)->execBatch(minutes(), batch) : execEach(minutes(), **tx, batch);
    if (done.failure || done.affected.size() != batch.size()) {
      std::fprintf(stderr, "batch failed: %s\n", done.failure ? done.failure->message().c_str() : "short");
      return false;
    }
    // An update whose guard matches no row is no error to the server but reports 0 rows, so the
    // counts are checked one by one.
    for (std::int64_t n : done.affected)
      if (n != 1) return false;
    return (*tx)->commit(minutes()).has_value();
  };
  // With ON_ERROR_STOP psql exits non-zero at the first failing statement, which is how the run
  // below learns of it. Without it psql would carry on and end with 0. -X keeps a personal startup
  // file from changing the run.
  const std::string psql = "PGPASSWORD='" + password + "' psql -X -q -v ON_ERROR_STOP=1 -h " + c.host + " -p " +
                           std::to_string(c.port) + " -U " + c.username + " -d " + c.databases[0] + " -f " + file +
                           " >/dev/null";
  const double pipelined = medianMs(reset, [&] { return through(true); });
  const double single = medianMs(reset, [&] { return through(false); });
  // This time also covers starting the shell and psql and connecting.
  const double client = medianMs(reset, [&] { return std::system(psql.c_str()) == 0; });
  (void)a.ExecContext(minutes(), "DROP TABLE public.bench_pipe");
  std::printf("20000 statements in one transaction (median of 3):\n");
  std::printf("  pipelined execBatch  %8.1f ms\n", pipelined);
  std::printf("  one exec a statement %8.1f ms\n", single);
  std::printf("  psql -f              %8.1f ms\n", client);
  // A ratio of 0.50 means that the batch took half the time of psql. The test keeps a -1 from a
  // failed route out of the division.
  if (pipelined > 0 && client > 0) std::printf("  pipelined / psql     %8.2f\n", pipelined / client);
  return pipelined > 0 && single > 0 && client > 0 ? 0 : 1;
}

}  // namespace
}  // namespace velk::database

// The main inside the namespace is an ordinary function to the linker, so the program needs this
// global one to start it.
int main() { return velk::database::main(); }
