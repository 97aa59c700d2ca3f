// The engine-neutral SQL access layer: bound arguments, buffered results,
// one query interface served by pools and transactions alike, and the
// driver connection that each engine's client implements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velk::database {

// A single-row query found no row.
inline constexpr ErrorTag errNoRows{"no rows"};
// A MySQL-protocol server error; `detail()` holds the error number in decimal.
inline constexpr ErrorTag errMySQLServer{"mysql server error"};
// A PostgreSQL-protocol server error is tagged pgwire::errServer (see
// pgwire/errors.h); `detail()` holds the SQLSTATE.

// One bound argument. Texts go as text of unspecified type; bytes go as
// binary values where the engine's driver asks for it.
struct SqlArg {
  enum class Kind : std::uint8_t { null, boolean, int64, uint64, float64, text, bytes };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  std::string text;  // text or bytes

  static SqlArg null() { return {}; }
  static SqlArg ofBool(bool v) {
    SqlArg a;
    a.kind = Kind::boolean;
    a.boolean = v;
    return a;
  }
  static SqlArg ofInt(std::int64_t v) {
    SqlArg a;
    a.kind = Kind::int64;
    a.int64 = v;
    return a;
  }
  static SqlArg ofUint(std::uint64_t v) {
    SqlArg a;
    a.kind = Kind::uint64;
    a.uint64 = v;
    return a;
  }
  static SqlArg ofDouble(double v) {
    SqlArg a;
    a.kind = Kind::float64;
    a.float64 = v;
    return a;
  }
  static SqlArg ofText(std::string v) {
    SqlArg a;
    a.kind = Kind::text;
    a.text = std::move(v);
    return a;
  }
  static SqlArg ofBytes(std::string v) {
    SqlArg a;
    a.kind = Kind::bytes;
    a.text = std::move(v);
    return a;
  }
};

// A result column: its name and the database type name in upper case as the
// driver reports it ("INT8", "NUMERIC", "VARCHAR", "UNSIGNED BIGINT", ...).
struct ResultColumn {
  std::string name;
  std::string databaseType;
};

// A fully buffered result. Cells are kept in one buffer; every cell is NULL
// or a byte string (the server's text form, or raw bytes for binary values).
class QueryResult {
 public:
  const std::vector<ResultColumn>& columns() const { return columns_; }
  std::size_t columnCount() const { return columns_.size(); }
  std::size_t rowCount() const { return rows_; }
  bool empty() const { return rowCount() == 0; }
  // The bytes of all cells.
  std::size_t dataBytes() const { return data_.size(); }

  bool isNull(std::size_t row, std::size_t col) const { return (ends_[row * columns_.size() + col] & kNull) != 0; }
  std::string_view text(std::size_t row, std::size_t col) const {
    const std::size_t at = row * columns_.size() + col;
    const std::uint64_t end = ends_[at];
    if ((end & kNull) != 0) return {};
    const std::uint64_t start = at == 0 ? 0 : ends_[at - 1] & ~kNull;
    return std::string_view(data_).substr(start, end - start);
  }
  std::optional<std::string_view> value(std::size_t row, std::size_t col) const {
    if (isNull(row, col)) return std::nullopt;
    return text(row, col);
  }
  // Index of the column with this name, or -1.
  int columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }

  // Filled by drivers: all columns first, then for every row addRow and
  // its cells. The count is kept apart from the cells: a row of a table
  // without columns has none.
  void addColumn(ResultColumn column) { columns_.push_back(std::move(column)); }
  void addRow() { ++rows_; }
  void appendCell(std::string_view bytes) {
    data_.append(bytes);
    ends_.push_back(data_.size());
  }
  void appendNull() { ends_.push_back(data_.size() | kNull); }
  void reserve(std::size_t rows, std::size_t bytes) {
    ends_.reserve(rows * columns_.size());
    data_.reserve(bytes);
  }

 private:
  // The cells lie one after the other in data_: each is known by where it
  // ends, its start being where the one before it ends. The top bit marks
  // a NULL (which takes no bytes).
  static constexpr std::uint64_t kNull = std::uint64_t{1} << 63;

  std::vector<ResultColumn> columns_;
  std::vector<std::uint64_t> ends_;
  std::string data_;
  std::size_t rows_ = 0;
};

// One statement of a batch; the views must stay valid for the call.
struct BatchStatement {
  std::string_view sql;
  std::span<const SqlArg> args;
};

// The rows each statement affected, in order, for those that ran; the
// failure stopped the rest, the statement at index `affected.size()` having
// failed with the error a single exec would give.
struct BatchOutcome {
  std::vector<std::int64_t> affected;
  std::optional<Error> failure;
};

class Queryer;
// Runs the statements one exec after another, up to the first failure.
BatchOutcome execEach(const Context& ctx, Queryer& q, std::span<const BatchStatement> statements);

enum class Isolation : std::uint8_t { readCommitted, repeatableRead, serializable };

struct TxOptions {
  Isolation isolation = Isolation::readCommitted;
  bool readOnly = false;
};

// What catalog and row readers take: a pool or a transaction.
class Queryer {
 public:
  virtual ~Queryer() = default;
  virtual Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args = {}) = 0;
  // Rows affected (for MySQL: rows changed, the connector's default meaning).
  virtual Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args = {}) = 0;

  // The first row only; an empty result is the distinct errNoRows condition.
  Result<QueryResult> queryRow(const Context& ctx, std::string_view sql, std::span<const SqlArg> args = {});
};

// One driver connection. Not shared between threads.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) = 0;
  virtual Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) = 0;
  // The statements in order up to the first failure; one round trip each
  // unless the driver can do better.
  virtual BatchOutcome execBatch(const Context& ctx, std::span<const BatchStatement> statements);
  virtual Status begin(const Context& ctx, const TxOptions& options) = 0;
  virtual Status commit(const Context& ctx) = 0;
  virtual Status rollback(const Context& ctx) = 0;
  // True once the connection must not be used again (network failure,
  // protocol out of step, cancelled mid-call).
  virtual bool broken() const = 0;
  // Checked before an idle connection is handed out again: true when it can
  // be seen without a round trip that the peer has gone (closed while idle).
  virtual bool stale() { return false; }
  virtual void close() = 0;
};

using Connector = std::function<Result<std::unique_ptr<Conn>>(const Context& ctx)>;

struct PoolLimits {
  int maxOpen = 4;
  int maxIdle = 2;
  SteadyClock::duration idleTime = std::chrono::minutes(5);
};

class Tx : public Queryer {
 public:
  // The statements in order up to the first failure, in this transaction;
  // the PostgreSQL family sends them pipelined.
  virtual BatchOutcome execBatch(const Context& ctx, std::span<const BatchStatement> statements) {
    return execEach(ctx, *this, statements);
  }
  virtual Status commit(const Context& ctx) = 0;
  virtual Status rollback(const Context& ctx) = 0;
};

// A connection pool over one connector. Thread-safe.
class Pool : public Queryer {
 public:
  static std::shared_ptr<Pool> create(Connector connector, PoolLimits limits = {});
  // Opens one connection now (so that opening errors surface) and keeps it idle.
  virtual Status ping(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<Tx>> begin(const Context& ctx, const TxOptions& options) = 0;
  virtual void close() = 0;
  // For tests: connections open now, and the most that were open at once.
  virtual int openCount() const = 0;
  virtual int maxOpenSeen() const = 0;
};

// Refuses a query text with a NUL byte before it reaches a driver.
Status checkQueryText(std::string_view sql);

}  // namespace velk::database
