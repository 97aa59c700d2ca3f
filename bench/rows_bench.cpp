// Reading a page of 100,000 rows of ten mixed columns through the row
// reader, on the test servers (scripts/test-databases start): MariaDB for
// OceanBase, PostgreSQL for KingbaseES. The tables are made once per run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "database/catalog.h"
#include "database/rows.h"

// Heap allocations made by C++ code, counted so that the reader's cost
// per row shows apart from the timing noise of a shared machine. GCC sees
// the malloc and free inside these replacements where they are inlined and
// takes them for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Live and peak bytes are counted too, for the memory a page holds.
namespace {
// Measures reading a table page in two ways: in full against a live server, and as conversion
// alone with the server's answer replayed from memory. The global new and delete below are
// replaced so that they feed three shared counters, which the benchmarks read before and after a
// pass and subtract. Each benchmark first connects and makes its table. The conversion benchmark
// then reads the page once through a recording queryer and hands that result to a replaying one
// for its timed passes. If a server cannot be reached, the benchmark is skipped with an error.
std::atomic<std::uint64_t> allocations{0};
// Counted in usable block sizes, not requested ones, because delete can ask malloc only for the
// former. Both sides must use the same measure, or the sum would drift.
std::atomic<std::int64_t> liveBytes{0};
// The highest value liveBytes has reached since readPage last set this back to the current level.
std::atomic<std::int64_t> peakBytes{0};

// The size has to be read before free, as the block may not be touched afterwards. Deleting null
// is legal and changes no counter.
void freed(void* p) {
  if (p != nullptr) liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

// Not inlined, like the deletes below: GCC would otherwise see malloc and
// free meet operator new and delete and warn of a mismatch.
__attribute__((noinline)) void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    // fetch_add returns the value from before the addition, so the block's size is added once more
    // to get the level that includes it.
    const std::int64_t live =
        liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange loads the current peak into the variable and the test runs again. With
    // live at 900 and a peak of 800, another thread storing 950 ends the loop and leaves 950 in
    // place.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
  }
  throw std::bad_alloc();
}
// Both deletes go through freed; a plain free here would leave the live count rising for ever.
__attribute__((noinline)) void operator delete(void* p) noexcept { freed(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { freed(p); }

namespace velk::database {
namespace {

// Must equal the number of rows that both table scripts insert, since a page of another size is
// treated as an error.
constexpr std::int64_t kRows = 100000;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Context minutes() { return Context().withTimeout(std::chrono::minutes(5)); }

// Returns null after printing the reason when the host is unset or the connection fails, and the
// callers turn that into a skipped benchmark.
std::unique_ptr<Adapter> open(bool ocean) {
  domain::Connection c;
  c.host = env("VELK_TEST_HOST");
  std::string password;
  if (ocean) {
    c.engine = "OceanBase";
    c.mode = "MySQL";
    c.port = std::atoll(env("VELK_TEST_MARIADB_PLAIN_PORT").c_str());
    c.username = env("VELK_TEST_MARIADB_USER");
    c.databases = {env("VELK_TEST_MARIADB_DATABASE")};
    password = env("VELK_TEST_MARIADB_PASSWORD");
  } else {
    c.engine = "KingbaseES";
    c.port = std::atoll(env("VELK_TEST_PG_PLAIN_PORT").c_str());
    c.username = env("VELK_TEST_PG_SCRAM_USER");
    c.databases = {env("VELK_TEST_PG_DATABASE")};
    password = env("VELK_TEST_PG_SCRAM_PASSWORD");
  }
  if (c.host.empty()) {
    std::fprintf(stderr, "VELK_TEST_HOST is not set: start scripts/test-databases first\n");
    return nullptr;
  }
  auto a = Adapter::Open(minutes(), password, "", c);
  if (!a) {
    std::fprintf(stderr, "%s: %s\n", c.engine.c_str(), a.error().message().c_str());
    return nullptr;
  }
  // The adapter is moved out of the result because a unique_ptr cannot be copied.
  return std::move(*a);
}

// Stops at the first failure, as each later statement builds on the earlier ones.
bool run(Adapter& a, const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    if (auto r = a.ExecContext(minutes(), sql); !r) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.error().message().c_str());
      return false;
    }
  }
  return true;
}

// Every tenth row has NULLs in the nullable columns.
bool makeOceanTable(Adapter& a) {
  return run(a, {
      "DROP TABLE IF EXISTS bench_rows",
      "CREATE TABLE bench_rows (id BIGINT PRIMARY KEY, amount DECIMAL(20,4), label VARCHAR(64), "
      "made TIMESTAMP(6) NULL, blob_value VARBINARY(32), ratio DOUBLE, flag BOOLEAN, day DATE, doc JSON, "
      "maybe INT NULL)",
      "INSERT INTO bench_rows SELECT n, n * 1.2345, CONCAT('label-', n), "
      "IF(n % 10 = 0, NULL, TIMESTAMP('2024-01-01 00:00:00') + INTERVAL n SECOND + INTERVAL n % 1000 MICROSECOND), "
      "UNHEX(SHA1(n)), n / 7, n % 2, DATE('2020-01-01') + INTERVAL n % 3000 DAY, "
      "JSON_OBJECT('n', n, 's', 'x'), IF(n % 10 = 0, NULL, n % 1000) "
      "FROM (SELECT a.d + b.d * 10 + c.d * 100 + d.d * 1000 + e.d * 10000 AS n FROM "
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
      "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) a, "
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
      "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) b, "
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
      "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) c, "
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
      "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) d, "
      "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 UNION ALL "
      "SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9) e) s",
  });
}

bool makePGTable(Adapter& a) {
  // The series starts at 1 and the id is n - 1, so ids run from 0 to 99999. For n = 7 the row is
  // id 6, amount 8.6415, ratio 1, flag false, day 2020-01-08, maybe 7. The divisor is 7.0 because
  // n / 7 would be integer division here.
  return run(a, {
      "DROP TABLE IF EXISTS public.bench_rows",
      "CREATE TABLE public.bench_rows (id BIGINT PRIMARY KEY, amount NUMERIC(20,4), label TEXT, "
      "made TIMESTAMP, blob_value BYTEA, ratio DOUBLE PRECISION, flag BOOLEAN, day DATE, doc JSONB, maybe INTEGER)",
      "INSERT INTO public.bench_rows SELECT n - 1, n * 1.2345, 'label-' || n, "
      "CASE WHEN n % 10 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + n * INTERVAL '1.000123 second' END, "
      "sha256(n::text::bytea), n / 7.0, n % 2 = 0, DATE '2020-01-01' + n % 3000, "
      "jsonb_build_object('n', n, 's', 'x'), CASE WHEN n % 10 = 0 THEN NULL ELSE n % 1000 END "
      "FROM generate_series(1, 100000) n",
      "ANALYZE public.bench_rows",
  });
}

// Peak resident bytes since the last reset (the driver's C buffers count
// here, not in the C++ heap counters).
std::int64_t residentPeak() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in kB after a label of six characters, so "VmHWM: 2048 kB"
    // becomes 2097152 bytes.
    if (line.starts_with("VmHWM:")) return std::atoll(line.c_str() + 6) * 1024;
  }
  // Without such a line the peak reads as 0.
  return 0;
}

// Writing 5 to this file makes Linux lower the peak to the present resident size. The temporary
// stream closes at the end of the statement, which sends the write. A failure goes unreported, and
// the peak then keeps its old value.
void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t ndjsonBytes(const domain::RowPage& page) {
  std::string line;
  std::size_t total = 0;
  for (std::size_t r = 0; r < page.size(); ++r) {
    // The row is appended to the string, so it must be emptied each time; its buffer is kept for
    // the next row.
    line.clear();
    page.appendRowJSON(line, r);
    // The extra byte is the newline: rows of 40 and 42 bytes make 84.
    total += line.size() + 1;
  }
  return total;
}

void readPage(benchmark::State& state, bool ocean) {
  // Static, so that the connection and the filled table outlive one call, as the library may call
  // a benchmark function more than once.
  static std::unique_ptr<Adapter> adapters[2];
  std::unique_ptr<Adapter>& adapter = adapters[ocean ? 1 : 0];
  if (!adapter) {
    adapter = open(ocean);
    if (!adapter || !(ocean ? makeOceanTable(*adapter) : makePGTable(*adapter))) {
      // Dropped so that a later call tries again from the start instead of reading through an
      // adapter whose table was never made.
      adapter.reset();
      state.SkipWithError("no test server");
      return;
    }
  }
  const std::string schema = ocean ? "" : "public";
  // Memory of the last page read: what the page holds once read, the C++
  // heap's peak while reading it, the process's resident peak above what
  // it held before, and the same rows as NDJSON.
  std::int64_t held = 0;
  std::int64_t heapPeak = 0;
  std::int64_t residentRise = 0;
  std::size_t ndjson = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Comes before the first reading, which then gives the present resident size and not a peak
    // from an earlier pass.
    resetResidentPeak();
    const std::int64_t residentBefore = residentPeak();
    const std::int64_t liveBefore = liveBytes.load();
    // Starting the peak at the current level makes the later difference the rise within this pass
    // alone.
    peakBytes.store(liveBefore);
    state.ResumeTiming();
    auto rows = Rows(minutes(), *adapter, schema, "bench_rows", kRows, 0);
    if (!rows || rows->size() != static_cast<std::size_t>(kRows)) {
      state.SkipWithError(rows ? "short page" : rows.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->payloadBytes());
    state.PauseTiming();
    // The page is still alive here, so the difference is what it holds. With 3 MB live before, a
    // peak of 15 MB and 11 MB now, held is 8 MB and heapPeak 12 MB.
    held = liveBytes.load() - liveBefore;
    heapPeak = peakBytes.load() - liveBefore;
    residentRise = residentPeak() - residentBefore;
    // Must follow the three memory readings, because building the lines allocates too.
    ndjson = ndjsonBytes(*rows);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // These four figures come from the last pass and are not averaged.
  state.counters["page_bytes"] = static_cast<double>(held);
  state.counters["heap_peak_bytes"] = static_cast<double>(heapPeak);
  state.counters["rss_peak_rise_bytes"] = static_cast<double>(residentRise);
  state.counters["ndjson_bytes"] = static_cast<double>(ndjson);
}

// The page statement answered from a result read once: the reader's own
// work, without the server's and the driver's.
class ReplayQueryer final : public Queryer {
 public:
  // A null page makes the object record, a set one makes it replay. It keeps a reference and a
  // pointer, so the real queryer and the page must outlive it.
  ReplayQueryer(Queryer& real, const QueryResult* page) : real_(real), page_(page) {}
  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    // The page statement is recognised by its text, the table name together with a LIMIT clause.
    // Other statements still reach the server, and a statement worded otherwise would too.
    if (page_ != nullptr && sql.find("bench_rows") != std::string_view::npos && sql.find(" LIMIT ") != std::string_view::npos) {
      // A copy is returned, so the recorded result stays whole for the next pass. The copying is
      // part of the time and the allocations measured.
      return *page_;
    }
    auto r = real_.query(ctx, sql, args);
    if (r && sql.find("bench_rows") != std::string_view::npos && sql.find(" LIMIT ") != std::string_view::npos) {
      // Copied before r is returned. If several statements match, the last one is kept.
      captured = *r;
    }
    return r;
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    return real_.exec(ctx, sql, args);
  }
  QueryResult captured;

 private:
  Queryer& real_;
  const QueryResult* page_;
};

void convertPage(benchmark::State& state, bool ocean) {
  std::unique_ptr<Adapter> adapter = open(ocean);
  if (!adapter || !(ocean ? makeOceanTable(*adapter) : makePGTable(*adapter))) {
    state.SkipWithError("no test server");
    return;
  }
  const CatalogScope scope{adapter->engine(), adapter->database()};
  // The schema and table are looked up once, ahead of the timed loop, so that a pass covers the
  // page read only.
  auto schema = scopedSchema(minutes(), adapter->db(), scope, ocean ? "" : "public");
  if (!schema) {
    state.SkipWithError(schema.error().message().c_str());
    return;
  }
  auto table = readTable(minutes(), adapter->db(), scope, *schema, "bench_rows");
  if (!table) {
    state.SkipWithError(table.error().message().c_str());
    return;
  }
  ReplayQueryer capture(adapter->db(), nullptr);
  if (!readTablePage(minutes(), *adapter, capture, *schema, *table, kRows, 0)) {
    state.SkipWithError("first read failed");
    return;
  }
  // Points into capture, which therefore has to live until the loop is done.
  ReplayQueryer replay(adapter->db(), &capture.captured);
  std::uint64_t counted = 0;
  for (auto _ : state) {
    const std::uint64_t before = allocations.load();
    auto rows = readTablePage(minutes(), *adapter, replay, *schema, *table, kRows, 0);
    // Added up right after the call, before the checks below can allocate anything.
    counted += allocations.load() - before;
    if (!rows || rows->size() != static_cast<std::size_t>(kRows)) {
      state.SkipWithError("short page");
      return;
    }
    benchmark::DoNotOptimize(rows->payloadBytes());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["allocs_per_row"] = static_cast<double>(counted) / static_cast<double>(state.iterations() * kRows);
}

void BM_ConvertOceanBase(benchmark::State& state) { convertPage(state, true); }
void BM_ConvertKingbaseES(benchmark::State& state) { convertPage(state, false); }

void BM_RowsOceanBase(benchmark::State& state) { readPage(state, true); }
void BM_RowsKingbaseES(benchmark::State& state) { readPage(state, false); }

// The number of passes is fixed, since each one reads all 100,000 rows from the server.
BENCHMARK(BM_RowsOceanBase)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RowsKingbaseES)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ConvertOceanBase)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ConvertKingbaseES)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace velk::database

BENCHMARK_MAIN();
