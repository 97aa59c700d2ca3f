// valueFor over one mixed row of ten columns, as planning a compared table
// does for every cell of up to 100,000 rows on each side.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "types/value.h"

namespace {

using velk::json::Value;
using velk::types::fieldType;
using velk::types::ValueKind;

fieldType field(ValueKind kind, std::int64_t size, std::string name, std::int64_t scale = 0) {
  fieldType f;
  f.engine = velk::domain::Engine::openGauss;
  f.kind = kind;
  f.size = size;
  f.scale = scale;
  f.parts.name = std::move(name);
  return f;
}

void BM_ValueForMixedRow(benchmark::State& state) {
  const std::vector<std::pair<Value, fieldType>> row = {
      {Value(std::int64_t{1234567}), field(ValueKind::integer, 64, "BIGINT")},
      {Value::number("12345.67"), field(ValueKind::decimal, 10, "NUMERIC", 2)},
      {Value("北京市朝阳区建国路 88 号"), field(ValueKind::text, 50, "VARCHAR")},
      {Value("2024-01-02 03:04:05.123456"), field(ValueKind::timestamp, 6, "TIMESTAMP")},
      {Value("2024-01-02T03:04:05.5Z"), field(ValueKind::timestampZone, 6, "TIMESTAMP")},
      {Value(true), field(ValueKind::boolean, -1, "BOOLEAN")},
      {Value(3.14159), field(ValueKind::floatingPoint, 64, "DOUBLE PRECISION")},
      {Value("2024-02-29"), field(ValueKind::date, -1, "DATE")},
      {Value("A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11"), field(ValueKind::uuid, -1, "UUID")},
      {Value(R"({"b": 1, "a": [1.0, "x"]})"), field(ValueKind::json, -1, "JSONB")},
  };
  for (auto _ : state) {
    for (const auto& [value, f] : row) {
      auto converted = velk::types::valueFor(value, f);
      benchmark::DoNotOptimize(converted);
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("ns/row = time per iteration");
}
BENCHMARK(BM_ValueForMixedRow);

void BM_ValueForJSONDocument(benchmark::State& state) {
  const fieldType jsonb = field(ValueKind::json, -1, "JSONB");
  const Value document(R"({"name": "张三", "tags": ["a", "b<c"], "age": 30, "score": 98.50, "active": true})");
  for (auto _ : state) {
    auto converted = velk::types::valueFor(document, jsonb);
    benchmark::DoNotOptimize(converted);
  }
}
BENCHMARK(BM_ValueForJSONDocument);

}  // namespace

BENCHMARK_MAIN();
