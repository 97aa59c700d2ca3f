// Classification and compatibility of one table's worth of column types.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "types/field_type.h"

#include "types/field_compatibility.h"
#include "types/field_kinds.h"

namespace {

// Times how fast column type texts are classified and how fast source and target types are
// compared, over one shared list of ten types. The list is built on the first call and reused, so
// both benchmarks work on the same texts.
const std::vector<std::string>& types() {
  static const std::vector<std::string> t = {
      "bigint", "character varying(64)", "numeric(12,2)", "timestamp(6) with time zone", "boolean",
      "int(11) unsigned", "text[]", "pg_catalog.\"bit\"(8)", "uint8", "interval day to second"};
  return t;
}

void BM_ClassifyTable(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& t : types())
      benchmark::DoNotOptimize(velk::types::classify(t, velk::domain::Engine::kingbaseES));
  }
  // One item is one type, so each pass adds ten and the reported rate is per type, not per table.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(types().size()));
}
BENCHMARK(BM_ClassifyTable);

void BM_CompatibleTable(benchmark::State& state) {
  std::vector<velk::types::fieldType> source, target;
  velk::types::TargetSettings config;
  config.TargetEngine = velk::domain::Engine::openGauss;
  config.TargetMode = "A";
  // Both sides are classified before the timed loop, so only the comparison is measured. They are
  // filled from the same text in step, which makes index i a matching pair.
  for (const std::string& t : types()) {
    source.push_back(velk::types::classify(t, velk::domain::Engine::kingbaseES));
    target.push_back(velk::types::classifyTarget(t, config));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < source.size(); ++i)
      benchmark::DoNotOptimize(velk::types::compatibleFields(source[i], target[i]));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_CompatibleTable);

}  // namespace

BENCHMARK_MAIN();
