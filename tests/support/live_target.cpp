/*
 * Opens adapters on the test servers and gives a test a schema to work in. openLiveTarget goes
 * through openStandIn, and LiveTarget::close undoes its work. Failures are recorded with EXPECT,
 * which does not end the test, so callers must check for a null adapter or a false result.
 */
#include "support/live_target.h"

#include <gtest/gtest.h>

#include <chrono>

#include "database/adapter_test_servers.h"

namespace velk::testing {

namespace {

// Called anew for each operation, so a slow one does not use up the next one's thirty seconds.
Context liveContext() { return Context().withTimeout(std::chrono::seconds(30)); }

}  // namespace

std::vector<LiveServer> liveServers() {
  return {{"MariaDB", database::testing::mariaConnection(), database::testing::mariaPassword(), true},
          {"PostgreSQL", database::testing::pgConnection("KingbaseES"), database::testing::pgPassword(), false}};
}

std::unique_ptr<database::Adapter> openStandIn(domain::Engine engine, const std::string& database) {
  const bool ocean = engine == domain::Engine::oceanBase;
  // Every engine but OceanBase goes to PostgreSQL, with its own engine name passed along.
  domain::Connection c = ocean ? database::testing::mariaConnection()
                               : database::testing::pgConnection(std::string(domain::engineName(engine)).c_str());
  auto a = database::Adapter::Open(
      liveContext(), ocean ? database::testing::mariaPassword() : database::testing::pgPassword(), database, c);
  EXPECT_TRUE(a) << (a ? "" : a.error().message());
  return a ? std::move(*a) : nullptr;
}

bool LiveTarget::exec(const std::string& sql) {
  auto done = adapter->ExecContext(liveContext(), sql);
  EXPECT_TRUE(done) << domain::engineName(engine) << ": " << sql << ": " << (done ? "" : done.error().message());
  return done.has_value();
}

void LiveTarget::close() {
  if (!adapter) return;
  // On OceanBase the schema is the connection's own database, which this target did not create, so
  // it is left in place.
  if (engine != domain::Engine::oceanBase)
    exec("DROP SCHEMA IF EXISTS " + domain::quoteIdentifier(engine, schema) + " CASCADE");
  EXPECT_TRUE(adapter->Close());
}

LiveTarget openLiveTarget(domain::Engine engine, const std::string& schema) {
  LiveTarget s;
  s.engine = engine;
  s.adapter = openStandIn(engine);
  if (!s.adapter) return s;
  const bool ocean = engine == domain::Engine::oceanBase;
  s.schema = ocean ? s.adapter->database() : schema;
  if (!ocean) {
    const std::string q = domain::quoteIdentifier(engine, schema);
    // A run that was killed may have left the schema behind, and CREATE SCHEMA would then fail.
    s.exec("DROP SCHEMA IF EXISTS " + q + " CASCADE");
    s.exec("CREATE SCHEMA " + q);
  }
  return s;
}

}  // namespace velk::testing
