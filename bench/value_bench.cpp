// valueFor over one mixed row of ten columns, as planning a compared table
// does for every cell of up to 100,000 rows on each side. "per_cell" is the
// time of one cell, the row's ten cells averaged.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "domain/row_page.h"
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

struct mixedRow {
  std::vector<Value> values;
  std::vector<fieldType> fields;
  velk::domain::RowPage page;

  mixedRow() {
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
    std::vector<std::string> columns;
    for (std::size_t i = 0; i < row.size(); ++i) columns.push_back("c" + std::to_string(i));
    page = velk::domain::RowPage(columns);
    const std::size_t r = page.addRow();
    for (std::size_t i = 0; i < row.size(); ++i) {
      values.push_back(row[i].first);
      fields.push_back(row[i].second);
      page.set(r, i, row[i].first);
    }
  }
};

void perCell(benchmark::State& state, std::size_t cells) {
  // The inverted rate is seconds a cell; the report prints it as "n" (ns).
  state.counters["per_cell"] = benchmark::Counter(static_cast<double>(state.iterations() * cells),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The JSON tree entry, a new record per cell.
void BM_ValueForMixedRow(benchmark::State& state) {
  const mixedRow row;
  for (auto _ : state) {
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      auto converted = velk::types::valueFor(row.values[i], row.fields[i]);
      benchmark::DoNotOptimize(converted);
    }
  }
  perCell(state, row.values.size());
}
BENCHMARK(BM_ValueForMixedRow);

// Page cells, a new record per cell.
void BM_ValueForPageRow(benchmark::State& state) {
  const mixedRow row;
  for (auto _ : state) {
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      auto converted = velk::types::valueFor(row.page.at(0, i), row.fields[i]);
      benchmark::DoNotOptimize(converted);
    }
  }
  perCell(state, row.fields.size());
}
BENCHMARK(BM_ValueForPageRow);

// Page cells into one reused record per column.
void BM_ValueForPageRowReused(benchmark::State& state) {
  const mixedRow row;
  std::vector<velk::types::convertedValue> out(row.fields.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      velk::types::valueFor(row.page.at(0, i), row.fields[i], out[i]);
      benchmark::DoNotOptimize(out[i]);
    }
  }
  perCell(state, row.fields.size());
}
BENCHMARK(BM_ValueForPageRowReused);

// One cell at a time, reused, to show where the row's time goes.
void BM_ValueForPageCell(benchmark::State& state) {
  const mixedRow row;
  const auto i = static_cast<std::size_t>(state.range(0));
  velk::types::convertedValue out;
  for (auto _ : state) {
    velk::types::valueFor(row.page.at(0, i), row.fields[i], out);
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(row.fields[i].parts.name);
}
BENCHMARK(BM_ValueForPageCell)->DenseRange(0, 9);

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
