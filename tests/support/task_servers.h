// The test servers (MariaDB standing for OceanBase, PostgreSQL for
// KingbaseES) with a source and a target scope of the test's own, and a
// task service over a fresh data folder that runs tasks between them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database/adapter.h"
#include "domain/records.h"
#include "support/temp_dir.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk::testing {

struct ScopedServer {
  std::string name;
  domain::Connection connection;
  std::string password;
  bool ocean = false;
  std::unique_ptr<database::Adapter> admin;
  // The scopes' names begin with it. Each test has scopes of its own: ctest
  // runs them side by side, and other tests' tables never enter a
  // whole-schema capture.
  std::string prefix;

  std::string sourceSchema() const { return prefix + "_src"; }
  std::string targetSchema() const { return prefix + "_dst"; }
  // On OceanBase a scope is a database of its own.
  std::string sourceDB() const { return ocean ? sourceSchema() : connection.databases[0]; }
  std::string targetDB() const { return ocean ? targetSchema() : connection.databases[0]; }
  std::string q(const std::string& schema, const std::string& table) const;
  std::string src(const std::string& table) const { return q(sourceSchema(), table); }
  std::string dst(const std::string& table) const { return q(targetSchema(), table); }

  void exec(const std::string& sql);
  // Both scopes made empty.
  void reset();
  // A table (id, name).
  void table(const std::string& schema, const std::string& name);
  // n rows 1..n into a table (id, name).
  void fill(const std::string& schema, const std::string& table, int n);
  // The rows of a table as "id=name" texts, in key order.
  std::vector<std::string> rows(const std::string& table);
};

// MariaDB, then PostgreSQL, each with its administrator's adapter open.
std::vector<ScopedServer> scopedServers(const std::string& prefix);

// A task from the server's source scope to its target scope, both reached
// through the saved connection "c1".
sync::taskRequest scopedRequest(const ScopedServer& s, const char* kind);

// A task service over a fresh data folder with the server's connection
// saved as "c1" (its password kept) for the owner "local".
struct TaskHarness {
  TempDir dir;
  std::unique_ptr<workspace::Repository> repo;
  std::unique_ptr<sync::TaskService> service;

  explicit TaskHarness(const ScopedServer& s);

  // Submitted by "admin" for "local" under a fresh request id; an empty
  // task, with the test failed, when refused.
  workspace::Task submit(sync::taskRequest r);
  // The task once it has ended, or as it stands after four minutes.
  workspace::Task wait(const std::string& id);
  workspace::Task run(sync::taskRequest r);
};

}  // namespace velk::testing
