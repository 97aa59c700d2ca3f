// Planning an upsert of 100,000 rows of 10 columns of which 1% changed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "planning/data_planning.h"

// Allocations made while planning, counted per row. GCC takes the inlined
// malloc and free of these replacements for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<std::size_t> allocations{0};
__attribute__((noinline)) void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velk;

planning::PlanTable table(std::size_t rows) {
  planning::PlanTable t;
  t.Name = "t";
  std::vector<domain::Column> columns;
  for (int c = 0; c < 10; ++c) {
    domain::Column col;
    col.name = c == 0 ? "id" : "c" + std::to_string(c);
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
      const std::size_t at = *source.columnIndex(columns[c].name);
      std::string v = std::to_string(r * 10 + c);
      if (c % 2 == 0) {
        source.setNumber(s, at, v);
        target.setNumber(g, at, v);
      } else {
        source.setString(s, at, "value " + v);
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

void BM_PlanUpsert(benchmark::State& state) {
  const planning::PlanTable base = table(static_cast<std::size_t>(state.range(0)));
  planning::PlanConfig config;
  config.Kind = "data";
  config.TargetEngine = "openGauss";
  config.TargetSchema = "s";
  std::size_t counted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    planning::PlanTable t = base;
    const std::size_t before = allocations.load();
    state.ResumeTiming();
    auto done = planning::planData(t, "openGauss", "", config);
    if (!done || t.Data.size() != static_cast<std::size_t>(state.range(0) / 100)) state.SkipWithError("wrong plan");
    benchmark::DoNotOptimize(t.Data);
    state.PauseTiming();
    counted += allocations.load() - before;
    state.ResumeTiming();
  }
  state.counters["allocs_per_row"] =
      static_cast<double>(counted) / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0));
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.range(0)) * 10,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlanUpsert)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
