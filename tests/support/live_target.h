// The test servers that stand for the engines (MariaDB for OceanBase,
// PostgreSQL for openGauss and KingbaseES), for the tests that run on them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "domain/engine.h"
#include "domain/records.h"

namespace velk::testing {

// A test server with its administrator's connection and password.
struct LiveServer {
  std::string name;
  domain::Connection connection;
  std::string password;
  bool ocean = false;
};

// MariaDB for OceanBase, then PostgreSQL for KingbaseES.
std::vector<LiveServer> liveServers();

// An adapter on the engine's test server, on the given database ("" for
// the connection's own); nullptr, with the test failed, when it does not open.
std::unique_ptr<database::Adapter> openStandIn(domain::Engine engine, const std::string& database = "");

// The engine's test server with a schema of the test's own: on the
// PostgreSQL family it is made anew; on OceanBase it is the connection's
// database.
struct LiveTarget {
  domain::Engine engine = domain::Engine::other;
  std::unique_ptr<database::Adapter> adapter;
  std::string schema;

  // A failure fails the test with the server's answer.
  bool exec(const std::string& sql);
  // Drops the schema made for the test, then closes.
  void close();
};

// No adapter, with the test failed, when the server does not open.
LiveTarget openLiveTarget(domain::Engine engine, const std::string& schema);

}  // namespace velk::testing
