// The parts of scripts/bench that run inside the libraries:
//
//   bench_road_helper capture ocean|pg DATABASE SCHEMA TABLE RUNS
//       captures the table from the test server into a snapshot through the
//       capture the sync workflows use, RUNS times; prints "ms <time>" for
//       each run, then "rows <n>" and "ndjson <bytes>" (the rows as NDJSON,
//       one line a row, in the web client's JSON form)
//   bench_road_helper tasks DATA_DIR N
//       stores N finished tasks in the data folder, as a workspace holds
//       them after a long use
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/ids.h"
#include "base/json.h"
#include "database/adapter.h"
#include "sync/scopes.h"
#include "sync/tasks.h"
#include "workspace/repository.h"

namespace velk {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int capture(bool ocean, const std::string& database, const std::string& schema, const std::string& table, int runs) {
  domain::Connection c;
  c.id = "bench";
  c.name = ocean ? "MariaDB" : "PostgreSQL";
  c.host = env("VELK_TEST_HOST");
  std::string password;
  if (ocean) {
    c.engine = "OceanBase";
    c.mode = "MySQL";
    c.port = std::atoll(env("VELK_TEST_MARIADB_PLAIN_PORT").c_str());
    c.username = env("VELK_TEST_MARIADB_USER");
    password = env("VELK_TEST_MARIADB_PASSWORD");
  } else {
    c.engine = "KingbaseES";
    c.port = std::atoll(env("VELK_TEST_PG_PLAIN_PORT").c_str());
    c.username = env("VELK_TEST_PG_SCRAM_USER");
    password = env("VELK_TEST_PG_SCRAM_PASSWORD");
  }
  c.databases = {database};
  if (c.host.empty()) {
    std::fprintf(stderr, "VELK_TEST_HOST is not set: start scripts/test-databases first\n");
    return 1;
  }
  char folder[] = "/tmp/velk-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 1;
  int status = 0;
  {
    auto repo = workspace::openRepository(std::string(folder) + "/data");
    if (!repo || !(*repo)->saveConnection("local", c, password)) {
      std::fprintf(stderr, "cannot make the workspace\n");
      status = 1;
    } else {
      sync::TaskService service(**repo, sync::TaskSettings{});
      // A stored running task, so that the capture's progress is saved as
      // in a real task.
      workspace::storedTask task;
      task.id = newID();
      task.kind = velk::workspace::TaskKind::exportPackage;
      task.actor = task.owner = "local";
      task.status = workspace::TaskStatus::running;
      task.createdAt = task.updatedAt = now();
      if (auto recorded = (*repo)->recordTask(task.id, task); !recorded) {
        std::fprintf(stderr, "%s\n", recorded.error().message().c_str());
        status = 1;
      }
      const sync::job j{&service, task.id, "local", "local"};
      sync::taskRequest request;
      request.kind = velk::workspace::TaskKind::exportPackage;
      request.syncKind = velk::domain::SyncKind::data;
      request.source = {c.id, database, schema};
      request.tables = std::vector<std::string>{table};
      const Context ctx = Context().withTimeout(std::chrono::minutes(5));
      for (int r = 0; r < runs && status == 0; ++r) {
        const auto start = std::chrono::steady_clock::now();
        auto snap = sync::captureSource(ctx, j, request);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!snap || snap->tables.size() != 1 || !snap->tables[0].rows) {
          std::fprintf(stderr, "capture failed: %s\n", snap ? "no rows" : snap.error().message().c_str());
          status = 1;
          break;
        }
        std::printf("ms %.1f\n", ms);
        if (r + 1 == runs) {
          const domain::RowPage& page = *snap->tables[0].rows;
          std::string line;
          std::size_t total = 0;
          for (std::size_t i = 0; i < page.size(); ++i) {
            line.clear();
            page.appendRowJSON(line, i);
            total += line.size() + 1;
          }
          std::printf("rows %zu\nndjson %zu\n", page.size(), total);
        }
      }
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}

// Finished tasks of the kinds a workspace collects, each with a small
// result, saved in one write.
int storeTasks(const std::string& dir, int n) {
  auto repo = workspace::openRepository(dir);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().message().c_str());
    return 1;
  }
  Status saved;
  (*repo)->withLock([&](workspace::Repository::Locked& locked) {
    const std::string at = now();
    for (int i = 0; i < n; ++i) {
      workspace::storedTask t;
      t.id = newID();
      t.kind = i % 2 == 0 ? velk::workspace::TaskKind::applyPlan : velk::workspace::TaskKind::compareStructure;
      t.actor = "local";
      t.owner = "local";
      t.status = i % 10 == 0 ? workspace::TaskStatus::failed : workspace::TaskStatus::succeeded;
      t.phase = "完成";
      t.completed = 1;
      t.total = 1;
      t.message = i % 10 == 0 ? "目标表已被其他操作修改，请重新比对。" : "";
      t.createdAt = at;
      t.updatedAt = at;
      t.version = 3;
      auto result = json::parse(R"({"status":"success","tables":[{"name":"orders_)" + std::to_string(i) +
                                R"(","inserted":120,"updated":4,"deleted":0}]})");
      if (result) t.result = std::move(*result);
      locked.state().tasks[t.id] = std::move(t);
    }
    saved = locked.save();
  });
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().message().c_str());
    return 1;
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_road_helper capture ocean|pg DATABASE SCHEMA TABLE RUNS\n"
               "       bench_road_helper tasks DATA_DIR N\n");
  return 2;
}

}  // namespace
}  // namespace velk

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "capture" && argc == 7) {
    const std::string_view engine = argv[2];
    if (engine != "ocean" && engine != "pg") return velk::usage();
    return velk::capture(engine == "ocean", argv[3], argv[4], argv[5], std::atoi(argv[6]));
  }
  if (what == "tasks" && argc == 4) return velk::storeTasks(argv[2], std::atoi(argv[3]));
  return velk::usage();
}
