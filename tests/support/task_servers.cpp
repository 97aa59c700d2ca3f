/*
 * Prepares a source and a target scope on each test server and runs sync tasks between them. A
 * test takes its servers from scopedServers, calls reset before it makes and fills tables, then
 * hands a scopedRequest to a TaskHarness built for the same server. SQL differs by the ocean flag,
 * since a scope is a database on MariaDB and a schema on PostgreSQL.
 */
#include "support/task_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/ids.h"
#include "support/live_target.h"

namespace velk::testing {

namespace {

using namespace std::chrono_literals;

Context serverContext() { return Context().withTimeout(60s); }

}  // namespace

std::string ScopedServer::q(const std::string& schema, const std::string& table) const {
  return ocean ? "`" + schema + "`.`" + table + "`" : "\"" + schema + "\".\"" + table + "\"";
}

// ASSERT_TRUE leaves only this function, so after a failure the caller still goes on to its next
// statement.
void ScopedServer::exec(const std::string& sql) {
  auto done = admin->ExecContext(serverContext(), sql);
  ASSERT_TRUE(done) << name << ": " << sql << ": " << (done ? "" : done.error().message());
}

void ScopedServer::reset() {
  for (const std::string& s : {sourceSchema(), targetSchema()}) {
    if (ocean) {
      exec("DROP DATABASE IF EXISTS `" + s + "`");
      exec("CREATE DATABASE `" + s + "` CHARACTER SET utf8mb4");
    } else {
      exec("DROP SCHEMA IF EXISTS \"" + s + "\" CASCADE");
      exec("CREATE SCHEMA \"" + s + "\"");
    }
  }
}

void ScopedServer::table(const std::string& schema, const std::string& name) {
  exec("CREATE TABLE " + q(schema, name) + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
}

void ScopedServer::fill(const std::string& schema, const std::string& table, int n) {
  if (ocean) {
    // Six copies of the digits 0 to 9 are cross-joined into the numbers 1 to 1000000, and the
    // WHERE keeps those up to n, so n must not exceed a million. Row 42 comes from a.d = 1 and b.d
    // = 4: 1 + 1 + 40.
    std::string digits =
        "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
        "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
        "SELECT 9)";
    exec("INSERT INTO " + q(schema, table) +
         " SELECT i, CONCAT('r', i) FROM (SELECT 1 + a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d + "
         "100000 * g.d AS i FROM " +
         digits + " a, " + digits + " b, " + digits + " c, " + digits + " e, " + digits + " f, " + digits +
         " g) n WHERE i <= " + std::to_string(n));
  } else {
    exec("INSERT INTO " + q(schema, table) + " SELECT i, 'r' || i FROM generate_series(1, " + std::to_string(n) +
         ") AS i");
  }
}

// The table name goes into the query as given, so pass the quoted result of src() or dst(). A row
// reads "1=r1"; a failed query fails the test and gives an empty list.
std::vector<std::string> ScopedServer::rows(const std::string& table) {
  auto got = admin->QueryContext(serverContext(), "SELECT id, name FROM " + table + " ORDER BY id");
  EXPECT_TRUE(got) << (got ? "" : got.error().message());
  std::vector<std::string> out;
  for (std::size_t r = 0; got && r < got->rowCount(); ++r)
    out.push_back(std::string(got->text(r, 0)) + "=" + std::string(got->text(r, 1)));
  return out;
}

std::vector<ScopedServer> scopedServers(const std::string& prefix) {
  std::vector<ScopedServer> out;
  for (LiveServer& l : liveServers())
    out.push_back({std::move(l.name), std::move(l.connection), std::move(l.password), l.ocean, nullptr, prefix});
  for (ScopedServer& s : out) {
    s.connection.name = s.name;
    auto a = database::Adapter::Open(serverContext(), s.password, "", s.connection);
    EXPECT_TRUE(a) << s.name << ": " << (a ? "" : a.error().message());
    // A server that does not open stays in the list with a null admin, which exec and rows need.
    if (a) s.admin = std::move(*a);
  }
  return out;
}

sync::taskRequest scopedRequest(const ScopedServer& s, const char* kind) {
  sync::taskRequest r;
  r.kind = Decoded<workspace::TaskKind>(kind);
  r.source = {"c1", s.sourceDB(), s.sourceSchema()};
  r.target = {"c1", s.targetDB(), s.targetSchema()};
  return r;
}

TaskHarness::TaskHarness(const ScopedServer& s) {
  auto opened = workspace::openRepository(dir.path() + "/data");
  EXPECT_TRUE(opened);
  repo = std::move(*opened);
  domain::Connection c = s.connection;
  // Must match the connection id that scopedRequest puts in both ends of the request.
  c.id = "c1";
  EXPECT_TRUE(repo->saveConnection("local", c, s.password));
  service = std::make_unique<sync::TaskService>(*repo, sync::TaskSettings{});
}

workspace::Task TaskHarness::submit(sync::taskRequest r) {
  // Replaces whatever request id the caller had set.
  r.requestId = "request-" + newID();
  auto task = service->Submit({"admin", "admin", "local"}, r);
  EXPECT_TRUE(task) << (task ? "" : task.error().message());
  return task ? *task : workspace::Task{};
}

// Polls every 20 ms until the status is terminal. Running out of time does not fail the test, so
// the caller must check the status it gets.
workspace::Task TaskHarness::wait(const std::string& id) {
  const auto started = std::chrono::steady_clock::now();
  workspace::Task done;
  while (std::chrono::steady_clock::now() - started < 240s) {
    done = service->Get("local", id).value();
    if (sync::terminal(done.status)) break;
    std::this_thread::sleep_for(20ms);
  }
  return done;
}

workspace::Task TaskHarness::run(sync::taskRequest r) {
  workspace::Task task = submit(std::move(r));
  // A refused task has no id, so there is nothing to wait for.
  return task.id.empty() ? task : wait(task.id);
}

}  // namespace velk::testing
