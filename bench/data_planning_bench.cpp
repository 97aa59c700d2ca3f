// Planning an upsert of 100,000 rows of 10 columns of which 1% changed: of
// two plain columns, and of the main road's mixed columns in their wire forms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "planning/data_planning.h"

// Allocations made while planning, counted per row. GCC takes the inlined
// malloc and free of these replacements for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<std::size_t> allocations{0};
// Relaxed order is enough because the counter is only a running sum and no other data is published
// through it.
__attribute__((noinline)) void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of 0, which would read here as a failure, so an empty
  // request asks for 1 byte and a null then means that memory ran out.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The size is dropped because free needs only the pointer that malloc gave out above.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velk;

// Builds two pages that agree in every cell but c1 of each hundredth row, so 100,000 rows give
// 1,000 changed ones.
planning::PlanTable table(std::size_t rows) {
  planning::PlanTable t;
  t.Name = "t";
  std::vector<domain::Column> columns;
  for (int c = 0; c < 10; ++c) {
    domain::Column col;
    col.name = c == 0 ? "id" : "c" + std::to_string(c);
    // Even columns are numbers and odd ones text. The fill loop picks setNumber or setString by
    // the same parity, so the two places must change together.
    col.type = c % 2 == 0 ? "BIGINT" : "VARCHAR(40)";
    col.nullable = c != 0;
    col.primaryKey = c == 0;
    columns.push_back(col);
  }
  std::vector<std::string> names;
  for (const auto& c : columns) names.push_back(c.name);
  domain::RowPage source(names);
  domain::RowPage target(names);
  source.reserve(rows, rows * 80);
  target.reserve(rows, rows * 80);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t s = source.addRow();
    const std::size_t g = target.addRow();
    for (int c = 0; c < 10; ++c) {
      // The index is looked up in the source and used for the target as well, which holds because
      // both pages were made from the same names. The names come from columns, so the lookup finds
      // each one.
      const std::size_t at = *source.columnIndex(columns[c].name);
      // Row 123, column 4 gives 1234. As c stays below 10, no two cells share a number, and the
      // ids run 0, 10, 20 without duplicates.
      std::string v = std::to_string(r * 10 + c);
      if (c % 2 == 0) {
        source.setNumber(s, at, v);
        target.setNumber(g, at, v);
      } else {
        source.setString(s, at, "value " + v);
        // In row 200 the source holds "value 2001" and the target "changed". The id is the same on
        // both sides, so the pair still matches by key and differs in one cell.
        target.setString(g, at, r % 100 == 0 && c == 1 ? "changed" : "value " + v);
      }
    }
  }
  t.Source.name = "t";
  t.Source.kind = "table";
  t.Source.columns = columns;
  t.Source.rows = std::move(source);
  domain::DbTable d;
  d.name = "t";
  d.kind = "table";
  d.columns = columns;
  d.rows = std::move(target);
  t.Target = d;
  return t;
}

// The road's bench_rows: id BIGINT, amount NUMERIC(20,4), label TEXT, made
// TIMESTAMP, blob_value BYTEA, ratio DOUBLE, flag BOOLEAN, day DATE, doc
// JSONB, maybe INTEGER; every tenth made and maybe NULL; label changed in
// every hundredth target row.
planning::PlanTable mixedTable(std::size_t rows) {
  static constexpr const char* kColumns[][2] = {
      {"id", "bigint"},        {"amount", "numeric(20,4)"}, {"label", "text"}, {"made", "timestamp"},
      {"blob_value", "bytea"}, {"ratio", "double precision"}, {"flag", "boolean"}, {"day", "date"},
      {"doc", "jsonb"},        {"maybe", "integer"}};
  std::vector<domain::Column> columns;
  std::vector<std::string> names;
  for (const auto& [name, type] : kColumns) {
    domain::Column col;
    col.name = name;
    col.type = type;
    // Nullability and the key hang on the name "id", so renaming that column in the list would
    // leave the table without a key.
    col.nullable = col.name != "id";
    col.primaryKey = col.name == "id";
    columns.push_back(col);
    names.push_back(col.name);
  }
  domain::RowPage source(names);
  domain::RowPage target(names);
  source.reserve(rows, rows * 200);
  target.reserve(rows, rows * 200);
  // Indexes come from the source page but serve both, since both have the same names in the same
  // order.
  auto at = [&](const char* name) { return *source.columnIndex(name); };
  // The longest text written here is the 48 characters of blob_value, and snprintf would cut a
  // longer one rather than run over the end.
  char text[96];
  for (std::size_t r = 0; r < rows; ++r) {
    // The values count from 1 while id keeps r, so the row with id 0 holds "label-1".
    const std::size_t n = r + 1;
    for (domain::RowPage* page : {&source, &target}) {
      const std::size_t row = page->addRow();
      page->setNumber(row, at("id"), std::to_string(r));
      // The amount is counted in ten-thousandths to stay exact. For n = 64 it is 790080, printed
      // as 79.0080; without the padding in %04llu the fraction would lose its leading zeros.
      const auto amount = static_cast<unsigned long long>(n) * 12345;
      std::snprintf(text, sizeof text, "%llu.%04llu", amount / 10000, amount % 10000);
      page->setString(row, at("amount"), text);
      std::string label = "label-" + std::to_string(n);
      // Changed rows have n = 1, 101, 201 and so on, while NULL rows have n divisible by 10, so a
      // changed row never holds NULLs.
      if (page == &target && r % 100 == 0) label += "-changed";
      page->setString(row, at("label"), label);
      if (n % 10 == 0) {
        page->setNull(row, at("made"));
        page->setNull(row, at("maybe"));
      } else {
        // n counts seconds from the start of the month: 90061 gives 2024-01-02 01:01:01.077503.
        // The remainder by 28 keeps the day valid however large n grows.
        std::snprintf(text, sizeof text, "2024-01-%02zu %02zu:%02zu:%02zu.%06zu", 1 + n / 86400 % 28, n / 3600 % 24,
                      n / 60 % 60, n % 60, n * 123 % 1000000);
        page->setString(row, at("made"), text);
        page->setNumber(row, at("maybe"), std::to_string(n % 1000));
      }
      std::snprintf(text, sizeof text, "q0Hx%08zuZbTgmk1m3Xc8dPqL7aS2vWnYhK9eRuJ4fB0=", n);
      page->setString(row, at("blob_value"), text);
      std::snprintf(text, sizeof text, "%.15g", static_cast<double>(n) / 7.0);
      page->setNumber(row, at("ratio"), text);
      page->setBool(row, at("flag"), n % 2 == 0);
      // n = 11 gives 2023-12-12. Days stop at 28, so each month and day pair is a real date.
      std::snprintf(text, sizeof text, "20%02zu-%02zu-%02zu", 20 + n % 8, 1 + n % 12, 1 + n % 28);
      page->setString(row, at("day"), text);
      std::snprintf(text, sizeof text, "{\"n\": %zu, \"s\": \"x\"}", n);
      page->setString(row, at("doc"), text);
    }
  }
  planning::PlanTable t;
  t.Name = "bench_rows";
  t.Source.name = t.Name;
  t.Source.kind = "table";
  t.Source.columns = columns;
  t.Source.rows = std::move(source);
  domain::DbTable d;
  d.name = t.Name;
  d.kind = "table";
  d.columns = columns;
  d.rows = std::move(target);
  t.Target = d;
  return t;
}

// Times planData over a fresh copy of base in each pass, because the call leaves its result in
// t.Data and a second pass must not start from a planned table.
void planUpsert(benchmark::State& state, const planning::PlanTable& base) {
  planning::PlanConfig config;
  config.Kind = velk::domain::SyncKind::data;
  config.TargetEngine = domain::Engine::openGauss;
  config.TargetSchema = "s";
  std::size_t counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    planning::PlanTable t = base;
    // Read after the copy is made, so that the allocations of copying the table are not charged to
    // planning.
    const std::size_t before = allocations.load();
    state.ResumeTiming();
    auto done = planning::planData(t, domain::Engine::openGauss, "", config);
    // One entry is expected for each hundred rows, 1,000 for 100,000. This ties the check to the r
    // % 100 rule of both table builders.
    if (!done || t.Data.size() != static_cast<std::size_t>(state.range(0) / 100)) state.SkipWithError("wrong plan");
    benchmark::DoNotOptimize(t.Data);
    state.PauseTiming();
    counted += allocations.load() - before;
    state.ResumeTiming();
  }
  state.counters["allocs_per_row"] =
      static_cast<double>(counted) / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0));
  // The 10 is the column count of both tables. The flags turn cells per pass into seconds per
  // cell: 1,000,000 cells in 50 ms come out as 50e-9, shown as 50n.
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.range(0)) * 10,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
void BM_PlanUpsert(benchmark::State& state) { planUpsert(state, table(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_PlanUpsert)->Arg(100000)->Unit(benchmark::kMillisecond);

// The table is built before the timed loop, so its cost stays out of the figures.
void BM_PlanUpsertMixed(benchmark::State& state) {
  planUpsert(state, mixedTable(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_PlanUpsertMixed)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
