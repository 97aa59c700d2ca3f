/*
 * Answers SQL statements from a script and logs the calls, so pools and adapters can be tested
 * without a server. Connectors, openers and connections hold the engine's State by shared pointer,
 * so they keep working after the engine object is gone. A statement is turned into text, logged,
 * and matched against the script in order; the reply's delay, break and error then apply in that
 * order. Faults sit in front as a wrapping connection with a state and mutex of its own: a faulted
 * statement never reaches the engine's log, while a commit whose answer is lost does.
 */
#include "support/fake_engine.h"

#include <charconv>
#include <map>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "database/sql.h"
#include "pgwire/errors.h"

namespace velk::testing {

using database::Conn;
using database::QueryResult;
using database::SqlArg;

FakeReply fakeRows(std::vector<FakeRow> rows, std::size_t width) {
  FakeReply r;
  // The first row overrides the width passed in: two-cell rows with width 5 give c0 and c1 only.
  // Rows of unequal length are accepted here and reported when a query reads them.
  if (!rows.empty()) width = rows.front().size();
  for (std::size_t i = 0; i < width; ++i) r.columns.push_back({"c" + std::to_string(i), "TEXT"});
  r.rows = std::move(rows);
  return r;
}

FakeReply fakeResult(std::vector<database::ResultColumn> columns, std::vector<FakeRow> rows) {
  FakeReply r;
  r.columns = std::move(columns);
  r.rows = std::move(rows);
  return r;
}

FakeReply fakeAffected(std::int64_t rows) {
  FakeReply r;
  r.affected = rows;
  return r;
}

FakeReply fakeFailure(Error error) {
  FakeReply r;
  r.error = std::move(error);
  return r;
}

Error pgServerError(std::string sqlstate, std::string message) {
  return Error(pgwire::errServer, std::move(message), std::move(sqlstate));
}

Error mysqlServerError(std::string number, std::string message) {
  return Error(database::errMySQLServer, std::move(message), std::move(number));
}

// Keeps RE2 out of the header. An RE2 cannot be copied, so copies of a FakeStatement share one
// compiled pattern through the shared pointer.
struct FakeStatement::Compiled {
  explicit Compiled(const std::string& pattern) : re(pattern) {}
  RE2 re;
};

FakeStatement::FakeStatement(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  if (kind_ == Kind::pattern) {
    compiled_ = std::make_shared<const Compiled>(text_);
    // A bad pattern fails the test here, where it is written; matches() then treats it as matching
    // nothing.
    EXPECT_TRUE(compiled_->re.ok()) << "statement pattern " << text_ << ": " << compiled_->re.error();
  }
}

FakeStatement FakeStatement::exact(std::string sql) { return {Kind::exact, std::move(sql)}; }
FakeStatement FakeStatement::prefix(std::string sql) { return {Kind::prefix, std::move(sql)}; }
FakeStatement FakeStatement::containing(std::string fragment) { return {Kind::containing, std::move(fragment)}; }
FakeStatement FakeStatement::pattern(std::string re2) { return {Kind::pattern, std::move(re2)}; }

FakeStatement FakeStatement::withFirstArgument(std::string text) && {
  firstArgument_ = std::move(text);
  return std::move(*this);
}

bool FakeStatement::matches(std::string_view sql, std::span<const std::string> args) const {
  // The argument is compared in its text form, so "7" accepts the integer 7 and the text "7"
  // alike, and "NULL" accepts a null. A statement without arguments does not match once a first
  // argument is required.
  if (firstArgument_ && (args.empty() || args.front() != *firstArgument_)) return false;
  switch (kind_) {
    case Kind::exact: return sql == text_;
    case Kind::prefix: return sql.starts_with(text_);
    case Kind::containing: return sql.find(text_) != std::string_view::npos;
    case Kind::pattern: return compiled_->re.ok() && RE2::FullMatch(sql, compiled_->re);
  }
  return false;
}

std::string FakeStatement::describe() const {
  // Indexed by the value of Kind, so the order must stay that of the enumerators.
  static constexpr const char* kinds[] = {"exactly", "starting with", "containing", "matching"};
  std::string out = std::string(kinds[static_cast<int>(kind_)]) + " \"" + text_ + "\"";
  if (firstArgument_) out += " with first argument \"" + *firstArgument_ + "\"";
  return out;
}

std::string fakeArgumentText(const SqlArg& arg) {
  switch (arg.kind) {
    case SqlArg::Kind::null: return "NULL";
    case SqlArg::Kind::boolean: return arg.boolean ? "true" : "false";
    case SqlArg::Kind::int64: return std::to_string(arg.int64);
    case SqlArg::Kind::uint64: return std::to_string(arg.uint64);
    case SqlArg::Kind::float64: {
      char buf[32];
      // Without a precision, to_chars writes the shortest text that reads back as the same double:
      // 0.5 gives "0.5" and 2.0 gives "2". That fits in 32 bytes, but no terminating zero is
      // written, so the end pointer bounds the string.
      auto end = std::to_chars(buf, buf + sizeof buf, arg.float64).ptr;
      return std::string(buf, end);
    }
    case SqlArg::Kind::text:
    case SqlArg::Kind::bytes: return arg.text;
  }
  return {};
}

struct FakeEngine::State {
  explicit State(std::string engineName) : engine(std::move(engineName)) {}

  struct Scripted {
    FakeStatement statement;
    FakeReply reply;
  };

  const std::string engine;
  // Guards everything below it. The engine name above is const and is read without the lock.
  mutable std::mutex mu;
  std::vector<Scripted> script;
  std::vector<FakeCall> calls;
  std::vector<OpenRequest> opens;
  std::map<int, bool> stale;  // by connection: seen closed while idle
  int opened = 0;
  int closed = 0;
  int failingOpens = 0;
  Error openError;

  void record(FakeCall call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }

  // The reply for a statement, or the refusal of one the script lacks.
  FakeReply replyFor(std::string_view sql, const std::vector<std::string>& args) {
    {
      std::lock_guard lock(mu);
      for (const Scripted& s : script) {
        // Returns a copy and leaves the entry in place, so one entry answers any number of
        // matching statements.
        if (s.statement.matches(sql, args)) return s.reply;
      }
    }
    std::string shown;
    for (const std::string& a : args) shown += (shown.empty() ? "" : ", ") + a;
    ADD_FAILURE() << "the fake " << engine << " server got a statement its script does not answer:\n  " << sql
                  << "\n  arguments: [" << shown << "]";
    // ADD_FAILURE does not stop the test, so the caller still needs an answer. It gets the syntax
    // error of its own protocol: number 1064 for OceanBase, SQLSTATE 42601 for the others.
    return fakeFailure(domain::engineFromName(engine) == domain::Engine::oceanBase
                           ? mysqlServerError("1064", "You have an error in your SQL syntax")
                           : pgServerError("42601", "syntax error"));
  }
};

namespace {

class FakeConn final : public Conn {
 public:
  FakeConn(std::shared_ptr<FakeEngine::State> state, int id) : state_(std::move(state)), id_(id) {}
  ~FakeConn() override { close(); }

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    auto reply = run(ctx, FakeCall::Kind::query, sql, args);
    if (!reply) return std::unexpected(reply.error());
    QueryResult r;
    for (const database::ResultColumn& c : reply->columns) r.addColumn(c);
    for (const FakeRow& row : reply->rows) {
      // A mismatch fails the test but the row is still built to the column count. With three
      // columns, a row of two cells gets a NULL at the end, and a fourth cell would be dropped.
      EXPECT_EQ(row.size(), reply->columns.size()) << "scripted row width for " << sql;
      r.addRow();
      for (std::size_t i = 0; i < reply->columns.size(); ++i) {
        if (i < row.size() && row[i]) r.appendCell(*row[i]);
        else r.appendNull();
      }
    }
    return r;
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    auto reply = run(ctx, FakeCall::Kind::exec, sql, args);
    if (!reply) return std::unexpected(reply.error());
    return reply->affected;
  }
  // Transaction calls are not scripted: begin, commit and rollback are logged and succeed,
  // whatever their order and even if the context has ended.
  Status begin(const Context&, const database::TxOptions& options) override {
    FakeCall call{FakeCall::Kind::begin, id_, "", {}, options};
    state_->record(std::move(call));
    return {};
  }
  Status commit(const Context&) override {
    state_->record({FakeCall::Kind::commit, id_, "", {}, {}});
    return {};
  }
  Status rollback(const Context&) override {
    state_->record({FakeCall::Kind::rollback, id_, "", {}, {}});
    return {};
  }
  bool broken() const override { return broken_; }
  bool stale() override {
    std::lock_guard lock(state_->mu);
    return state_->stale[id_];
  }
  void close() override {
    // The destructor calls close() too; the flag keeps a connection from being counted twice in
    // closed().
    if (closed_) return;
    closed_ = true;
    std::lock_guard lock(state_->mu);
    ++state_->closed;
  }

 private:
  Result<FakeReply> run(const Context& ctx, FakeCall::Kind kind, std::string_view sql, std::span<const SqlArg> args) {
    std::vector<std::string> shown;
    shown.reserve(args.size());
    for (const SqlArg& a : args) shown.push_back(fakeArgumentText(a));
    // Logged before the lookup, so a statement that is refused, cut short or answered with an
    // error still shows in calls().
    state_->record({kind, id_, std::string(sql), shown, {}});
    FakeReply reply = state_->replyFor(sql, shown);
    // The wait runs without the lock, so other connections can go on meanwhile. A zero delay skips
    // the context altogether, and the statement is answered even if the context has ended.
    if (reply.delay > SteadyClock::duration::zero() && ctx.waitFor(reply.delay)) {
      // A driver cut off mid-call leaves its connection out of step.
      broken_ = true;
      return std::unexpected(ctx.err().value_or(cancelledError()));
    }
    // Set ahead of the error return, so a reply can both fail and break the connection. With no
    // error, the result is delivered and only broken() tells.
    if (reply.breaks) broken_ = true;
    if (reply.error) return std::unexpected(*reply.error);
    return reply;
  }

  std::shared_ptr<FakeEngine::State> state_;
  int id_;
  bool broken_ = false;
  bool closed_ = false;
};

database::Connector connectorOver(std::shared_ptr<FakeEngine::State> state) {
  return [state = std::move(state)](const Context&) -> Result<std::unique_ptr<Conn>> {
    std::lock_guard lock(state->mu);
    if (state->failingOpens > 0) {
      // A failed attempt takes no connection number: after failOpens(2, ...) the third attempt
      // opens connection 1, and opened() is then 1.
      --state->failingOpens;
      return std::unexpected(state->openError);
    }
    return std::unique_ptr<Conn>(std::make_unique<FakeConn>(state, ++state->opened));
  };
}

}  // namespace

FakeEngine::FakeEngine(std::string engine) : state_(std::make_shared<State>(std::move(engine))) {}

FakeEngine::~FakeEngine() {
  if (db_) db_->close();
}

const std::string& FakeEngine::engine() const { return state_->engine; }

FakeEngine& FakeEngine::on(FakeStatement statement, FakeReply reply) {
  std::lock_guard lock(state_->mu);
  // Appended at the end, and the first match wins, so a narrow statement must be added before a
  // broad one: exact "SELECT 1" before prefix "SELECT".
  state_->script.push_back({std::move(statement), std::move(reply)});
  return *this;
}

void FakeEngine::failOpens(int count, Error error) {
  std::lock_guard lock(state_->mu);
  state_->failingOpens = count;
  state_->openError = std::move(error);
}

void FakeEngine::makeStale(int connection) {
  std::lock_guard lock(state_->mu);
  // Keyed by number alone, so a connection can be marked before it is opened. The mark is not
  // cleared again.
  state_->stale[connection] = true;
}

database::Connector FakeEngine::connector() { return connectorOver(state_); }

database::Pool& FakeEngine::db() {
  if (!db_) db_ = database::Pool::create(connector());
  return *db_;
}

std::unique_ptr<database::Adapter> FakeEngine::adapter(std::string database, database::PoolLimits limits) {
  // Each call makes a new pool, so adapters share the script and the log but not their
  // connections.
  return std::make_unique<database::Adapter>(database::Pool::create(connector(), limits),
                                             domain::engineFromName(state_->engine), std::move(database));
}

database::AdapterOpener FakeEngine::opener() {
  return [state = state_](const Context& ctx, std::string_view password, std::string_view database,
                          const domain::Connection& connection) -> Result<std::unique_ptr<database::Adapter>> {
    std::string db(database);
    if (db.empty() && !connection.databases.empty()) db = connection.databases.front();
    {
      std::lock_guard lock(state->mu);
      // Recorded before the ping, with the database already chosen, so an open that fails is
      // listed as well.
      state->opens.push_back({std::string(password), db, connection});
    }
    EXPECT_EQ(connection.engine, state->engine) << "a connection opened on the fake " << state->engine << " server";
    std::shared_ptr<database::Pool> pool = database::Pool::create(connectorOver(state));
    if (Status ok = pool->ping(ctx); !ok) {
      pool->close();
      return std::unexpected(ok.error());
    }
    return std::make_unique<database::Adapter>(std::move(pool), domain::engineFromName(state->engine), std::move(db));
  };
}

std::vector<FakeEngine::OpenRequest> FakeEngine::opens() const {
  std::lock_guard lock(state_->mu);
  return state_->opens;
}

std::vector<FakeCall> FakeEngine::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

std::vector<std::string> FakeEngine::statements() const {
  std::vector<std::string> out;
  // calls() returns a copy, so moving the text out leaves the log intact. arguments() filters by
  // the same kinds, so equal indexes in the two lists mean the same call as long as nothing ran in
  // between.
  for (FakeCall& c : calls()) {
    if (c.kind == FakeCall::Kind::query || c.kind == FakeCall::Kind::exec) out.push_back(std::move(c.sql));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeEngine::arguments() const {
  std::vector<std::vector<std::string>> out;
  for (FakeCall& c : calls()) {
    if (c.kind == FakeCall::Kind::query || c.kind == FakeCall::Kind::exec) out.push_back(std::move(c.args));
  }
  return out;
}

int FakeEngine::asked(std::string_view fragment) const {
  int n = 0;
  for (const std::string& s : statements()) {
    if (s.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

int FakeEngine::opened() const {
  std::lock_guard lock(state_->mu);
  return state_->opened;
}

int FakeEngine::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

struct FakeFaults::State {
  struct Failing {
    FakeStatement which;
    int remaining;  // matching statements until the fault
    Error error;
  };
  mutable std::mutex mu;
  std::vector<Failing> failing;
  bool loseCommits = false;
  bool breaks = false;
  int injected = 0;

  // The error a statement meets, if it is the one faulted.
  std::optional<Error> faultFor(std::string_view sql, const std::vector<std::string>& args) {
    std::lock_guard lock(mu);
    for (Failing& f : failing) {
      // Each entry fires once. With nth 2 the first match goes from 2 to 1 and passes, the second
      // reaches 0 and fails, and later ones are skipped here. A statement counts down every
      // matching entry up to the one that fires; entries after that do not see it.
      if (f.remaining <= 0 || !f.which.matches(sql, args)) continue;
      if (--f.remaining == 0) {
        ++injected;
        return f.error;
      }
    }
    return std::nullopt;
  }
};

namespace {

Error goneError() { return Error(errBrokenConnection, "与数据库的连接已断开。"); }

class FaultConn final : public Conn {
 public:
  FaultConn(std::unique_ptr<Conn> inner, std::shared_ptr<FakeFaults::State> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto err = fault(sql, args)) return std::unexpected(*err);
    return inner_->query(ctx, sql, args);
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    if (auto err = fault(sql, args)) return std::unexpected(*err);
    return inner_->exec(ctx, sql, args);
  }
  // Batches are left to the base class, which runs them through exec, so
  // that every statement of a batch can be faulted.
  Status begin(const Context& ctx, const database::TxOptions& options) override {
    if (gone_) return std::unexpected(goneError());
    return inner_->begin(ctx, options);
  }
  Status commit(const Context& ctx) override {
    if (gone_) return std::unexpected(goneError());
    // The inner commit runs first, so the engine logs it even when its answer is then replaced by
    // the broken-connection error.
    Status done = inner_->commit(ctx);
    bool lose = false;
    {
      std::lock_guard lock(faults_->mu);
      lose = faults_->loseCommits;
      if (lose) ++faults_->injected;
    }
    if (!lose) return done;
    gone_ = true;
    return std::unexpected(goneError());
  }
  Status rollback(const Context& ctx) override {
    if (gone_) return std::unexpected(goneError());
    return inner_->rollback(ctx);
  }
  bool broken() const override { return gone_ || inner_->broken(); }
  bool stale() override { return inner_->stale(); }
  // Passed on even when the connection is gone, so the engine's closed() count still comes out
  // right.
  void close() override { inner_->close(); }

 private:
  std::optional<Error> fault(std::string_view sql, std::span<const SqlArg> args) {
    if (gone_) return goneError();
    std::vector<std::string> shown;
    shown.reserve(args.size());
    for (const SqlArg& a : args) shown.push_back(fakeArgumentText(a));
    std::optional<Error> err = faults_->faultFor(sql, shown);
    if (err) {
      // faultFor has released this mutex by now; it is not recursive, so it could not be taken
      // again inside. Without breakConnection() the connection stays usable after the fault.
      std::lock_guard lock(faults_->mu);
      gone_ = faults_->breaks;
    }
    return err;
  }

  std::unique_ptr<Conn> inner_;
  std::shared_ptr<FakeFaults::State> faults_;
  bool gone_ = false;
};

}  // namespace

FakeFaults::FakeFaults() : state_(std::make_shared<State>()) {}

FakeFaults& FakeFaults::failStatement(FakeStatement which, int nth, Error error) {
  std::lock_guard lock(state_->mu);
  state_->failing.push_back({std::move(which), nth, std::move(error)});
  return *this;
}

FakeFaults& FakeFaults::loseCommitAnswer() {
  std::lock_guard lock(state_->mu);
  state_->loseCommits = true;
  return *this;
}

FakeFaults& FakeFaults::breakConnection() {
  std::lock_guard lock(state_->mu);
  state_->breaks = true;
  return *this;
}

database::Connector FakeFaults::connector(FakeEngine& engine) {
  // All connections from this connector share one fault state, so the n-th statement is counted
  // across them and not for each connection.
  return [inner = engine.connector(), faults = state_](const Context& ctx) -> Result<std::unique_ptr<Conn>> {
    auto conn = inner(ctx);
    if (!conn) return std::unexpected(conn.error());
    return std::unique_ptr<Conn>(std::make_unique<FaultConn>(std::move(*conn), faults));
  };
}

std::unique_ptr<database::Adapter> FakeFaults::adapter(FakeEngine& engine, std::string database) {
  return std::make_unique<database::Adapter>(database::Pool::create(connector(engine)),
                                             domain::engineFromName(engine.engine()), std::move(database));
}

int FakeFaults::injected() const {
  std::lock_guard lock(state_->mu);
  // Counts fired statement faults and lost commits. Calls refused later because the connection is
  // gone add nothing.
  return state_->injected;
}

}  // namespace velk::testing
