// Values written and read back through the real servers: every sample value
// is converted for its column (key K1 and bind argument), bound into an
// INSERT, read back by the row reader and converted again (key K2). A write
// followed by a verifying read relies on K1 == K2 for every value a column
// can carry.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "database/adapter.h"
#include "database/catalog.h"
#include "database/catalog_test_support.h"
#include "database/rows.h"
#include "types/data_columns.h"
#include "types/field_kinds.h"
#include "types/field_type.h"
#include "types/value.h"

namespace velk::database {
namespace {

using testing::CaseLine;
using testing::testContext;

constexpr std::string_view kTable = "value_roundtrip";

// The argument as the driver binds it; nullopt for the typed records, which
// only the statement builder can render.
struct PlainArgument {
  std::optional<SqlArg> operator()(std::monostate) const { return SqlArg::null(); }
  std::optional<SqlArg> operator()(std::int64_t v) const { return SqlArg::ofInt(v); }
  std::optional<SqlArg> operator()(std::uint64_t v) const { return SqlArg::ofUint(v); }
  std::optional<SqlArg> operator()(const std::string& v) const { return SqlArg::ofText(v); }
  std::optional<SqlArg> operator()(double v) const { return SqlArg::ofDouble(v); }
  std::optional<SqlArg> operator()(bool v) const { return SqlArg::ofBool(v); }
  std::optional<SqlArg> operator()(const types::Bytes& v) const { return SqlArg::ofBytes(v.data); }
  // "char" values and arrays bind as their integers, which the line's
  // "bind" expression casts.
  std::optional<SqlArg> operator()(const types::pgCharArgument& v) const { return SqlArg::ofInt(v.value); }
  std::optional<SqlArg> operator()(const types::pgCharArrayArgument& v) const { return SqlArg::ofText(v.text); }
  template <class T>
  std::optional<SqlArg> operator()(const T&) const {
    return std::nullopt;
  }
};

std::optional<SqlArg> sqlArgument(const types::BindArgument& argument) { return std::visit(PlainArgument{}, argument); }

// A value in a failure message, cut short for the long samples.
std::string shown(const json::Value& value) {
  std::string text = json::encode(value);
  if (text.size() > 120) text = text.substr(0, 120) + "... (" + std::to_string(text.size()) + " bytes)";
  return text;
}

std::string describe(const types::BindArgument& argument) {
  auto arg = sqlArgument(argument);
  if (!arg) return "typed argument #" + std::to_string(argument.index());
  switch (arg->kind) {
    case SqlArg::Kind::null: return "NULL";
    case SqlArg::Kind::boolean: return arg->boolean ? "true" : "false";
    case SqlArg::Kind::int64: return "int64 " + std::to_string(arg->int64);
    case SqlArg::Kind::uint64: return "uint64 " + std::to_string(arg->uint64);
    case SqlArg::Kind::float64: return "double " + json::encode(json::Value(arg->float64));
    case SqlArg::Kind::text: return "text " + shown(json::Value(arg->text));
    case SqlArg::Kind::bytes: return "bytes of " + std::to_string(arg->text.size());
  }
  return "";
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One engine on its test server. `catalogAdapter` reads the table: openGauss
// stands on PostgreSQL through the KingbaseES catalog statements, since its
// own column query needs a catalog column PostgreSQL lacks.
struct Engine {
  std::string name;
  std::string server;  // "mariadb" or "postgres"
  std::string schema;  // "" on OceanBase: the adapter's database
  std::unique_ptr<Adapter> adapter;
  std::unique_ptr<Adapter> catalogAdapter;
  std::string mode;
};

// A long value is written in the table as {"repeat": text, "times": n}.
json::Value expanded(const json::Value& value) {
  if (!value.isObject()) return value;
  const json::Value* piece = value.find("repeat");
  const json::Value* times = value.find("times");
  EXPECT_TRUE(piece && piece->isString() && times && times->toInt64()) << json::encode(value);
  if (!piece || !piece->isString() || !times || !times->toInt64()) return value;
  std::string text;
  for (std::int64_t i = 0; i < *times->toInt64(); ++i) text += piece->asString();
  return json::Value(std::move(text));
}

bool runsOn(const CaseLine& c, const Engine& engine) {
  if (c.text("server") != engine.server) return false;
  const json::Value* only = c.find("engines");
  if (only == nullptr) return true;
  for (const json::Value& e : only->items())
    if (e.isString() && e.asString() == engine.name) return true;
  return false;
}

// Converts, writes and reads back every value of one line; failures name the
// value, its keys, the argument and the wire value read back.
void roundTrip(Engine& engine, const CaseLine& c) {
  const std::string column = replaceAll(c.text("column"), "{schema}", engine.schema);
  SCOPED_TRACE(engine.name + " " + column + " (" + c.where() + ")");
  Adapter& a = *engine.adapter;
  const std::string table = a.Qualified(engine.schema, kTable);
  ASSERT_TRUE(testing::execAll(
      a, {"DROP TABLE IF EXISTS " + table, "CREATE TABLE " + table + " (id INT PRIMARY KEY, v " + column + ")"}));

  auto read = Table(testContext(), *engine.catalogAdapter, engine.schema, kTable);
  ASSERT_TRUE(read) << read.error().message();
  auto fields = types::dataColumns(read->columns, domain::engineFromName(engine.name), engine.mode);
  auto found = fields.find("v");
  ASSERT_NE(found, fields.end());
  const types::fieldType& field = found->second;
  const domain::Column* valueColumn = nullptr;
  for (const domain::Column& col : read->columns)
    if (col.name == "v") valueColumn = &col;
  ASSERT_NE(valueColumn, nullptr);
  ASSERT_EQ(types::kindText(field.kind), c.text("kind")) << "catalog type " << field.parts.name;
  // The same type read as a source column must give the same keys, or a
  // written table would never verify against its source. Enums are fields
  // only with their type dependency, which the type text alone lacks.
  std::optional<types::fieldType> source;
  if (field.kind != types::ValueKind::pgEnum) {
    source = types::classify(valueColumn->type, domain::engineFromName(engine.name));
    ASSERT_EQ(types::kindText(source->kind), c.text("kind")) << "source type " << source->parts.name;
  }

  const json::Value* values = c.find("values");
  ASSERT_TRUE(values != nullptr && values->isArray());
  std::vector<json::Value> samples;
  for (const json::Value& v : values->items()) samples.push_back(expanded(v));
  std::vector<types::convertedValue> written;
  // "bind": the SQL that turns the bound argument into the column's value.
  const std::string bind = c.text("bind", engine.server == "mariadb" ? "?" : "$2");
  const std::string insert =
      "INSERT INTO " + table + " (id, v) VALUES " + (engine.server == "mariadb" ? "(?, " : "($1, ") + bind + ")";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    types::convertedValue k1 = types::valueFor(samples[i], field);
    ASSERT_TRUE(k1.ok) << "refused before writing: " << shown(samples[i]);
    if (source) {
      EXPECT_EQ(types::valueFor(samples[i], *source).key, k1.key) << shown(samples[i]);
    }
    auto arg = sqlArgument(k1.argument);
    ASSERT_TRUE(arg) << shown(samples[i]) << " gives a " << describe(k1.argument);
    const SqlArg args[] = {SqlArg::ofInt(static_cast<std::int64_t>(i)), *arg};
    auto done = a.ExecContext(testContext(), insert, args);
    ASSERT_TRUE(done) << shown(samples[i]) << " as " << describe(k1.argument) << ": " << done.error().message();
    written.push_back(std::move(k1));
  }

  auto rows = readTablePage(testContext(), a, a.db(), engine.schema, *read, kMaxRowsPerRead, 0);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), samples.size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    ASSERT_EQ(rows->find(i, "id").toValue(), json::Value(static_cast<std::int64_t>(i)));
    const json::Value back = rows->find(i, "v").toValue();
    types::convertedValue k2 = types::valueFor(back, field);
    EXPECT_TRUE(k2.ok) << shown(samples[i]) << " read back as " << shown(back) << " is refused";
    EXPECT_EQ(k2.key, written[i].key) << shown(samples[i]) << " written as " << describe(written[i].argument)
                                      << ", read back as " << shown(back);
  }
}

void runAll(Engine& engine) {
  int ran = 0;
  for (const CaseLine& c : testing::readCases("roundtrip/values.jsonl")) {
    if (!runsOn(c, engine)) continue;
    roundTrip(engine, c);
    ++ran;
  }
  EXPECT_GT(ran, 10) << "too few column types for " << engine.name;
  if (!engine.schema.empty()) {
    auto a = engine.adapter->ExecContext(testContext(), "DROP SCHEMA IF EXISTS " + engine.schema + " CASCADE");
    EXPECT_TRUE(a) << a.error().message();
  } else {
    auto a = engine.adapter->ExecContext(testContext(), "DROP TABLE IF EXISTS " + std::string(kTable));
    EXPECT_TRUE(a) << a.error().message();
  }
}

std::string modeOf(Adapter& a) {
  auto info = a.Info(testContext());
  EXPECT_TRUE(info) << info.error().message();
  return info ? info->mode : "";
}

TEST(ValueRoundTrip, OceanBaseOnMariaDB) {
  Engine e{"OceanBase", "mariadb", "", nullptr, nullptr, ""};
  e.adapter = testing::openAdapter(testing::mariaConnection(), testing::mariaPassword());
  ASSERT_TRUE(e.adapter);
  e.catalogAdapter = testing::openAdapter(testing::mariaConnection(), testing::mariaPassword());
  ASSERT_TRUE(e.catalogAdapter);
  e.mode = modeOf(*e.adapter);
  runAll(e);
}

// The schema holds the enum type the enum line names.
void preparePostgresSchema(Engine& e) {
  ASSERT_TRUE(
      testing::execAll(*e.adapter, {"DROP SCHEMA IF EXISTS " + e.schema + " CASCADE", "CREATE SCHEMA " + e.schema,
                                    "CREATE TYPE " + e.schema + ".mood AS ENUM ('sad', 'ok', 'very happy')"}));
}

// The engine spoken to on PostgreSQL, its catalog read as KingbaseES's.
void runOnPostgreSQL(const char* engine, const char* schema) {
  Engine e{engine, "postgres", schema, nullptr, nullptr, ""};
  e.adapter = testing::openAdapter(testing::pgConnection(engine), testing::pgPassword());
  ASSERT_TRUE(e.adapter);
  e.catalogAdapter = testing::openAdapter(testing::pgConnection("KingbaseES"), testing::pgPassword());
  ASSERT_TRUE(e.catalogAdapter);
  e.mode = modeOf(*e.adapter);
  preparePostgresSchema(e);
  runAll(e);
}

TEST(ValueRoundTrip, KingbaseESOnPostgreSQL) { runOnPostgreSQL("KingbaseES", "value_roundtrip_kingbase"); }
TEST(ValueRoundTrip, OpenGaussOnPostgreSQL) { runOnPostgreSQL("openGauss", "value_roundtrip_gauss"); }

}  // namespace
}  // namespace velk::database
