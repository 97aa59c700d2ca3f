// A fake database engine under the SQL access layer: driver connections
// that answer statements from a script of what an OceanBase, openGauss or
// KingbaseES server answers, record what they were asked, and fail the test
// on a statement the script does not know. Pools, adapters and an adapter
// opener are built over it, so code above the drivers runs as it does
// against a real server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "database/adapter.h"
#include "database/sql.h"
#include "domain/records.h"

namespace velk::testing {

// One cell of a scripted row; nullopt is NULL.
using FakeCell = std::optional<std::string>;
using FakeRow = std::vector<FakeCell>;

// What the server answers to one statement: a result (rows under columns,
// and the affected-row count that exec returns), or an error.
struct FakeReply {
  std::vector<database::ResultColumn> columns;
  std::vector<FakeRow> rows;
  std::int64_t affected = 0;
  std::optional<Error> error;
  // The connection cannot be used afterwards (the server went away).
  bool breaks = false;
  // How long the server takes; the caller's context cuts it short.
  SteadyClock::duration delay{};
};

// Rows under columns c0, c1, ... of type TEXT; `width` columns when there
// are no rows.
FakeReply fakeRows(std::vector<FakeRow> rows, std::size_t width = 0);
// Rows under named columns with the type names the driver reports.
FakeReply fakeResult(std::vector<database::ResultColumn> columns, std::vector<FakeRow> rows = {});
// No result set; exec returns this many affected rows.
FakeReply fakeAffected(std::int64_t rows);
FakeReply fakeFailure(Error error);

// Server errors tagged as the drivers tag them: the SQLSTATE (PostgreSQL
// protocol) or the error number (MySQL protocol) in detail().
Error pgServerError(std::string sqlstate, std::string message);
Error mysqlServerError(std::string number, std::string message);

// Which statements a scripted reply answers.
class FakeStatement {
 public:
  static FakeStatement exact(std::string sql);
  static FakeStatement prefix(std::string sql);
  static FakeStatement containing(std::string fragment);
  // An RE2 pattern that must match the whole text.
  static FakeStatement pattern(std::string re2);
  // Further: only when the first argument, as text, is this.
  FakeStatement withFirstArgument(std::string text) &&;

  bool matches(std::string_view sql, std::span<const std::string> args) const;
  std::string describe() const;

 private:
  enum class Kind : std::uint8_t { exact, prefix, containing, pattern };
  struct Compiled;
  FakeStatement(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::shared_ptr<const Compiled> compiled_;
  std::optional<std::string> firstArgument_;
};

// One call a connection received, in the order of arrival.
struct FakeCall {
  enum class Kind : std::uint8_t { query, exec, begin, commit, rollback };
  Kind kind = Kind::query;
  int connection = 0;             // 1 for the first connection opened
  std::string sql;                // "" for begin, commit and rollback
  std::vector<std::string> args;  // as text: decimal numbers, "true"/"false", "NULL"
  database::TxOptions options;    // of a begin
};

// The arguments as the log shows them.
std::string fakeArgumentText(const database::SqlArg& arg);

class FakeEngine {
 public:
  // The engine's name decides how an unexpected statement is refused
  // (a MySQL or a PostgreSQL syntax error) and what adapters it builds.
  explicit FakeEngine(std::string engine);
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  const std::string& engine() const;

  // The first scripted statement that matches answers.
  FakeEngine& on(FakeStatement statement, FakeReply reply);
  FakeEngine& onExact(std::string sql, FakeReply reply) {
    return on(FakeStatement::exact(std::move(sql)), std::move(reply));
  }
  FakeEngine& onContaining(std::string fragment, FakeReply reply) {
    return on(FakeStatement::containing(std::move(fragment)), std::move(reply));
  }

  // The next `count` connection attempts fail with this error.
  void failOpens(int count, Error error);
  // The connection (1 for the first) is seen closed by the peer while idle.
  void makeStale(int connection);

  database::Connector connector();
  // A pool of this engine's own, for readers that take a queryer.
  database::Pool& db();
  std::unique_ptr<database::Adapter> adapter(std::string database = "app", database::PoolLimits limits = {});
  // Opens adapters over this engine as Adapter::Open would (the given
  // database, else the connection's first); every open is recorded.
  database::AdapterOpener opener();

  struct OpenRequest {
    std::string password;
    std::string database;
    domain::Connection connection;
  };
  std::vector<OpenRequest> opens() const;

  std::vector<FakeCall> calls() const;
  // The query and exec texts, and their arguments, in order.
  std::vector<std::string> statements() const;
  std::vector<std::vector<std::string>> arguments() const;
  // How many statements contained the fragment.
  int asked(std::string_view fragment) const;
  // Connections opened and closed so far.
  int opened() const;
  int closed() const;

  // What the engine shares with its connections; they keep it alive.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<database::Pool> db_;
};

// Faults between the code under test and a fake engine's connections, as a
// fault-injection environment wraps a real one: the n-th matching statement
// fails, a commit reaches the server but its answer is lost, and after a
// fault the connection may be gone, so that nothing more (a rollback
// included) reaches the server. Statements that are not faulted go through
// to the engine and its script.
class FakeFaults {
 public:
  FakeFaults();

  // The n-th statement (from 1, queries and execs alike) matching `which`
  // fails with the error instead of reaching the server.
  FakeFaults& failStatement(FakeStatement which, int nth, Error error);
  // Every commit is carried out, and then answered with a broken connection.
  FakeFaults& loseCommitAnswer();
  // A faulted connection is broken: every later call on it fails.
  FakeFaults& breakConnection();

  // The engine's connections behind the faults.
  database::Connector connector(FakeEngine& engine);
  std::unique_ptr<database::Adapter> adapter(FakeEngine& engine, std::string database = "app");

  // Faults that fired so far.
  int injected() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velk::testing
